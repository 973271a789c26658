#pragma once
// HTTP transfers of the HLS downloader: playlists and keys into memory, segments straight to files,
// with retries for failures that may pass.

#include "hls_playlist.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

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

/// How long a transfer may go without data before it fails (default 30 s).
void setTransferTimeout(std::chrono::milliseconds timeout);

/// The whole body of `url`; fails beyond `limit` bytes.
QCoro::Task<FetchedBody> fetchBytes(QNetworkAccessManager *network, QUrl url, qint64 limit);

/// Writes the body of `url` (or its byte range) to `path`, replacing that file. Gives its size.
QCoro::Task<qint64> fetchToFile(QNetworkAccessManager *network, QUrl url, std::optional<ByteRange> range,
                                QString path);

} // namespace tarn::hls
