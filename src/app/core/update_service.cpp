/*
 * Fetches the update manifest and the update package over HTTP in coroutines, and starts a
 * separate updater process to install the package. A guard holds the reply of each request, and a
 * small awaiter suspends the coroutine until that reply has news; the status code is read first,
 * then the body is drained in a loop. The check yields the version, address and digest that the
 * download works from, and the path the download returns is what the install step takes. Failures
 * are thrown as different exception types, so a caller can tell network, HTTP and installation
 * problems apart.
 */
#include "update_service.h"

#include "version_compare.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <algorithm>
#include <array>
#include <chrono>
#include <coroutine>

namespace tarn {

namespace {

constexpr QByteArrayView userAgent = "TarnPlayer-Updater/1.0";
// A stalled server must not keep the update flow busy for ever: give up after this long without data.
constexpr int transferTimeoutMs = 30000;
// Least time between two progress reports, so that a fast stream of small chunks does not flood
// the callback.
constexpr qint64 progressIntervalMs = 120;

/// Owns a reply for the life of one request: aborts it if still running and deletes it later, unless
/// its manager has already deleted it.
class ReplyGuard
{
public:
    explicit ReplyGuard(QNetworkReply *reply) : m_reply(reply) {}
    ReplyGuard(const ReplyGuard &) = delete;
    ReplyGuard &operator=(const ReplyGuard &) = delete;
    ~ReplyGuard()
    {
        if (!m_reply)
            return;
        // A reply that has already failed (an error status) must not be aborted again.
        if (m_reply->isRunning() && m_reply->error() == QNetworkReply::NoError)
            m_reply->abort();
        // Deletion is left to the event loop because the coroutine is often resumed from inside
        // one of the reply's own signals; deleting the reply at once would destroy the object that
        // is still emitting.
        m_reply->deleteLater();
    }
    QNetworkReply *get() const { return m_reply.data(); }
    QNetworkReply *operator->() const { return m_reply.data(); }
    explicit operator bool() const { return !m_reply.isNull(); }

private:
    // Becomes null when the network manager is destroyed and takes its replies along, so the
    // pointer has to be tested again after a wait.
    QPointer<QNetworkReply> m_reply;
};

/// Resumes once the reply has data to read, has ended, or has been destroyed with its manager.
class ReplyActivity
{
public:
    explicit ReplyActivity(QNetworkReply *reply) : m_reply(reply) {}
    bool await_ready() const noexcept
    {
        // Buffered bytes count as ready, so a caller must drain the reply before waiting again;
        // otherwise its loop would spin without returning to the event loop.
        return !m_reply || m_reply->isFinished() || m_reply->bytesAvailable() > 0;
    }
    void await_suspend(std::coroutine_handle<> handle)
    {
        const auto resume = [this, handle] {
            // The first signal drops all three connections before resuming: a handle may be
            // resumed only once per suspension, and this awaiter may be gone as soon as the
            // coroutine runs on.
            for (const QMetaObject::Connection &connection : m_connections)
                QObject::disconnect(connection);
            handle.resume();
        };
        // A destroyed reply wakes the waiter too, which would otherwise hang for ever. Its
        // QPointers are already null by then, and that is how the waiter recognises the case.
        m_connections = {QObject::connect(m_reply, &QIODevice::readyRead, m_reply, resume),
                         QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume),
                         QObject::connect(m_reply, &QObject::destroyed, m_reply, resume)};
    }
    void await_resume() const noexcept {}

private:
    QPointer<QNetworkReply> m_reply;
    std::array<QMetaObject::Connection, 3> m_connections;
};

QNetworkRequest updateRequest(const QUrl &url, const std::optional<QSslConfiguration> &ssl)
{
    QNetworkRequest request(url);
    request.setRawHeader("user-agent", userAgent.toByteArray());
    // Bypasses a cache the manager may have, so the answer comes from the server and not from an
    // earlier reply.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(transferTimeoutMs);
    if (ssl)
        request.setSslConfiguration(*ssl);
    return request;
}

[[noreturn]] void throwNetworkError(const QNetworkReply *reply)
{
    if (!reply)
        throw UpdateNetworkException(QStringLiteral("网络连接已关闭"));
    // Nothing else aborts our requests, so a cancelled one has hit the transfer timeout.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw UpdateNetworkException(QStringLiteral("网络连接超时"));
    throw UpdateNetworkException(reply->errorString());
}

/// Waits until the reply's status line is known and gives the status code; throws when the request
/// failed before any HTTP response arrived.
QCoro::Task<int> responseStatus(QNetworkReply *reply)
{
    // Follows the reply across the wait, because the raw parameter would dangle if the manager
    // were destroyed meanwhile.
    const QPointer<QNetworkReply> guard(reply);
    co_await ReplyActivity(reply);
    if (!guard)
        throwNetworkError(nullptr);
    // A status such as 404 also sets the reply's error, but it has a code and is returned
    // normally, leaving the verdict to the caller. Only a reply without a code, as after a refused
    // connection, becomes a network error.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throwNetworkError(reply);
    co_return status.toInt();
}

QString safeVersion(const QString &version)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString safe = version;
    // Characters are replaced one for one, so "1.2/3" becomes "1.2_3" and a separator in the
    // version cannot lead to another folder.
    for (QChar &c : safe) {
        // Control characters cannot stand in file names on Windows (and a NUL would cut the name).
        if (forbidden.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'_';
    }
    return safe;
}

} // namespace

