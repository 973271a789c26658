#pragma once

#include <QNetworkReply>
#include <QString>

#include <optional>

namespace tarn {

/// Why a transfer or a write failed, in the terms a user can act on.
enum class FailureCause {
    ConnectionRefused,
    ConnectionClosed,
    TimedOut,
    HostNotFound,
    CertificateUntrusted,
    HttpStatus,
    ReadOnly,
    DiskFull,
    Quota,
    Permission,
    NotFound,
    TransferStalled, // data still arrives, but far too little to ever finish
    TooLarge,        // more data than the job accepts
    NotMedia,
    Unknown,
};

/// The one table of Chinese texts for failure causes. `httpStatus` is used by HttpStatus only.
QString failureCauseText(FailureCause cause, int httpStatus = 0);

/// The Chinese text with the original after it where it adds detail: "连接被拒绝（Connection refused）".
/// An original that says no more than the cause itself is dropped.
QString failureTextWithDetail(FailureCause cause, const QString &original, int httpStatus = 0);

/// The cause behind an errno value from a file operation (ENOSPC, EDQUOT, EROFS, EACCES, ...).
std::optional<FailureCause> fileFailureCause(int errnoValue);

/// The cause of a finished reply's failure: its HTTP status first, then Qt's network error.
std::optional<FailureCause> networkFailureCause(const QNetworkReply &reply);

/// A finished reply's failure as a Chinese text, Qt's English kept after it.
QString networkFailureText(const QNetworkReply &reply);

/// Recognises a cause in an English failure text from Qt, libmpv or ffmpeg ("Connection refused",
/// "HTTP error 404 Not Found", "Read-only file system", ...). Sets `httpStatus` for HTTP errors.
std::optional<FailureCause> failureCauseFromText(const QString &english, int *httpStatus = nullptr);

/// `english` in Chinese when a cause is recognised in it (the English kept after it), else as given.
/// A text that already begins in Chinese keeps that beginning: only an English rest after its
/// first "：" is put into Chinese ("网络请求失败：Connection refused").
QString localizedFailureText(const QString &english);

} // namespace tarn
