#include "core/file_associations_xdg.h"

#include "common/errors.h"
#include "core/file_associations_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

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
                          "Icon=tarn-player\n"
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
                                                     XdgFolders folders,
                                                     std::optional<QString> refreshProgram,
                                                     std::optional<QString> defaultQueryProgram)
    : m_environment(std::move(environment)), m_executablePath(std::move(executablePath)),
      m_folders(std::move(folders)),
      m_refreshProgram(refreshProgram
                           ? *refreshProgram
                           : QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"))),
      m_defaultQueryProgram(defaultQueryProgram ? *defaultQueryProgram
                                                : QStandardPaths::findExecutable(QStringLiteral("xdg-mime")))
{
}

QString XdgFileAssociationService::dataHomeFrom(const EnvironmentLookup &environment)
{
    return XdgFolders::from(environment).dataHome;
}

QString XdgFileAssociationService::desktopEntryPath() const
{
    return m_folders.dataHome + QStringLiteral("/applications/") + entryFileName;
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
    const QString applicationsDir = m_folders.dataHome + QStringLiteral("/applications");
    const QString path = desktopEntryPath();
    bool any = false;
    for (const QString &extension : associableExtensions())
        any = any || extensions.contains(extension);

    if (any) {
        QStringList mimeTypes;
        for (const QString &extension : associableExtensions()) {
            if (extensions.contains(extension))
                mimeTypes << xdgMimeTypesForExtension(extension);
        }
        // Before the entry lists them: from then on the desktop would answer with the player.
        co_await keepCurrentDefaults(mimeTypes);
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

QCoro::Task<void> XdgFileAssociationService::keepCurrentDefaults(QStringList mimeTypes)
{
    const QString path = m_folders.userMimeappsList();
    QFile existing(path);
    QString text;
    if (existing.exists()) {
        constexpr qint64 kMaxSize = 4 * 1024 * 1024;
        if (!existing.open(QIODevice::ReadOnly) || existing.size() > kMaxSize)
            throw StateException(QStringLiteral("默认应用读取失败：") + path);
        text = QString::fromUtf8(existing.readAll());
        existing.close();
    }
    bool changed = false;
    bool askDesktop = !m_defaultQueryProgram.isEmpty();
    for (const QString &type : mimeTypes) {
        if (!mimeappsEntry(text, QStringLiteral("Default Applications"), type).isEmpty())
            continue; // the user's own choice stands
        QString current;
        if (askDesktop) {
            const std::optional<QString> answer = co_await desktopDefaultFor(type);
            askDesktop = answer.has_value(); // one that cannot answer is not asked again
            current = answer.value_or(QString());
        }
        // The desktop may already answer with the player (an entry written before this rule).
        if (current.isEmpty() || current == entryFileName)
            current = currentDefaultApplication(m_folders, type, entryFileName);
        if (current.isEmpty())
            continue; // nothing opens the type: the player will be the only choice
        text = withMimeappsDefault(text, type, current);
        changed = true;
    }
    if (!changed)
        co_return;
    QSaveFile file(path);
    if (!QDir().mkpath(m_folders.configHome) || !file.open(QIODevice::WriteOnly) ||
        file.write(text.toUtf8()) < 0 || !file.commit())
        throw StateException(QStringLiteral("默认应用记录失败：") + path);
}

// The desktop's own answer (xdg-mime asks GNOME, KDE or the generic rules, whichever is running),
// given the folders this service works in. Empty when it names none; nullopt when it cannot be
// asked (missing, failed to start, no answer within 10 s).
QCoro::Task<std::optional<QString>> XdgFileAssociationService::desktopDefaultFor(QString mimeType)
{
    const QString env = QStandardPaths::findExecutable(QStringLiteral("env"));
    if (m_defaultQueryProgram.isEmpty() || env.isEmpty())
        co_return std::nullopt;
    const QStringList arguments{QStringLiteral("XDG_DATA_HOME=") + m_folders.dataHome,
                                QStringLiteral("XDG_DATA_DIRS=") + m_folders.dataDirs.join(QLatin1Char(':')),
                                QStringLiteral("XDG_CONFIG_HOME=") + m_folders.configHome,
                                QStringLiteral("XDG_CONFIG_DIRS=") +
                                    m_folders.configDirs.join(QLatin1Char(':')),
                                m_defaultQueryProgram,
                                QStringLiteral("query"),
                                QStringLiteral("default"),
                                mimeType};
    const OperationRunner runner(m_processes);
    // A desktop tool that hangs must not hold the settings up for good.
    QTimer deadline;
    deadline.setSingleShot(true);
    ProcessRunner *process = runner.operator->();
    QObject::connect(&deadline, &QTimer::timeout, process, [process] { process->cancel(); });
    deadline.start(10000);
    ProcessResult result;
    try {
        result = co_await runner->run(env, arguments);
    } catch (...) {
        co_return std::nullopt;
    }
    const QString answer = result.stdoutLines.isEmpty() ? QString() : result.stdoutLines.first().trimmed();
    if (result.exitCode != 0 || !answer.endsWith(QLatin1String(".desktop")) ||
        answer.contains(QLatin1Char('/')))
        co_return QString();
    co_return std::optional<QString>(answer);
}

} // namespace tarn
