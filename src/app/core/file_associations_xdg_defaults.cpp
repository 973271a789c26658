#include "core/file_associations_xdg_defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarn {

namespace {

const QString defaultsGroup = QStringLiteral("Default Applications");

QString readText(const QString &path)
{
    QFile file(path);
    // mimeapps.list and the caches are a few KiB; a bigger file is nothing a desktop wrote.
    constexpr qint64 kMaxSize = 4 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSize)
        return {};
    return QString::fromUtf8(file.read(kMaxSize));
}

QString absoluteOr(const std::optional<QString> &value, const QString &fallback)
{
    return value && QDir::isAbsolutePath(*value) ? *value : fallback;
}

QStringList absoluteListOr(const std::optional<QString> &value, const QStringList &fallback)
{
    QStringList dirs;
    if (value) {
        for (const QString &dir : value->split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (QDir::isAbsolutePath(dir))
                dirs << QDir::cleanPath(dir);
        }
    }
    return dirs.isEmpty() ? fallback : dirs;
}

// The group a key file line opens, or nullopt when it opens none.
std::optional<QString> groupOf(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')))
        return trimmed.mid(1, trimmed.size() - 2);
    return std::nullopt;
}

// The desktop ids that `group` of a key file text lists for `key`, in order.
QStringList listedIds(const QString &text, const QString &group, const QString &key)
{
    bool inGroup = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (const auto opened = groupOf(line)) {
            inGroup = *opened == group;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || equals < 0 || line.left(equals).trimmed() != key)
            continue;
        QStringList ids;
        for (const QString &id : line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            ids << id.trimmed();
        return ids;
    }
    return {};
}

bool isInstalled(const XdgFolders &folders, const QString &desktopId)
{
    if (desktopId.isEmpty() || desktopId.contains(QLatin1Char('/')))
        return false;
    for (const QString &dir : QStringList{folders.dataHome} + folders.dataDirs) {
        if (QFileInfo(dir + QStringLiteral("/applications/") + desktopId).isFile())
            return true;
    }
    return false;
}

} // namespace

XdgFolders XdgFolders::from(const EnvironmentLookup &environment)
{
    const std::optional<QString> home = environment(QStringLiteral("HOME"));
    const QString homeDir = home && !home->isEmpty() ? *home : QDir::homePath();
    XdgFolders folders;
    folders.dataHome =
        absoluteOr(environment(QStringLiteral("XDG_DATA_HOME")), homeDir + QStringLiteral("/.local/share"));
    folders.dataDirs = absoluteListOr(environment(QStringLiteral("XDG_DATA_DIRS")),
                                      {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
    folders.configHome =
        absoluteOr(environment(QStringLiteral("XDG_CONFIG_HOME")), homeDir + QStringLiteral("/.config"));
    folders.configDirs =
        absoluteListOr(environment(QStringLiteral("XDG_CONFIG_DIRS")), {QStringLiteral("/etc/xdg")});
    return folders;
}

QString mimeappsEntry(const QString &text, const QString &group, const QString &mimeType)
{
    const QStringList ids = listedIds(text, group, mimeType);
    return ids.isEmpty() ? QString() : ids.first();
}

QString withMimeappsDefault(const QString &text, const QString &mimeType, const QString &desktopId)
{
    const QString entry = mimeType + QLatin1Char('=') + desktopId + QLatin1Char(';');
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the final line break comes back below
    // After the group's last entry, before the blank lines that separate it from the next group.
    qsizetype insertAt = -1;
    bool inGroup = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto opened = groupOf(lines[i])) {
            inGroup = *opened == defaultsGroup;
            if (inGroup)
                insertAt = i + 1;
        } else if (inGroup && !lines[i].trimmed().isEmpty()) {
            insertAt = i + 1;
        }
    }
    if (insertAt < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << QLatin1Char('[') + defaultsGroup + QLatin1Char(']') << entry;
    } else {
        lines.insert(insertAt, entry);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString currentDefaultApplication(const XdgFolders &folders, const QString &mimeType,
                                  const QString &ignoredId)
{
    auto usable = [&](const QString &id) { return id != ignoredId && isInstalled(folders, id); };

    QStringList mimeappsLists;
    for (const QString &dir : QStringList{folders.configHome} + folders.configDirs)
        mimeappsLists << dir + QStringLiteral("/mimeapps.list");
    for (const QString &dir : QStringList{folders.dataHome} + folders.dataDirs)
        mimeappsLists << dir + QStringLiteral("/applications/mimeapps.list");
    for (const QString &path : mimeappsLists) {
        for (const QString &id : listedIds(readText(path), defaultsGroup, mimeType)) {
            if (usable(id))
                return id;
        }
    }

    for (const QString &dir : QStringList{folders.dataHome} + folders.dataDirs) {
        const QString applications = dir + QStringLiteral("/applications/");
        for (const auto &[file, group] :
             {std::pair{QStringLiteral("defaults.list"), defaultsGroup},
              std::pair{QStringLiteral("mimeinfo.cache"), QStringLiteral("MIME Cache")}}) {
            for (const QString &id : listedIds(readText(applications + file), group, mimeType)) {
                if (usable(id))
                    return id;
            }
        }
    }
    return {};
}

} // namespace tarn
