#include "hls_fetch.h"

#include "common/bounded_transfer.h"
#include "common/disk_space.h"
#include "common/failure_texts.h"

#include <QCoroTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <functional>
#include <limits>
#include <memory>

namespace tarn::hls {

namespace {

constexpr int attempts = 3;
// Below this pace a transfer counts as stalled (64 KiB over the default 30 s window).
constexpr qint64 minBytesPerSecond = 2 * 1024;
int transferTimeoutMs = 30000;

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        if (!reply)
            return;
        // Must come before abort(), which emits signals at once: the connected lambdas refer to
        // locals of transfer() that are already gone when the reply is destroyed.
        reply->disconnect();
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
};

// Receives the body piece by piece; throws to stop the transfer.
using Sink = std::function<void(QByteArrayView)>;

QString shown(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

QCoro::Task<void> transfer(QNetworkAccessManager *network, QUrl url, std::optional<ByteRange> range,
                           Sink sink, qint64 limit, QString subject, QUrl *finalUrl = nullptr)
{
    if (range && (range->offset < 0 || range->length <= 0 ||
                  range->offset > std::numeric_limits<qint64>::max() - range->length))
        throw FetchError(QStringLiteral("%1: invalid byte range").arg(shown(url)), false);
    // A range longer than the cap is refused before it is asked for.
    if (range && limit > 0 && range->length > limit)
        throw FetchError(BoundedBody::tooLargeText(subject, limit), false);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tarn Player/1.0"));
    // Byte-exact bodies: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(transferTimeoutMs);
    if (range) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(range->offset) + '-' +
                                          QByteArray::number(range->offset + range->length - 1));
    }
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network->get(request));

    TransferLimits limits;
    limits.window = std::chrono::milliseconds(transferTimeoutMs);
    limits.minBytesPerWindow = std::max<qint64>(1, minBytesPerSecond * transferTimeoutMs / 1000);
    // A server that ignores Range sends the whole resource, which is cut here: only the part
    // before the range's end is read.
    limits.maxBytes = limit;
    limits.subject = subject;
    BoundedBody body(reply.get(), limits);

    QString failure;
    try {
        const bool headArrived = co_await body.waitForHead();
        if (finalUrl)
            *finalUrl = reply->url();
        if (!headArrived) {
            const QString reason = reply->error() == QNetworkReply::OperationCanceledError
                                       ? QStringLiteral("timed out")
                                       : reply->errorString();
            throw FetchError(QStringLiteral("%1: %2").arg(shown(url), reason), true);
        }
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (code < 200 || code > 299)
            throw FetchError(QStringLiteral("%1: HTTP %2").arg(shown(url)).arg(code),
                             code >= 500 || code == 429 || code == 408);
        const bool ranged = range && code == 206;
        if (!range || ranged)
            body.checkDeclaredLength();
        else
            body.limitTo(0, subject); // the whole resource comes; the range's end stops the read

        qint64 position = ranged ? range->offset : 0; // offset in the resource of the next byte
        qint64 delivered = 0;
        for (;;) {
            const QByteArray data = co_await body.next();
            if (data.isEmpty())
                break;
            QByteArrayView view(data);
            if (range) {
                const qint64 begin = std::max<qint64>(0, range->offset - position);
                const qint64 end = std::min<qint64>(view.size(), range->offset + range->length - position);
                position += data.size();
                view = begin < end ? view.sliced(begin, end - begin) : QByteArrayView();
            }
            delivered += view.size();
            if (!view.isEmpty())
                sink(view);
            if (range && delivered >= range->length)
                break; // the rest of an unranged answer is not needed
        }
        const bool rangeComplete = range && delivered == range->length;
        if (reply->error() != QNetworkReply::NoError && !rangeComplete) {
            const QString reason = reply->error() == QNetworkReply::OperationCanceledError
                                       ? QStringLiteral("timed out")
                                       : reply->errorString();
            throw FetchError(QStringLiteral("%1: %2").arg(shown(url), reason), true);
        }
        if (range && delivered != range->length)
            throw FetchError(QStringLiteral("%1: byte range incomplete (%2 of %3 bytes)")
                                 .arg(shown(url))
                                 .arg(delivered)
                                 .arg(range->length),
                             true);
    } catch (const TransferLimitException &e) {
        // A stall may pass on a new connection; a body beyond its cap will not.
        throw FetchError(QStringLiteral("%1（%2）").arg(e.message(), shown(url)),
                         e.cause() == FailureCause::TransferStalled);
    }
}

// Runs `attempt` until it succeeds, it fails for good, or the attempts are used up.
template <typename Attempt> QCoro::Task<void> retrying(Attempt attempt)
{
    // The first failure is followed by a pause of 500 ms, the second by 1000 ms, and the third is
    // thrown. The pause stands outside the handler because C++ allows no co_await inside a catch
    // block.
    for (int round = 1;; ++round) {
        try {
            co_await attempt();
            co_return;
        } catch (const FetchError &e) {
            if (!e.retryable() || round >= attempts)
                throw;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(500 * round));
    }
}

} // namespace

void setTransferTimeout(std::chrono::milliseconds timeout)
{
    transferTimeoutMs = int(std::clamp<qint64>(timeout.count(), 1, std::numeric_limits<int>::max()));
}

QCoro::Task<FetchedBody> fetchBytes(QNetworkAccessManager *network, QUrl url, qint64 limit, QString subject)
{
    QByteArray body;
    QUrl finalUrl = url;
    // A named local: GCC 12 mishandles lambdas written inside a co_await expression.
    const auto attempt = [&]() -> QCoro::Task<void> {
        body.clear();
        return transfer(
            network, url, std::nullopt, [&body](QByteArrayView data) { body.append(data); }, limit, subject,
            &finalUrl);
    };
    co_await retrying(attempt);
    co_return FetchedBody{body, finalUrl};
}

QCoro::Task<qint64> fetchToFile(QNetworkAccessManager *network, QUrl url, std::optional<ByteRange> range,
                                QString path, qint64 limit, QString subject, DiskSpaceGuard *disk)
{
    qint64 size = 0;
    const auto writeFailure = [](const QFile &file) {
        return FetchError(
            QStringLiteral("无法写入 %1：%2").arg(file.fileName(), localizedFailureText(file.errorString())),
            false);
    };
    const auto attempt = [&]() -> QCoro::Task<void> {
        // Unbuffered: a write the disk refuses fails at once, with the system's reason.
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw writeFailure(*file);
        size = 0;
        return transfer(
            network, url, range,
            [file, &size, disk, writeFailure](QByteArrayView data) {
                if (disk)
                    disk->reserve(data.size());
                if (file->write(data.data(), data.size()) != data.size())
                    throw writeFailure(*file);
                size += data.size();
            },
            limit, subject);
    };
    co_await retrying(attempt);
    co_return size;
}

} // namespace tarn::hls
