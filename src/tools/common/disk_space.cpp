/*
 * Measures the free space of the disk behind a folder and refuses writes that would eat into a
 * margin. Paths are first traced up to a folder that exists, since the system can only be asked
 * about one. DiskSpaceGuard keeps the last answer and subtracts what was reserved since, so
 * reserve() belongs before the write it covers. require() asks the disk afresh and leaves that
 * running count alone; a refusal from either is thrown by fail().
 */
#include "common/disk_space.h"

#include "common/failure_texts.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <limits>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

namespace tarn {

namespace {

// The folder itself when it exists, else its nearest existing parent: a download folder is
// checked before it is made.
QString existingAncestor(const QString &path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(current)) {
        const QString parent = QFileInfo(current).absolutePath();
        // The root is its own parent, which ends the loop when nothing on the way up exists.
        if (parent == current)
            break;
        current = parent;
    }
    return current;
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(std::max<qint64>(0, bytes)) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

std::optional<qint64> freeDiskBytes(const QString &path)
{
    const QString folder = existingAncestor(path);
#ifdef Q_OS_WIN
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(folder).utf16()),
                             &available, nullptr, nullptr))
        return std::nullopt;
    return qint64(std::min<quint64>(available.QuadPart, quint64(std::numeric_limits<qint64>::max())));
#else
    struct statvfs status
    {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &status) != 0)
        return std::nullopt;
    // f_bavail: what an unprivileged writer gets (root's reserve is not ours to take).
    return qint64(status.f_bavail) * qint64(status.f_frsize);
#endif
}

bool onSameDisk(const QString &a, const QString &b)
{
#ifdef Q_OS_WIN
    // The first three characters name the drive, such as "C:/", and "c:/" is the same one.
    return QFileInfo(existingAncestor(a))
               .absoluteFilePath()
               .left(3)
               .compare(QFileInfo(existingAncestor(b)).absoluteFilePath().left(3), Qt::CaseInsensitive) == 0;
#else
    struct stat first
    {
    };
    struct stat second
    {
    };
    return ::stat(QFile::encodeName(existingAncestor(a)).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(existingAncestor(b)).constData(), &second) == 0 &&
           first.st_dev == second.st_dev;
#endif
}

DiskSpaceGuard::DiskSpaceGuard(QString folder, qint64 margin)
    : m_folder(std::move(folder)), m_margin(std::max<qint64>(0, margin))
{
}

void DiskSpaceGuard::reserve(qint64 bytes)
{
    bytes = std::max<qint64>(0, bytes);
    const auto look = [this]() {
        m_lastFree = freeDiskBytes(m_folder);
        // The count restarts because the new answer already includes earlier chunks, provided they
        // were written after being reserved.
        m_sinceLook = 0;
        m_looked = true;
    };
    if (!m_looked || m_sinceLook >= recheckBytes)
        look();
    if (!m_lastFree)
        return; // the system does not tell; the writes themselves report a full disk
    // With 257 MiB at the last look, 0.5 reserved since and 0.75 wanted, 255.75 is below a margin
    // of 256, so the disk is asked again.
    if (*m_lastFree - m_sinceLook - bytes < m_margin && m_sinceLook > 0)
        look(); // the estimate says no: ask the disk before refusing
    if (!m_lastFree)
        return;
    const qint64 available = *m_lastFree - m_sinceLook;
    if (available - bytes < m_margin)
        fail(bytes, available);
    // Counted only once granted: a refused request takes nothing from the estimate.
    m_sinceLook += bytes;
}

void DiskSpaceGuard::require(qint64 total)
{
    const std::optional<qint64> free = freeDiskBytes(m_folder);
    if (free && *free - std::max<qint64>(0, total) < m_margin)
        fail(total, *free);
}

void DiskSpaceGuard::fail(qint64 wanted, qint64 available) const
{
    // Both values go into one arg() call; with chained calls a folder named "a%2" would have its
    // "%2" replaced by the size.
    QString detail =
        QStringLiteral("%1 只剩 %2 可用").arg(QDir::toNativeSeparators(m_folder), megabytes(available));
    if (wanted >= recheckBytes)
        detail += QStringLiteral("，需要 %1").arg(megabytes(wanted));
    if (m_margin > 0)
        detail += QStringLiteral("，并保留 %1").arg(megabytes(m_margin));
    throw DiskSpaceException(QStringLiteral("%1：%2").arg(failureCauseText(FailureCause::DiskFull), detail));
}

} // namespace tarn
