#pragma once
// Private working folders. Every user gets one folder of their own in the system's temporary folder
// (owner only), and every running player a folder inside it for its jobs, shader copies and caches.
// The folder of a player that died without cleaning up (kill -9, a crash, the display going away)
// is removed by the next player that starts.

#include <QString>
#include <chrono>
#include <memory>

class QLockFile;

namespace tarn {

/// The current user's private folder under `tempRoot` (default: the system's temporary folder),
/// created when missing. On Unix it is "tarn-player-<uid>", made 0700 and accepted only when it is
/// a real folder owned by us that nobody else may enter; otherwise (someone planted it) a
/// "tarn-player-<uid>-XXXXXX" folder of ours is used instead: the one made at an earlier start,
/// or a new one. Empty when nothing could be made.
QString privateUserFolder(const QString &tempRoot = {});

/// One running player's working folder: "instance-XXXXXX" in the user's private folder, holding a
/// lock that tells other players that its owner still runs. Removed with everything inside when
/// the object goes.
class InstanceFolder
{
public:
    /// Makes the folder in `userFolder`; isValid() tells whether that worked.
    explicit InstanceFolder(const QString &userFolder);
    ~InstanceFolder();
    InstanceFolder(const InstanceFolder &) = delete;
    InstanceFolder &operator=(const InstanceFolder &) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    const QString &path() const { return m_path; }
    /// Keeps the folder on disk when the object goes; its lock is still released then.
    void release();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

/// Removes the instance folders in `userFolder` whose player no longer runs, with the partial
/// downloads recorded in them, and leftover update folders older than `updateFolderAge`. Gives
/// how many folders were removed.
int removeStaleInstanceFolders(const QString &userFolder,
                               std::chrono::seconds updateFolderAge = std::chrono::hours(24));

/// Removes the current user's fallback folders ("tarn-player-<uid>-XXXXXX") in `tempRoot` other
/// than `inUse` once no player runs in them. Gives how many were removed.
int removeStaleFallbackFolders(const QString &tempRoot, const QString &inUse);

/// The working folder of this process: made in the user's private folder on first use and removed
/// at exit. Falls back to the system's temporary folder when no private folder can be made.
QString processWorkFolder();

/// Leaves this process's working folder in place at exit (the updater still needs what is inside);
/// the next player that starts removes it.
void keepProcessWorkFolderAtExit();

/// Cleans up after players that died, then makes this process's working folder. Call once at
/// start-up, before any service runs.
void prepareWorkFolders();

} // namespace tarn