UpdateService::UpdateService(QUrl manifestUrl, QNetworkAccessManager *network, QString tempDir,
                             QString executableDir, qint64 processId, EnvironmentLookup environment,
                             QObject *parent)
    : QObject(parent), m_manifestUrl(std::move(manifestUrl)), m_network(network),
      m_tempDir(std::move(tempDir)), m_executableDir(std::move(executableDir)), m_processId(processId),
      m_environment(std::move(environment))
{
}

QUrl UpdateService::defaultManifestUrl()
{
    // The macro must expand to a plain string literal, since QStringLiteral builds the text at
    // compile time.
    return QUrl(QStringLiteral(TARN_UPDATE_MANIFEST_URL));
}

void UpdateService::setSslConfiguration(const QSslConfiguration &configuration)
{
    // Affects calls made from now on; a request already under way was given its own copy.
    m_sslConfiguration = configuration;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkForUpdate()
{
    // Everything the call needs is copied before the first wait (see the class comment).
    const QUrl manifestUrl = m_manifestUrl;
    const QPointer<QNetworkAccessManager> network = m_network;
    QNetworkRequest request = updateRequest(manifestUrl, m_sslConfiguration);
    request.setRawHeader("cache-control", "no-cache, no-store");
    request.setRawHeader("pragma", "no-cache");
    if (!network)
        throw StateException(QStringLiteral("没有可用的网络连接"));

    ReplyGuard reply(network->get(request));
    const int status = co_await responseStatus(reply.get());
    if (status != 200)
        throw UpdateHttpException(QStringLiteral("更新服务器返回 HTTP %1").arg(status), status);

    QByteArray body;
    for (;;) {
        // The reply may have vanished with its manager during the last wait, so it is tested
        // before each use in a new round.
        if (!reply)
            throwNetworkError(nullptr);
        body += reply->readAll();
        // Finished alone is not enough to stop, because the last bytes may still be buffered; both
        // conditions together mean the body is complete or the transfer has failed, which the
        // error check after the loop decides.
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        co_await ReplyActivity(reply.get());
    }
    if (reply->error() != QNetworkReply::NoError)
        throwNetworkError(reply.get());
    co_return parseUpdateManifest(body, manifestUrl, ownVersion());
}

QCoro::Task<QString> UpdateService::downloadUpdate(UpdateInfo info, ProgressCallback onProgress)
{
    const QString target = packageFilePath(m_tempDir, info.version);
    const QPointer<QNetworkAccessManager> network = m_network;
    const QNetworkRequest request = updateRequest(info.downloadUrl, m_sslConfiguration);
    // Capturing by reference works because onProgress is a by-value parameter and lives in the
    // coroutine frame as long as this lambda. An empty callback is simply skipped.
    const auto report = [&onProgress](std::optional<double> fraction, const QString &status) {
        if (onProgress)
            onProgress(fraction, status);
    };

    QFile file(target);
    try {
        if (!network)
            throw StateException(QStringLiteral("没有可用的网络连接"));
        ReplyGuard reply(network->get(request));
        const int status = co_await responseStatus(reply.get());
        if (status != 200)
            throw UpdateHttpException(QStringLiteral("下载更新失败：HTTP %1").arg(status), status);

        // A fresh file of our own, never one that someone else made under this name.
        QFile::remove(target);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw StateException(QStringLiteral("无法写入更新包：") + file.errorString());
        QCryptographicHash digest(QCryptographicHash::Sha256);
        // Gives 0 when the server sends no Content-Length, which selects the byte-count form of
        // the progress text below.
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        qint64 received = 0;
        QElapsedTimer sinceReport;
        for (;;) {
            if (!reply)
                throwNetworkError(nullptr);
            const QByteArray chunk = reply->readAll();
            if (!chunk.isEmpty()) {
                if (file.write(chunk) != chunk.size())
                    throw StateException(QStringLiteral("无法写入更新包：") + file.errorString());
                digest.addData(chunk);
                received += chunk.size();
                // The timer is invalid until its first start, so the first chunk is reported at
                // once and later ones at most every 120 ms.
                if (!sinceReport.isValid() || sinceReport.elapsed() >= progressIntervalMs) {
                    sinceReport.start();
                    if (length > 0) {
                        // With 512 of 2048 bytes received the fraction is 0.25 and the text
                        // "25.0%". The clamp keeps the values in range if more bytes arrive than
                        // were announced.
                        const double fraction = std::clamp(double(received) / double(length), 0.0, 1.0);
                        const double percent = std::clamp(received * 100.0 / double(length), 0.0, 100.0);
                        report(fraction, QString::number(percent, 'f', 1) + u'%');
                    } else {
                        report(std::nullopt, QStringLiteral("已下载 ") + formatBytes(received));
                    }
                }
            }
            if (reply->isFinished() && reply->bytesAvailable() == 0)
                break;
            co_await ReplyActivity(reply.get());
        }
        if (reply->error() != QNetworkReply::NoError)
            throwNetworkError(reply.get());

        // Writes are buffered, so a full disk may show only here; the digest covers the received
        // bytes and would not reveal it.
        if (!file.flush())
            throw StateException(QStringLiteral("无法写入更新包：") + file.errorString());
        file.close();
        // toHex gives lower-case digits and the comparison is case-sensitive, so info.sha256 must
        // be lower-case, as parseUpdateManifest makes it.
        if (QString::fromLatin1(digest.result().toHex()) != info.sha256)
            throw StateException(QStringLiteral("更新包 SHA256 校验失败"));
        report(1.0, QStringLiteral("更新包下载完成"));
    } catch (...) {
        // Reached from every failure above, including a digest mismatch. The file is closed first
        // because Windows does not remove an open file.
        file.close();
        QFile::remove(target);
        throw;
    }
    co_return target;
}

QCoro::Task<> UpdateService::installUpdate(QString packageFile, QString sha256)
{
    // The variable's mere presence, even with an empty value, marks the single-file edition, which
    // has no installation folder to replace.
    if (m_environment && m_environment(QString::fromLatin1(launcherVariable)).has_value())
        throw UpdateUnsupportedException(
            QStringLiteral("当前是单文件版，请从发布页下载文件夹便携版后覆盖使用"));

    const QDir installDir(m_executableDir);
    const QString updater = installDir.filePath(updaterFileName());
    if (!QFileInfo(updater).isFile())
        throw UpdateUnsupportedException(QStringLiteral("安装目录中缺少 ") + updaterFileName());
    // The player ends right after this call, so a missing package must be caught now.
    if (!QFileInfo(packageFile).isFile())
        throw StateException(QStringLiteral("更新包不存在：") + QDir::toNativeSeparators(packageFile));

    // The updater replaces the installation folder, so it must not run from inside it.
    const QDir tempDir(m_tempDir);
#ifdef Q_OS_WIN
    const QString copyPattern = QStringLiteral("TarnPlayerUpdater-%1.exe");
#else
    const QString copyPattern = QStringLiteral("tarn-player-updater-%1");
#endif
    // The time in microseconds makes the name of the copy nearly unique; if it is taken, the
    // number is raised until a free one is found, since QFile::copy refuses to overwrite.
    qint64 stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    QString copy = tempDir.filePath(copyPattern.arg(stamp));
    while (QFileInfo::exists(copy))
        copy = tempDir.filePath(copyPattern.arg(++stamp));
    QFile source(updater);
    if (!source.copy(copy))
        throw StateException(QStringLiteral("无法复制更新程序：") + source.errorString());
    // Adds the owner's read and execute rights to whatever the copy has, as it could not be
    // started without them.
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);

    QProcess process;
    process.setProgram(copy);
    process.setArguments({QStringLiteral("--pid"), QString::number(m_processId), QStringLiteral("--archive"),
                          QDir::toNativeSeparators(QFileInfo(packageFile).absoluteFilePath()),
                          QStringLiteral("--install-dir"),
                          QDir::toNativeSeparators(installDir.absolutePath()), QStringLiteral("--executable"),
                          playerFileName()});
    // The updater checks the package once more right before it installs it.
    if (!sha256.isEmpty())
        process.setArguments(process.arguments() << QStringLiteral("--sha256") << sha256);
    // Neither the working folder nor any open stream may tie the updater to the installation folder.
    process.setWorkingDirectory(tempDir.absolutePath());
    // The null device replaces all three streams, so the updater inherits no handle from the
    // player and can outlive it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Only a failed start removes the copy; after a successful one the updater is running from
    // that file.
    if (!process.startDetached()) {
        QFile::remove(copy);
        throw StateException(QStringLiteral("无法启动更新程序：") + process.errorString());
    }
    co_return;
}

QString UpdateService::packageFilePath(const QString &tempDir, const QString &version)
{
    return QDir(tempDir).filePath(QStringLiteral("TarnPlayer-update-") + safeVersion(version) +
                                  QStringLiteral(".zip"));
}

QString UpdateService::formatBytes(qint64 bytes)
{
    // The unit is chosen before rounding: 1536 gives "1.5 KB" and 1048576 gives "1.0 MB", while
    // 1048575 is still below the limit and shows as "1024.0 KB".
    if (bytes >= 1048576)
        return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

QString UpdateService::updaterFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("TarnPlayerUpdater.exe");
#else
    return QStringLiteral("tarn-player-updater");
#endif
}

QString UpdateService::playerFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("tarn_player.exe");
#else
    return QStringLiteral("tarn-player");
#endif
}

} // namespace tarn
