/*
 * Turns failures into Chinese texts for the user by way of a FailureCause. The cause comes from an
 * errno value, from a finished network reply or, when only a message is left, from phrases in its
 * English text. failureCauseText() then gives the wording and failureTextWithDetail() puts the
 * original in brackets after it. What is not recognised passes through unchanged, so no
 * information is lost. Nothing is shared between calls but constant tables and patterns.
 */
#include "common/failure_texts.h"

#include "common/errors.h"

#include <QRegularExpression>

#include <cerrno>

namespace tarn {

QString failureCauseText(FailureCause cause, int httpStatus)
{
    switch (cause) {
    case FailureCause::ConnectionRefused:
        return QStringLiteral("服务器拒绝了连接");
    case FailureCause::ConnectionClosed:
        return QStringLiteral("服务器关闭了连接");
    case FailureCause::TimedOut:
        return QStringLiteral("连接超时");
    case FailureCause::HostNotFound:
        return QStringLiteral("找不到服务器");
    case FailureCause::CertificateUntrusted:
        return QStringLiteral("服务器证书不受信任");
    case FailureCause::HttpStatus:
        // Without a status (0, the default argument) the text stays general instead of showing
        // "HTTP 0".
        return httpStatus > 0 ? QStringLiteral("服务器返回 HTTP %1").arg(httpStatus)
                              : QStringLiteral("服务器返回错误");
    case FailureCause::ReadOnly:
        return QStringLiteral("文件夹是只读的");
    case FailureCause::DiskFull:
        return QStringLiteral("磁盘空间不足");
    case FailureCause::Quota:
        return QStringLiteral("超出磁盘配额");
    case FailureCause::Permission:
        return QStringLiteral("没有访问权限");
    case FailureCause::NotFound:
        return QStringLiteral("文件不存在");
    case FailureCause::TransferStalled:
        return QStringLiteral("传输停滞");
    case FailureCause::TooLarge:
        return QStringLiteral("数据量超出上限");
    case FailureCause::NotMedia:
        return QStringLiteral("不是可以播放的媒体文件");
    case FailureCause::Unknown:
        return QStringLiteral("未知错误");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // that checks enum switches can point out a new cause without a text.
    return {};
}

QString failureTextWithDetail(FailureCause cause, const QString &original, int httpStatus)
{
    const QString text = failureCauseText(cause, httpStatus);
    const QString detail = original.trimmed();
    // Dropping a detail that already holds the Chinese text keeps the same words from appearing
    // twice.
    if (detail.isEmpty() || detail.contains(text))
        return text;
    return QStringLiteral("%1（%2）").arg(text, detail);
}

std::optional<FailureCause> fileFailureCause(int errnoValue)
{
    switch (errnoValue) {
    case ENOSPC:
        return FailureCause::DiskFull;
#ifdef EDQUOT
    // Not every platform defines EDQUOT, hence the condition around this case.
    case EDQUOT:
        return FailureCause::Quota;
#endif
    case EROFS:
        return FailureCause::ReadOnly;
    case EACCES:
    case EPERM:
        return FailureCause::Permission;
    case ENOENT:
        return FailureCause::NotFound;
    default:
        return std::nullopt;
    }
}

std::optional<FailureCause> networkFailureCause(const QNetworkReply &reply)
{
    // A reply that never got an HTTP answer has no such attribute; toInt() then gives 0 and the
    // network error below decides.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Checked first because Qt also reports an HTTP error status through error(), with codes the
    // switch does not list. A transfer that breaks off after status 200 still reaches the switch.
    if (status >= 400)
        return FailureCause::HttpStatus;
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return FailureCause::ConnectionRefused;
    case QNetworkReply::RemoteHostClosedError:
        return FailureCause::ConnectionClosed;
    case QNetworkReply::TimeoutError:
        return FailureCause::TimedOut;
    case QNetworkReply::HostNotFoundError:
        return FailureCause::HostNotFound;
    case QNetworkReply::SslHandshakeFailedError:
        return FailureCause::CertificateUntrusted;
    default:
        return std::nullopt;
    }
}

QString networkFailureText(const QNetworkReply &reply)
{
    const auto cause = networkFailureCause(reply);
    // For errors outside the switch, Qt's message may still hold a known phrase; if not, it is
    // shown as it is.
    if (!cause)
        return localizedFailureText(reply.errorString());
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (*cause == FailureCause::HttpStatus) {
        // Gives "服务器返回 HTTP 404（Not Found）"; with an empty reason phrase only the part before the
        // bracket remains.
        const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return failureTextWithDetail(*cause, reason, status);
    }
    return failureTextWithDetail(*cause, reply.errorString());
}

// Tries the most specific patterns first: an HTTP status, then a named host, then the phrase
// table. `httpStatus` is written only for an HTTP match, so callers set it beforehand.
std::optional<FailureCause> failureCauseFromText(const QString &english, int *httpStatus)
{
    // Matches "HTTP 404", "HTTP error 404" and "HTTP status 503", but no 2xx or 3xx status; the
    // closing \b rejects longer numbers such as "HTTP 4040".
    static const QRegularExpression http(QStringLiteral(R"(HTTP (?:error |status )?([45]\d\d)\b)"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (const auto match = http.match(english); match.hasMatch()) {
        if (httpStatus)
            *httpStatus = match.captured(1).toInt();
        return FailureCause::HttpStatus;
    }
    // Qt names the host inside its text: "Host example.invalid not found".
    static const QRegularExpression unknownHost(QStringLiteral(R"(\bhost \S+ not found)"),
                                                QRegularExpression::CaseInsensitiveOption);
    // Must come before the table, as a host's own name can hold one of its phrases: "Host
    // timeout.example not found" would otherwise count as a time-out.
    if (unknownHost.match(english).hasMatch())
        return FailureCause::HostNotFound;
    struct Phrase
    {
        const char *text;
        FailureCause cause;
    };
    // Qt's, libmpv's and ffmpeg's (strerror) wordings of the same causes.
    static const Phrase phrases[] = {
        {"connection refused", FailureCause::ConnectionRefused},
        {"connection closed", FailureCause::ConnectionClosed},
        {"remote host closed", FailureCause::ConnectionClosed},
        {"connection reset", FailureCause::ConnectionClosed},
        {"end of file", FailureCause::ConnectionClosed},
        {"timed out", FailureCause::TimedOut},
        {"timeout", FailureCause::TimedOut},
        {"host not found", FailureCause::HostNotFound},
        {"name or service not known", FailureCause::HostNotFound},
        {"failed to resolve", FailureCause::HostNotFound},
        {"ssl handshake failed", FailureCause::CertificateUntrusted},
        {"certificate", FailureCause::CertificateUntrusted},
        {"read-only file system", FailureCause::ReadOnly},
        {"no space left on device", FailureCause::DiskFull},
        {"disk quota exceeded", FailureCause::Quota},
        {"permission denied", FailureCause::Permission},
        {"no such file or directory", FailureCause::NotFound},
        {"failed to recognize file format", FailureCause::NotMedia},
        {"unknown error", FailureCause::Unknown},
    };
    // Only the message is lowered, so the table's phrases must be written in lower case. Table
    // order decides, not the position in the text: "certificate check timed out" gives TimedOut
    // because that phrase is listed earlier.
    const QString lower = english.toLower();
    for (const Phrase &phrase : phrases) {
        if (lower.contains(QLatin1String(phrase.text)))
            return phrase.cause;
    }
    return std::nullopt;
}

namespace {

bool startsInChinese(const QString &text)
{
    // Only the first character counts: a text opening with a space, a Latin letter or a full-width
    // bracket is not taken as Chinese.
    return !text.isEmpty() && text.front().script() == QChar::Script_Han;
}

} // namespace

QString localizedFailureText(const QString &english)
{
    // The first line says what failed; lines after it (a tool's command line) stay below it.
    if (const qsizetype end = english.indexOf(u'\n'); end >= 0)
        return localizedFailureText(english.left(end)) + english.mid(end);
    // "下载失败：Connection refused" keeps its head and becomes "下载失败：服务器拒绝了连接（Connection refused）".
    if (startsInChinese(english)) {
        const qsizetype colon = english.indexOf(u'：');
        if (colon < 0)
            return english;
        const QString rest = english.mid(colon + 1);
        // A status already given for the user ("下载请求失败：HTTP 404") says enough.
        static const QRegularExpression bareStatus(QStringLiteral(R"(^\s*HTTP \d{3}\s*$)"));
        // A rest that is itself Chinese ends the work here, so a text that was already put into
        // Chinese is not treated twice.
        if (startsInChinese(rest.trimmed()) || bareStatus.match(rest).hasMatch())
            return english;
        // The recursion goes one level deep: the rest has no line break and does not begin in
        // Chinese.
        return english.left(colon + 1) + localizedFailureText(rest);
    }
    int status = 0;
    const auto cause = failureCauseFromText(english, &status);
    if (!cause)
        return english;
    return failureTextWithDetail(*cause, english, status);
}

QString userFailureText(const std::exception_ptr &error)
{
    // failureText() yields "Unknown error" for an exception of foreign type; the phrase table
    // knows that wording, so the user reads "未知错误（Unknown error）".
    return localizedFailureText(failureText(error));
}

} // namespace tarn
