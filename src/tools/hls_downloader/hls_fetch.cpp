/*
 * Downloads one address per call, into memory or into a file, on top of a shared coroutine that
 * streams the reply to a sink. transfer() checks the status, cuts out a byte range and enforces
 * the size limit, then turns every kind of failure into a FetchError that says whether another try
 * makes sense. retrying() acts on that mark, and the two public functions give it an attempt that
 * first resets its target, so a retry starts from nothing.
 */
#include "hls_fetch.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <functional>
#include <memory>

namespace tarn::hls {

namespace {

constexpr int attempts = 3;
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

// Receives the body piece by piece; returns an error text to stop the transfer.
using Sink = std::function<QString(QByteArrayView)>;

QCoro::Task<void> transfer(QNetworkAccessManager *network, QUrl url, std::optional<ByteRange> range,
                           Sink sink, qint64 limit, QUrl *finalUrl = nullptr)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tarn Player/1.0"));
    // Byte-exact bodies: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(transferTimeoutMs);
    if (range) {
        // HTTP ranges include their last byte, so offset 100 with length 50 asks for
        // bytes=100-149.
        request.setRawHeader("Range", "bytes=" + QByteArray::number(range->offset) + '-' +
                                          QByteArray::number(range->offset + range->length - 1));
    }
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network->get(request));
    reply->setReadBufferSize(4 << 20);

    QString failure;
    bool failureRetryable = false;
    bool headChecked = false;
    qint64 position = 0; // offset in the resource of the next byte received
    qint64 delivered = 0;
    // Aborting from inside the reply's own signal would finish the transfer (and this frame) under
    // our feet, so the abort is queued and later data is ignored.
    QNetworkReply *raw = reply.get();
    const auto stop = [raw]() {
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    const auto consume = [&]() {
        if (!failure.isEmpty())
            return;
        if (!headChecked) {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid())
                return;
            const int code = status.toInt();
            // Redirects are followed by the network layer; the head that counts comes at their end.
            if (code >= 300 && code < 400 && reply->isRunning())
                return;
            headChecked = true;
            if (code < 200 || code > 299) {
                failure = QStringLiteral("HTTP %1").arg(code);
                // Server errors, throttling and request time-outs may pass; another status such as
                // 404 fails for good.
                failureRetryable = code >= 500 || code == 429 || code == 408;
                stop();
                return;
            }
            // A server that ignores Range sends the whole resource; we then cut the range out.
            if (range && code == 206)
                position = range->offset;
        }
        if (!reply->isOpen())
            return; // aborted (a time-out): nothing more to read
        const QByteArray data = reply->readAll();
        QByteArrayView view(data);
        if (range) {
            // Cuts this chunk to the wanted range. With offset 100, length 50 and an answer that
            // starts at 0, a first chunk of 120 bytes gives begin 100 and end 120, so 20 bytes; a
            // second one of 100 bytes gives 0 and 30, which completes the 50. A chunk wholly
            // outside the range leaves begin >= end and becomes empty.
            const qint64 begin = std::max<qint64>(0, range->offset - position);
            const qint64 end = std::min<qint64>(view.size(), range->offset + range->length - position);
            position += data.size();
            view = begin < end ? view.sliced(begin, end - begin) : QByteArrayView();
        }
        delivered += view.size();
        // A limit of 0 means no limit, as fetchToFile() passes it.
        if (limit > 0 && delivered > limit) {
            failure = QStringLiteral("response larger than %1 bytes").arg(limit);
            stop();
            return;
        }
        if (!view.isEmpty()) {
            failure = sink(view);
            if (!failure.isEmpty()) {
                stop();
                return;
            }
        }
        if (range && delivered >= range->length && reply->isRunning())
            stop(); // the rest of an unranged answer is not needed
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), consume);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), consume);
    co_await reply.get();
    // Takes what arrived without a further signal and checks the head if that has not happened
    // yet. The reply no longer runs, so a redirect that was not followed now counts as an HTTP
    // failure.
    consume();
    if (finalUrl)
        *finalUrl = reply->url();

    // Comes before the network error, because stop() makes the reply report a cancellation that
    // would hide the real reason.
    if (!failure.isEmpty())
        throw FetchError(QStringLiteral("%1: %2").arg(url.toString(QUrl::RemoveUserInfo), failure),
                         failureRetryable);
    // Stopping early once the range is complete also ends in a cancellation, which must not count
    // as an error.
    const bool rangeComplete = range && delivered == range->length;
    if (reply->error() != QNetworkReply::NoError && !rangeComplete) {
        const QString reason = reply->error() == QNetworkReply::OperationCanceledError
                                   ? QStringLiteral("timed out")
                                   : reply->errorString();
        throw FetchError(QStringLiteral("%1: %2").arg(url.toString(QUrl::RemoveUserInfo), reason), true);
    }
    if (!headChecked)
        throw FetchError(QStringLiteral("%1: no HTTP response").arg(url.toString(QUrl::RemoveUserInfo)),
                         true);
    if (range && delivered != range->length)
        throw FetchError(QStringLiteral("%1: byte range incomplete (%2 of %3 bytes)")
                             .arg(url.toString(QUrl::RemoveUserInfo))
                             .arg(delivered)
                             .arg(range->length),
                         true);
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
    // At least 1 ms, since Qt takes 0 as no time-out at all.
    transferTimeoutMs = int(std::max<qint64>(1, timeout.count()));
}

QCoro::Task<FetchedBody> fetchBytes(QNetworkAccessManager *network, QUrl url, qint64 limit)
{
    QByteArray body;
    QUrl finalUrl = url;
    // A named local: GCC 12 mishandles lambdas written inside a co_await expression.
    const auto attempt = [&]() -> QCoro::Task<void> {
        // A failed try may have left part of the body here.
        body.clear();
        return transfer(
            network, url, std::nullopt,
            [&body](QByteArrayView data) {
                body.append(data);
                return QString();
            },
            limit, &finalUrl);
    };
    co_await retrying(attempt);
    co_return FetchedBody{body, finalUrl};
}

QCoro::Task<qint64> fetchToFile(QNetworkAccessManager *network, QUrl url, std::optional<ByteRange> range,
                                QString path)
{
    qint64 size = 0;
    const auto attempt = [&]() -> QCoro::Task<void> {
        // Shared because std::function needs a copyable callable; the sink keeps the file open
        // after this lambda has returned. Truncating drops the bytes of an earlier try.
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FetchError(QStringLiteral("cannot write %1: %2").arg(path, file->errorString()), false);
        size = 0;
        return transfer(
            network, url, range,
            [file, &size](QByteArrayView data) {
                if (file->write(data.data(), data.size()) != data.size())
                    return QStringLiteral("cannot write %1: %2").arg(file->fileName(), file->errorString());
                size += data.size();
                return QString();
            },
            0);
    };
    co_await retrying(attempt);
    co_return size;
}

} // namespace tarn::hls
