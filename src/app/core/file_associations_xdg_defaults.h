#pragma once
// Which program a Linux desktop opens a MIME type with, and how to keep that choice when the player
// adds itself to the type's list. Desktops without an explicit choice in mimeapps.list take the
// first program of the most preferred applications folder, and the user's own folder comes first:
// a program that lists the type there becomes the default. So before the player lists a type, the
// program that opens it now is written down as the user's explicit default.

#include "core/file_associations.h"

#include <QString>
#include <QStringList>

namespace tarn {

/// The XDG base folders the desktop reads, most preferred first.
struct XdgFolders
{
    QString dataHome;
    QStringList dataDirs;
    QString configHome;
    QStringList configDirs;

    /// By the base directory rules: absolute values of XDG_DATA_HOME, XDG_DATA_DIRS,
    /// XDG_CONFIG_HOME and XDG_CONFIG_DIRS, else ~/.local/share, /usr/local/share:/usr/share,
    /// ~/.config and /etc/xdg.
    static XdgFolders from(const EnvironmentLookup &environment);

    /// The user's mimeapps.list, where explicit defaults are written.
    QString userMimeappsList() const { return configHome + QStringLiteral("/mimeapps.list"); }
};

/// The first desktop id that a mimeapps.list text names for `mimeType` under `group`
/// ("Default Applications", "Added Associations"); empty when none.
QString mimeappsEntry(const QString &text, const QString &group, const QString &mimeType);

/// `text` with "mimeType=desktopId;" added to its [Default Applications] group (made at the end when
/// missing). Every other line is kept as it was.
QString withMimeappsDefault(const QString &text, const QString &mimeType, const QString &desktopId);

/// The desktop id that opens `mimeType` now, leaving `ignoredId` out, as the desktop works it out:
/// an explicit default from the mimeapps.list files (configuration folders, then the applications
/// folders), else the first program that the most preferred applications folder lists for the type
/// (defaults.list, then mimeinfo.cache). Only installed programs count. Empty when none opens it.
QString currentDefaultApplication(const XdgFolders &folders, const QString &mimeType,
                                  const QString &ignoredId);

} // namespace tarn
