#pragma once

#include "core/file_associations.h"
#include "core/file_associations_xdg_defaults.h"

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
/// the player under "Open With". It stays hidden from menus. It never becomes the default program:
/// before a type is listed, the program that opens it now is written down as the user's explicit
/// default in mimeapps.list, unless the user has one there already. With nothing selected the entry
/// is removed (the defaults written stay: they name what the desktop opened anyway).
class XdgFileAssociationService : public FileAssociationService
{
public:
    /// `folders` are the desktop's XDG folders; `refreshProgram` is the cache refresher run after
    /// each change (default: update-desktop-database from the search path; empty to skip);
    /// `defaultQueryProgram` answers which program opens a type now, in the desktop's own terms
    /// (default: xdg-mime from the search path; empty to work it out from the folders alone).
    XdgFileAssociationService(EnvironmentLookup environment, QString executablePath, XdgFolders folders,
                              std::optional<QString> refreshProgram = std::nullopt,
                              std::optional<QString> defaultQueryProgram = std::nullopt);

    /// $XDG_DATA_HOME when set to an absolute path, otherwise ~/.local/share.
    static QString dataHomeFrom(const EnvironmentLookup &environment);

    /// The full path of the desktop entry this service owns.
    QString desktopEntryPath() const;

    QCoro::Task<QSet<QString>> loadAssociatedExtensions() override;
    QCoro::Task<void> setAssociatedExtensions(QSet<QString> extensions) override;

private:
    QCoro::Task<void> keepCurrentDefaults(QStringList mimeTypes);
    QCoro::Task<std::optional<QString>> desktopDefaultFor(QString mimeType);

    EnvironmentLookup m_environment;
    QString m_executablePath;
    XdgFolders m_folders;
    QString m_refreshProgram;
    QString m_defaultQueryProgram;
    // Last, so that it goes first: a run in flight then ends, as cancelled, while the rest of
    // the service is still there for the operation to finish with.
    QObject m_processes; // parent of the runs in flight
};

} // namespace tarn
