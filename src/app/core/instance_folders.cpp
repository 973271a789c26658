#include "core/instance_folders.h"

#include "core/partial_download_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarn {

namespace {

const QString kInstancePrefix = QStringLiteral("instance-");
const QString kUpdatePrefix = QStringLiteral("update-");
const QString kLockName = QStringLiteral("instance.lock");
// A folder whose lock is missing may be one that a starting player has not locked yet.
constexpr qint64 kUnlockedGraceSeconds = 60;

qint64 ageInSeconds(const QFileInfo &info)
{
    return info.lastModified().secsTo(QDateTime::currentDateTime());
}

// Whether the lock's owner is gone. A process that still has the lock's id counts as the owner,
// whatever its name: a reused id only delays the clean-up.
bool lockOwnerGone(const QString &lockPath)
{
    QLockFile lock(lockPath);
#ifdef Q_OS_UNIX
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application) && pid > 0 &&
        (::kill(pid_t(pid), 0) == 0 || errno == EPERM))
        return false;
#endif
    // Only a dead owner counts, however old its lock is.
    lock.setStaleLockTime(0);
    return lock.tryLock(0);
}

#ifdef Q_OS_UNIX
// A real folder (not a link) of ours that nobody else may enter.
bool isOwnPrivateFolder(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// The fallback folders of ours in `root`, oldest name first: "tarn-player-<uid>-XXXXXX".
QStringList ownFallbackFolders(const QString &root)
{
    const QString prefix = QStringLiteral("tarn-player-%1-").arg(::geteuid());
    QStringList folders;
    const QStringList names = QDir(root).entryList({prefix + QLatin1Char('*')},
                                                   QDir::Dirs | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : names) {
        const QString path = QDir(root).filePath(name);
        if (isOwnPrivateFolder(path))
            folders << path;
    }
    return folders;
}
#endif

} // namespace

QString privateUserFolder(const QString &tempRoot)
{
    const QString root = tempRoot.isEmpty() ? QDir::tempPath() : tempRoot;
#ifdef Q_OS_UNIX
    const uid_t uid = ::geteuid();
    const QString path = QDir(root).filePath(QStringLiteral("tarn-player-%1").arg(uid));
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), 0700);
    struct stat status
    {
    };
    // lstat: a link planted under our name is not followed.
    if (::lstat(native.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == uid &&
        ((status.st_mode & 077) == 0 || ::chmod(native.constData(), 0700) == 0))
        return path;
    // Someone else holds the name: work in a folder that only we can have made, the same one at
    // every start (removeStaleFallbackFolders cleans any others).
    if (const QStringList fallbacks = ownFallbackFolders(root); !fallbacks.isEmpty())
        return fallbacks.first();
    QByteArray pattern = QFile::encodeName(path + QStringLiteral("-XXXXXX"));
    if (const char *made = ::mkdtemp(pattern.data()))
        return QFile::decodeName(made);
    return {};
#else
    // The temporary folder is the user's own here.
    const QString path = QDir(root).filePath(QStringLiteral("TarnPlayer"));
    return QDir().mkpath(path) ? path : QString();
#endif
}

InstanceFolder::InstanceFolder(const QString &userFolder)
{
    if (userFolder.isEmpty())
        return;
    QTemporaryDir maker(QDir(userFolder).filePath(kInstancePrefix + QStringLiteral("XXXXXX")));
    if (!maker.isValid())
        return;
    auto lock = std::make_unique<QLockFile>(QDir(maker.path()).filePath(kLockName));
    if (!lock->tryLock(0))
        return; // the maker removes the folder
    maker.setAutoRemove(false);
    m_path = maker.path();
    m_lock = std::move(lock);
}

void InstanceFolder::release()
{
    m_path.clear();
}

InstanceFolder::~InstanceFolder()
{
    if (m_path.isEmpty())
        return;
    m_lock->unlock();
    QDir(m_path).removeRecursively();
}

int removeStaleInstanceFolders(const QString &userFolder, std::chrono::seconds updateFolderAge)
{
    if (userFolder.isEmpty())
        return 0;
    int removed = 0;
    const QFileInfoList entries =
        QDir(userFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        bool stale = false;
        if (name.startsWith(kInstancePrefix)) {
            const QString lockPath = QDir(entry.absoluteFilePath()).filePath(kLockName);
            if (!QFileInfo::exists(lockPath)) {
                stale = ageInSeconds(entry) > kUnlockedGraceSeconds;
            } else {
                stale = lockOwnerGone(lockPath);
            }
        } else if (name.startsWith(kUpdatePrefix)) {
            stale = ageInSeconds(entry) > updateFolderAge.count();
        }
        if (!stale)
            continue;
        // Its partial downloads lie in the user's folders, named in records inside it.
        removeRecordedPartialFiles(entry.absoluteFilePath());
        if (QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

int removeStaleFallbackFolders(const QString &tempRoot, const QString &inUse)
{
    int removed = 0;
#ifdef Q_OS_UNIX
    const QString root = tempRoot.isEmpty() ? QDir::tempPath() : tempRoot;
    const QString kept = QDir::cleanPath(inUse);
    for (const QString &folder : ownFallbackFolders(root)) {
        if (QDir::cleanPath(folder) == kept)
            continue;
        // A folder that a starting player has just made may not hold its instance folder yet.
        const QFileInfo info(folder);
        const bool old = ageInSeconds(info) > kUnlockedGraceSeconds;
        removeStaleInstanceFolders(folder);
        if (old &&
            QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) &&
            QDir(root).rmdir(info.fileName()))
            ++removed;
    }
#else
    Q_UNUSED(tempRoot);
    Q_UNUSED(inUse);
#endif
    return removed;
}

namespace {

bool keepAtExit = false;

// The user's folder, looked up once per process: each look may have to make a fallback folder.
const QString &userFolder()
{
    static const QString folder = privateUserFolder();
    return folder;
}

struct ProcessFolder
{
    std::unique_ptr<InstanceFolder> folder;
    QString path;
    ProcessFolder() = default;
    ProcessFolder(ProcessFolder &&) = default;
    ~ProcessFolder()
    {
        // Its lock goes with us either way, which marks it as stale for the next player.
        if (keepAtExit && folder)
            folder->release();
    }
};

ProcessFolder &processFolder()
{
    // Destroyed at exit, which removes the folder.
    static ProcessFolder holder = [] {
        ProcessFolder made;
        made.folder = std::make_unique<InstanceFolder>(userFolder());
        made.path = made.folder->isValid() ? made.folder->path() : QDir::tempPath();
        return made;
    }();
    return holder;
}

} // namespace

QString processWorkFolder()
{
    return processFolder().path;
}

void keepProcessWorkFolderAtExit()
{
    keepAtExit = true;
}

void prepareWorkFolders()
{
    removeStaleInstanceFolders(userFolder());
    removeStaleFallbackFolders(QDir::tempPath(), userFolder());
    processWorkFolder();
}

} // namespace tarn
