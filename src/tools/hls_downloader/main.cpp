// tarn-hls-downloader: downloads an HLS stream and merges it into one file with ffmpeg.
// Exit codes: 0 merged file complete, 1 download or merge failed, 2 bad command line.

#include "hls_job.h"
#include "hls_options.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QNetworkAccessManager>

#include <cstdio>
#include <exception>

namespace {

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// QCoro::waitFor does not come back from a task that throws, so failures end here.
QCoro::Task<int> run(tarn::hls::Options options)
{
    try {
        co_await tarn::hls::runJob(std::move(options));
        co_return 0;
    } catch (const std::exception &e) {
        print(stderr, QStringLiteral("错误：%1\n").arg(QString::fromUtf8(e.what())));
        co_return 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarn-hls-downloader"));

    const tarn::hls::ParsedOptions parsed = tarn::hls::parseOptions(app.arguments().mid(1));
    if (parsed.help) {
        print(stdout, tarn::hls::usage());
        return 0;
    }
    if (!parsed.options) {
        print(stderr, QStringLiteral("error: %1\n%2").arg(parsed.error, tarn::hls::usage()));
        return 2;
    }
    const int code = QCoro::waitFor(run(*parsed.options));
    // Let the network layer wind down before the process ends: replies given up on (a full disk,
    // a stall) wait for deletion, and their connections live on the network thread, which the
    // manager's destruction ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qDeleteAll(app.findChildren<QNetworkAccessManager *>(QString(), Qt::FindDirectChildrenOnly));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
