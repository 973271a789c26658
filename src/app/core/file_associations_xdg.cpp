#include "core/file_associations_xdg.h"

#include "core/errors.h"
#include "core/file_associations_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tarn {

namespace {

const QString entryFileName = QStringLiteral("tarn-player-media.desktop");

// Escapes a value for the key file itself (the layer under the Exec quoting rules).
QString desktopStringValue(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

QStringList xdgMimeTypesForExtension(const QString &extension)
{
    struct Row
    {
        const char *extension;
        QStringList types;
    };
    static const Row table[] = {
        {"mp4", {QStringLiteral("video/mp4")}},
        {"mkv", {QStringLiteral("video/x-matroska")}},
        {"webm", {QStringLiteral("video/webm")}},
        {"mov", {QStringLiteral("video/quicktime")}},
        {"avi", {QStringLiteral("video/x-msvideo")}},
        // Newer shared-mime-info makes this an alias of video/mp4; desktops resolve it either way.
        {"m4v", {QStringLiteral("video/x-m4v")}},
        {"ts", {QStringLiteral("video/mp2t")}},
        {"flv", {QStringLiteral("video/x-flv")}},
        {"wmv", {QStringLiteral("video/x-ms-wmv")}},
        // *.m3u8 is detected as either, depending on the playlist's content.
        {"m3u8", {QStringLiteral("application/vnd.apple.mpegurl"), QStringLiteral("audio/x-mpegurl")}},
    };
    for (const Row &row : table) {
        if (extension == QLatin1String(row.extension))
            return row.types;
    }
    return {};
}

QString desktopExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString quoted;
    if (needsQuotes) {
        quoted += QLatin1Char('"');
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
    } else {
        quoted = argument;
    }
    // Field codes are expanded before the line is split, so % needs doubling inside quotes too.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

QString xdgDesktopEntryText(const QString &programPath, const QSet<QString> &extensions)
{
    QString mimeTypes;
    for (const QString &extension : associableExtensions()) {
        if (!extensions.contains(extension))
            continue;
        for (const QString &type : xdgMimeTypesForExtension(extension))
            mimeTypes += type + QLatin1Char(';');
    }
    // %f: the player takes a local path as its first argument, as the shell gives it on Windows.
    const QString exec = desktopExecArgument(programPath) + QStringLiteral(" %f");
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.4\n"
                          "Name=Tarn Player\n"
                          "Comment=Tarn Player 媒体文件\n"
                          "Icon=video-x-generic\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          // Offered under "Open With" only, like the Windows registration: no menu entry.
                          "NoDisplay=true\n"
                          "MimeType=%2\n")
        .arg(desktopStringValue(exec), mimeTypes);
}

QSet<QString> parseXdgDesktopEntry(const QString &text)
{
    QSet<QString> listed;
    bool inMainGroup = false;
    for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || equals < 0 || line.left(equals).trimmed() != QLatin1String("MimeType"))
            continue;
        for (const QString &type : line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            listed.insert(type.trimmed().toLower());
    }
    QSet<QString> extensions;
    for (const QString &extension : associableExtensions()) {
        bool all = true;
        for (const QString &type : xdgMimeTypesForExtension(extension))
            all = all && listed.contains(type);
        if (all)
            extensions.insert(extension);
    }
    return extensions;
}

XdgFileAssociationService::XdgFileAssociationService(EnvironmentLookup environment, QString executablePath,
                                                     QString dataHome, std::optional<QString> refreshProgram)
    : m_environment(std::move(environment)), m_executablePath(std::move(executablePath)),
      m_dataHome(std::move(dataHome)),
      m_refreshProgram(refreshProgram
                           ? *refreshProgram
                           : QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")))
{
}

QString XdgFileAssociationService::dataHomeFrom(const EnvironmentLookup &environment)
{
    // Relative values are invalid by the base directory rules and must be ignored.
    const std::optional<QString> dataHome = environment(QStringLiteral("XDG_DATA_HOME"));
    if (dataHome && QDir::isAbsolutePath(*dataHome))
        return *dataHome;
    const std::optional<QString> home = environment(QStringLiteral("HOME"));
    const QString homeDir = home && !home->isEmpty() ? *home : QDir::homePath();
    return homeDir + QStringLiteral("/.local/share");
}

QString XdgFileAssociationService::desktopEntryPath() const
{
    return m_dataHome + QStringLiteral("/applications/") + entryFileName;
}

QCoro::Task<QSet<QString>> XdgFileAssociationService::loadAssociatedExtensions()
{
    // Missing or unreadable means the player is not registered, as a failed query does on Windows.
    QFile file(desktopEntryPath());
    if (!file.open(QIODevice::ReadOnly))
        co_return QSet<QString>{};
    co_return parseXdgDesktopEntry(QString::fromUtf8(file.readAll()));
}

QCoro::Task<void> XdgFileAssociationService::setAssociatedExtensions(QSet<QString> extensions)
{
    const QString applicationsDir = m_dataHome + QStringLiteral("/applications");
    const QString path = desktopEntryPath();
    bool any = false;
    for (const QString &extension : associableExtensions())
        any = any || extensions.contains(extension);

    if (any) {
        const QString programPath = associationProgramPath(m_environment, m_executablePath);
        // Written whole or not at all, so a failure never leaves a half entry behind.
        QSaveFile file(path);
        if (!QDir().mkpath(applicationsDir) || !file.open(QIODevice::WriteOnly) ||
            file.write(xdgDesktopEntryText(programPath, extensions).toUtf8()) < 0 || !file.commit())
            throw StateException(QStringLiteral("桌面文件写入失败：") + path);
    } else if (QFileInfo::exists(path) && !QFile::remove(path)) {
        throw StateException(QStringLiteral("桌面文件删除失败：") + path);
    }
    // The cache only speeds up lookups; desktops read the entry without it too.
    if (m_refreshProgram.isEmpty())
        co_return;
    const OperationRunner runner(m_processes);
    const QStringList arguments{QStringLiteral("-q"), applicationsDir};
    try {
        co_await runner->run(m_refreshProgram, arguments);
    } catch (...) {
    }
}

} // namespace tarn
