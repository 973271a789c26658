#pragma once
// HTTP transfers of the HLS downloader: playlists and keys into memory, segments straight to files,
// with retries for failures that may pass. Every body is read through the program's bounded
// reader (size cap, progress window) and every file write through a disk guard.

#include "hls_playlist.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace tarn {
class DiskSpaceGuard;
}

namespace tarn::hls {

class FetchError : public std::runtime_error
{
public:
    FetchError(const QString &message, bool retryable)
        : std::runtime_error(message.toStdString()), m_retryable(retryable)
    {
    }
    bool retryable() const { return m_retryable; }

private:
    bool m_retryable;
};

/// A body and the address it finally came from (after redirects), which relative addresses in it
/// resolve against.
struct FetchedBody
{
    QByteArray body;
    QUrl url;
};

/// How long a transfer may go without data before it fails (default 30 s). The same span is the
/// window over which progress is measured: a transfer that gets less than 2 KiB a second over it
/// fails as stalled.
void setTransferTimeout(std::chrono::milliseconds timeout);

/// The whole body of `url`; fails beyond `limit` bytes (`subject` names it in the message).
QCoro::Task<FetchedBody> fetchBytes(QNetworkAccessManager *network, QUrl url, qint64 limit, QString subject);

/// Writes the body of `url` (or its byte range) to `path`, replacing that file, and gives its
/// size. Fails beyond `limit` bytes, and before a write that `disk` refuses.
QCoro::Task<qint64> fetchToFile(QNetworkAccessManager *network, QUrl url, std::optional<ByteRange> range,
                                QString path, qint64 limit, QString subject, DiskSpaceGuard *disk);

} // namespace tarn::hls
