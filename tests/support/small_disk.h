#pragma once
// A tiny tmpfs mounted for the life of the object, to run jobs on a disk that fills up. Mounting
// needs root; without it isMounted() is false and the test skips.

#include <QDir>
#include <QProcess>
#include <QString>

namespace tarn::test {

class SmallDisk
{
public:
    SmallDisk(const QString &path, const QString &size) : m_path(path)
    {
        QDir().mkpath(path);
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {"-t", "tmpfs", "-o", "size=" + size + ",mode=0700", "tmpfs", path});
        m_mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit &&
                    mount.exitCode() == 0;
    }
    ~SmallDisk()
    {
        if (!m_mounted)
            return;
        QProcess umount;
        umount.start(QStringLiteral("umount"), {"-l", m_path});
        umount.waitForFinished(10000);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    /// Makes the disk read-only from now on.
    bool remountReadOnly()
    {
        QProcess mount;
        mount.start(QStringLiteral("mount"), {"-o", "remount,ro", m_path});
        return mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit &&
               mount.exitCode() == 0;
    }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    bool m_mounted = false;
};

} // namespace tarn::test
