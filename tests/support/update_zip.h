/*
 * Turns a list of entry descriptions into an archive on disk, passing names, link targets and
 * modes on as they are given. The zipFile, zipFolder and zipLink functions fill a ZipEntry;
 * writeZip then makes one libarchive header per entry, followed by the data of a non-empty file.
 * One success flag runs through the loop, and the result is false as soon as a step it tracks has
 * failed.
 */
#pragma once
// Writes zip archives with libarchive for the update tests, including entries no ordinary zip tool
// would write (absolute names, "..", links leading out).

#include <QByteArray>
#include <QList>
#include <QString>
#include <archive.h>
#include <archive_entry.h>

namespace tarn::test {

struct ZipEntry
{
    enum Kind { File, Folder, Link };
    QByteArray name;
    QByteArray content; ///< file data, or the link target
    Kind kind = File;
    int mode = 0644;
};

inline ZipEntry zipFile(const QByteArray &name, const QByteArray &content, int mode = 0644)
{
    return {name, content, ZipEntry::File, mode};
}
inline ZipEntry zipFolder(const QByteArray &name)
{
    return {name, {}, ZipEntry::Folder, 0755};
}
inline ZipEntry zipLink(const QByteArray &name, const QByteArray &target)
{
    return {name, target, ZipEntry::Link, 0777};
}

/// Writes `entries` in order into a new zip at `path`; `store` leaves the data uncompressed.
inline bool writeZip(const QString &path, const QList<ZipEntry> &entries, bool store = false)
{
    archive *zip = archive_write_new();
    archive_write_set_format_zip(zip);
    if (store)
        archive_write_set_options(zip, "zip:compression=store");
    // When the file cannot be opened there is nothing to finish, so the handle is just freed.
    if (archive_write_open_filename(zip, path.toLocal8Bit().constData()) != ARCHIVE_OK) {
        archive_write_free(zip);
        return false;
    }
    bool ok = true;
    for (const ZipEntry &item : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, item.name.constData());
        archive_entry_set_perm(entry, item.mode);
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (item.kind) {
        case ZipEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, item.content.size());
            break;
        case ZipEntry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ZipEntry::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink_utf8(entry, item.content.constData());
            break;
        }
        // Once a step has failed, the short circuit skips further writes, while the loop still
        // frees each entry it creates.
        ok = ok && archive_write_header(zip, entry) == ARCHIVE_OK;
        if (item.kind == ZipEntry::File && !item.content.isEmpty())
            ok = ok && archive_write_data(zip, item.content.constData(), size_t(item.content.size())) ==
                           la_ssize_t(item.content.size());
        archive_entry_free(entry);
    }
    // The close stands first in the expression so that it runs even after a failure; it finishes
    // the archive, and its own error also turns the result false.
    ok = archive_write_close(zip) == ARCHIVE_OK && ok;
    archive_write_free(zip);
    return ok;
}

} // namespace tarn::test
