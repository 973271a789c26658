#include "core/source_arguments.h"

#include "core/media_utils.h"
#include "core/uri.h"

#include <QDir>
#include <QRegularExpression>

namespace tarn {

namespace {

// "scheme://..." or "file:..."; a Windows drive path ("C:\v" or "C:/v") is a path, not a scheme.
bool hasUriScheme(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    const QRegularExpressionMatch match = scheme.match(text);
    if (!match.hasMatch())
        return false;
    return text.mid(match.capturedLength()).startsWith(QStringLiteral("//")) ||
           match.captured().compare(QStringLiteral("file:"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString sourceFromArgument(const QString &argument, const QString &workingFolder)
{
    if (argument.trimmed().isEmpty())
        return argument;
    if (hasUriScheme(argument)) {
        const std::optional<ParsedUri> uri = parseUri(argument);
        if (uri && uri->scheme == QStringLiteral("file")) {
            // A file: URI that names no local file (another host, a query) is left for the
            // player to report when it cannot open it.
            if (const std::optional<QString> path = uri->toLocalFilePath())
                return *path;
        }
        return argument;
    }
    if (QDir::isRelativePath(argument) && !workingFolder.isEmpty())
        return QDir::cleanPath(QDir(workingFolder).absoluteFilePath(argument));
    return argument;
}

MediaEntry mediaEntryForSource(const QString &source)
{
    return MediaEntry{mediaTitleFromSource(source), source,
                      isHttpAddress(source) ? MediaKind::network : MediaKind::local};
}

QString engineOpenAddress(const MediaEntry &entry)
{
    return entry.isNetwork() ? entry.source : fileUriFromPath(entry.source);
}

QString sourceUri(const QString &source)
{
    return hasUriScheme(source) ? source : fileUriFromPath(source);
}

} // namespace tarn
