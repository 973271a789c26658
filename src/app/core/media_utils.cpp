/*
 * Turns path or address text into validation messages, titles, hosts and yes/no answers, and
 * durations into clock text. The address functions each parse their input anew with parseUri and
 * share no state, so they can be called in any order. Validation and title building trim the text
 * first, while the others parse it as given.
 */
#include "core/media_utils.h"

#include "core/uri.h"

namespace tarn {

std::optional<QString> validateNetworkMediaAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("请输入播放地址");
    const auto uri = parseUri(trimmed);
    if (!uri || uri->scheme.isEmpty())
        return QStringLiteral("地址需要以 http:// 或 https:// 开头");
    if (uri->scheme != QStringLiteral("http") && uri->scheme != QStringLiteral("https"))
        return QStringLiteral("当前只支持 http:// 或 https:// 地址");
    if (uri->host.isEmpty())
        return QStringLiteral("播放地址缺少有效的主机名");
    return std::nullopt;
}

QString mediaTitleFromSource(const QString &text)
{
    static const QString untitled = QStringLiteral("未命名媒体");
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return untitled;

    QString candidate = trimmed;
    const auto uri = parseUri(trimmed);
    if (uri && !uri->scheme.isEmpty()) {
        if (uri->scheme == QStringLiteral("file")) {
            // A file: URI without a local path (query, fragment) falls back to its last segment.
            if (const auto path = uri->toLocalFilePath())
                candidate = *path;
            else if (!uri->segments.isEmpty())
                candidate = uri->segments.last();
        } else if (!uri->segments.isEmpty()) {
            candidate = uri->segments.last();
        } else {
            candidate = uri->host;
        }
    }

    // Backslashes become slashes before the split, so C:\Videos\a.mkv and /videos/a.mkv both give
    // a.mkv.
    QString name = candidate;
    name.replace(u'\\', u'/');
    name = name.section(u'/', -1);
    name = name.section(u'?', 0, 0);
    if (name.isEmpty())
        name = uri ? uri->host : trimmed;

    // If strict decoding gives nothing, the name stays as written; one that decodes to blanks,
    // such as %20, ends as the untitled text.
    name = percentDecodeStrict(name).value_or(name).trimmed();
    return name.isEmpty() ? untitled : name;
}

bool isHlsSource(const QString &text)
{
    const auto uri = parseUri(text);
    // Tests the parsed path, not the whole text, so a query after .m3u8 does not hide the
    // playlist.
    return uri && uri->path.toLower().endsWith(QStringLiteral(".m3u8"));
}

QString sourceHost(const QString &text)
{
    const auto uri = parseUri(text);
    if (uri && !uri->host.isEmpty())
        return uri->host;
    return QStringLiteral("网络媒体");
}

QString formatDuration(std::chrono::microseconds duration)
{
    // Negative durations show as 00:00.
    const qint64 u = std::max<qint64>(0, duration.count());
    // For 3723 s, h is 1, m is 62 - 60 = 2 and s is 3723 - 3720 = 3, which gives 1:02:03.
    const qint64 h = u / 3'600'000'000LL;
    const qint64 m = u / 60'000'000LL - 60 * h;
    const qint64 s = u / 1'000'000LL - 60 * (u / 60'000'000LL);
    const QString ms = QStringLiteral("%1:%2").arg(m, 2, 10, QChar(u'0')).arg(s, 2, 10, QChar(u'0'));
    return h < 1 ? ms : QStringLiteral("%1:%2").arg(h).arg(ms);
}

bool isHttpAddress(const QString &text)
{
    const auto uri = parseUri(text);
    return uri && (uri->scheme == QStringLiteral("http") || uri->scheme == QStringLiteral("https"));
}

} // namespace tarn
