#pragma once

#include "core/file_associations.h"

#include <QObject>

namespace tarn {

/// The MIME types registered for one associable extension (the shared-mime-info names that file
/// managers detect such files as). No two extensions share a type, so the types read back exactly.
QStringList xdgMimeTypesForExtension(const QString &extension);

/// One Exec argument written by the desktop entry quoting rules (before the key file's own
/// escaping): quoted when it holds a reserved character, with ", `, $ and \ escaped inside the
/// quotes, and every literal % doubled.
QString desktopExecArgument(const QString &argument);

/// The text of the desktop entry that offers `programPath` for the MIME types of `extensions`.
QString xdgDesktopEntryText(const QString &programPath, const QSet<QString> &extensions);

/// The associable extensions whose MIME types the desktop entry text lists, all of them.
QSet<QString> parseXdgDesktopEntry(const QString &text);

/// The Linux registration: a desktop entry of the current user ("<data home>/applications/
/// tarn-player-media.desktop") whose MimeType lists the selected types, so file managers offer
/// the player under "Open With". It stays hidden from menus and never touches mimeapps.list, so
/// it is never the default program. With nothing selected the entry is removed.
class XdgFileAssociationService : public FileAssociationService
{
public:
    /// `dataHome` is the user's XDG data folder; `refreshProgram` is the cache refresher run after
    /// each change (default: update-desktop-database from the search path; empty to skip).
    XdgFileAssociationService(EnvironmentLookup environment, QString executablePath, QString dataHome,
                              std::optional<QString> refreshProgram = std::nullopt);

    /// $XDG_DATA_HOME when set to an absolute path, otherwise ~/.local/share.
    static QString dataHomeFrom(const EnvironmentLookup &environment);

    /// The full path of the desktop entry this service owns.
    QString desktopEntryPath() const;

    QCoro::Task<QSet<QString>> loadAssociatedExtensions() override;
    QCoro::Task<void> setAssociatedExtensions(QSet<QString> extensions) override;

private:
    QObject m_processes; // parent of the runs in flight
    EnvironmentLookup m_environment;
    QString m_executablePath;
    QString m_dataHome;
    QString m_refreshProgram;
};

} // namespace tarn
