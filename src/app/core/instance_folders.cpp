#include "core/instance_folders.h"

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
    // Someone else holds the name: work in a fresh folder that only we can have made.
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
        if (stale && QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

namespace {

bool keepAtExit = false;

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
        made.folder = std::make_unique<InstanceFolder>(privateUserFolder());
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
    removeStaleInstanceFolders(privateUserFolder());
    processWorkFolder();
}

} // namespace tarn
