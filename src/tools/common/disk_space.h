#pragma once
// Free space of the disk a job writes to. Every writer of large data (downloads, update packages,
// HLS segments) goes through DiskSpaceGuard, so that no job fills the user's disk to the last byte:
// it keeps a margin free and stops with "磁盘空间不足" before reaching it.

#include "errors.h"

#include <QString>
#include <optional>

namespace tarn {

/// The disk is (nearly) full for what the job wants to write.
class DiskSpaceException : public TarnException
{
public:
    using TarnException::TarnException;
};

/// Bytes this user may still write on the disk that holds `path` (or its nearest existing parent
/// folder); nullopt when the system does not tell.
std::optional<qint64> freeDiskBytes(const QString &path);

/// Whether two existing paths lie on the same file system (a rename between them moves no data).
bool onSameDisk(const QString &a, const QString &b);

/// Keeps the writes of one job into one folder within the free space of its disk, less a margin.
class DiskSpaceGuard
{
public:
    static constexpr qint64 defaultMargin = qint64(256) << 20;
    /// How many bytes may be written between two looks at the disk.
    static constexpr qint64 recheckBytes = qint64(1) << 20;

    explicit DiskSpaceGuard(QString folder, qint64 margin = defaultMargin);

    /// Throws DiskSpaceException unless `bytes` more can be written with the margin left free.
    /// Cheap enough to call before every chunk: the disk is asked again only every recheckBytes
    /// or when the last answer leaves no room.
    void reserve(qint64 bytes);
    /// Throws DiskSpaceException unless a file of `total` bytes fits with the margin left free,
    /// for a size known before writing starts (the writes still reserve their chunks).
    void require(qint64 total);

    const QString &folder() const { return m_folder; }
    qint64 margin() const { return m_margin; }

private:
    [[noreturn]] void fail(qint64 wanted, qint64 available) const;

    QString m_folder;
    qint64 m_margin;
    std::optional<qint64> m_lastFree; // at the last look
    qint64 m_sinceLook = 0;           // reserved since then
    bool m_looked = false;
};

} // namespace tarn
