#pragma once
// Starts tests/support/loopback_server.py on 127.0.0.1 for the life of the object.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QUrl>

namespace tarn::test {

class LoopbackServer
{
public:
    /// Serves `root`; with `tls` over HTTPS with a self-signed certificate written to `certDir`
    /// (default: root). `logPath` receives one line per request ("GET /path ua=<user agent>").
    explicit LoopbackServer(const QString &root, bool tls = false, const QString &certDir = {},
                            const QString &logPath = {})
        : m_tls(tls)
    {
        QStringList args{QStringLiteral(TARN_TEST_SUPPORT_DIR "/loopback_server.py"), root};
        if (tls)
            args << QStringLiteral("--tls");
        if (!certDir.isEmpty())
            args << QStringLiteral("--cert-dir") << certDir;
        if (!logPath.isEmpty())
            args << QStringLiteral("--log") << logPath;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"), args);
        if (!m_process.waitForStarted(10000))
            return;
        while (m_process.waitForReadyRead(20000)) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("PORT ")) {
                m_port = line.mid(5).toInt();
                break;
            }
        }
    }
    ~LoopbackServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    /// Address of `path` (which begins with "/").
    QString url(const QString &path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(m_port).arg(path);
    }

private:
    QProcess m_process;
    bool m_tls = false;
    int m_port = 0;
};

} // namespace tarn::test
