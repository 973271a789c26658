#include "safe_extract.h"

#include "disk_space.h"
#include "updater_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <cctype>
#include <cstdint>
#include <memory>

namespace tarn::updater {

namespace {

struct ReaderDeleter
{
    // libarchive has separate free functions for readers and for writers, hence one deleter type
    // for each.
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriterDeleter
{
    void operator()(archive *a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

constexpr std::uint64_t diskBlock = 4096;

// What an entry takes on disk at least: whole blocks for its data and one for its name.
std::uint64_t blocksFor(std::uint64_t size)
{
    return (size + diskBlock - 1) / diskBlock * diskBlock + diskBlock;
}

std::string archiveError(archive *a, const std::string &what)
{
    // The library gives null when it has no error text; building a string from null would be
    // undefined.
    const char *text = archive_error_string(a);
    return what + (text ? ": " + std::string(text) : std::string());
}

// The entry's name as stored, preferring the UTF-8 form.
std::string entryName(archive_entry *entry)
{
    if (const char *name = archive_entry_pathname_utf8(entry))
        return name;
    if (const char *name = archive_entry_pathname(entry))
        return name;
    return {};
}

std::string joined(const std::vector<std::string> &components)
{
    std::string text;
    for (const std::string &piece : components) {
        if (!text.empty())
            text += '/';
        text += piece;
    }
    return text;
}

/// Changes into a folder for the life of the object; libarchive's safety checks work on relative names.
class WorkingFolder
{
public:
    // The working folder belongs to the whole process, so relative paths used by other threads
    // change meaning while this object lives.
    explicit WorkingFolder(const std::filesystem::path &folder) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder()
    {
        // The error is dropped because a destructor may run while an exception is unwinding, where
        // a second one would end the program.
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
    }
    // A copy would restore the previous folder a second time, at the wrong moment.
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

private:
    std::filesystem::path m_previous;
};

void copyData(archive *reader, archive *writer, const std::string &name, std::uint64_t declared)
{
    for (;;) {
        const void *buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader, &buffer, &size, &offset);
        if (result == ARCHIVE_EOF)
            return;
        // A warning here is a damaged entry (a bad checksum, for instance): refuse it.
        if (result != ARCHIVE_OK)
            throw UpdaterError(archiveError(reader, "cannot read \"" + name + "\" from the archive"));
        // The free space was checked against the declared sizes: no entry may grow past its own.
        if (offset < 0 || std::uint64_t(offset) > declared || size > declared - std::uint64_t(offset))
            throw UpdaterError("archive entry \"" + name + "\" holds more than the size it states");
        if (archive_write_data_block(writer, buffer, size, offset) != ARCHIVE_OK)
            throw UpdaterError(archiveError(writer, "cannot write \"" + name + "\""));
    }
}

Reader openArchive(const std::filesystem::path &archivePath)
{
    Reader reader(archive_read_new());
    if (!reader)
        throw UpdaterError("out of memory");
    // The seekable reader takes names and sizes from the central directory, where every entry
    // states its size (a streamed entry may state it only after its data).
    archive_read_support_format_zip_seekable(reader.get());
#ifdef _WIN32
    const int opened = archive_read_open_filename_w(reader.get(), archivePath.c_str(), 64 * 1024);
#else
    const int opened = archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024);
#endif
    if (opened != ARCHIVE_OK)
        throw UpdaterError(archiveError(reader.get(), "cannot open the archive " + quoted(archivePath)));
    return reader;
}

std::uint64_t declaredSize(archive_entry *entry, const std::string &name)
{
    if (!archive_entry_size_is_set(entry))
        throw UpdaterError("archive entry \"" + name + "\" does not state its size");
    const la_int64_t size = archive_entry_size(entry);
    if (size < 0 || std::uint64_t(size) > maxExtractedBytes)
        throw UpdaterError("更新包中的“" + name + "”超过 " + std::to_string(maxExtractedBytes >> 30) +
                           " GiB");
    return std::uint64_t(size);
}

// The entry's checked components, empty for the top folder itself. Throws for every entry this
// updater does not install.
std::vector<std::string> checkedEntry(archive_entry *entry, const std::string &name)
{
    const std::vector<std::string> components = entryComponents(name);
    if (archive_entry_hardlink(entry) || archive_entry_hardlink_w(entry))
        throw UpdaterError("archive entry \"" + name + "\" is a hard link");
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
        const char *target = archive_entry_symlink_utf8(entry);
        if (!target)
            target = archive_entry_symlink(entry);
        if (!target || !linkStaysInside(components, target))
            throw UpdaterError("archive entry \"" + name + "\" links outside the installation folder");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
        throw UpdaterError("archive entry \"" + name + "\" is not a file, folder or link");
    }
    if (components.empty() && type != AE_IFDIR)
        throw UpdaterError("archive entry \"" + name + "\" has no name");
    return components;
}

/// The archive's next entry; null at its end.
archive_entry *nextEntry(archive *reader, const std::filesystem::path &archivePath)
{
    archive_entry *entry = nullptr;
    const int result = archive_read_next_header(reader, &entry);
    if (result == ARCHIVE_EOF)
        return nullptr;
    if (result != ARCHIVE_OK)
        throw UpdaterError(archiveError(reader, "cannot read the archive " + quoted(archivePath)));
    return entry;
}

} // namespace

std::vector<std::string> entryComponents(const std::string &name)
{
    if (isAbsolutePackagePath(name))
        throw UpdaterError("archive entry \"" + name + "\" has an absolute path");
    std::vector<std::string> components;
    for (const std::string &piece : splitPackagePath(name)) {
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..")
            throw UpdaterError("archive entry \"" + name + "\" leads out of the installation folder");
#ifdef _WIN32
        if (piece.find(':') != std::string::npos)
            throw UpdaterError("archive entry \"" + name + "\" is not a plain file name");
#endif
        components.push_back(piece);
    }
    return components;
}

bool linkStaysInside(const std::vector<std::string> &entry, const std::string &target)
{
    if (target.empty() || isAbsolutePackagePath(target))
        return false;
    // Resolve the target from the link's own folder, by name only.
    std::vector<std::string> resolved(entry.begin(), entry.end());
    if (!resolved.empty())
        resolved.pop_back();
    for (const std::string &piece : splitPackagePath(target)) {
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (resolved.empty())
                return false;
            resolved.pop_back();
        } else {
            resolved.push_back(piece);
        }
    }
    return true;
}

void extractArchive(const std::filesystem::path &archivePath, const std::filesystem::path &destination)
{
    // First the declared sizes, so that a package the disk cannot hold is refused before anything
    // is written; then the entries, each held to the size it declared.
    const ArchiveTotals totals = measureArchive(archivePath);
    requireFreeSpace(destination, totals.bytesOnDisk);

    Reader reader = openArchive(archivePath);
    Writer writer(archive_write_disk_new());
    if (!writer)
        throw UpdaterError("out of memory");
    // No permissions or owners from the archive (no set-user-id bits); libarchive itself also refuses
    // absolute names, ".." and writing through a link, in addition to the checks below.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

    const WorkingFolder inDestination(destination);
    std::uint64_t entries = 0;
    std::uint64_t used = 0;
    for (;;) {
        archive_entry *entry = nextEntry(reader.get(), archivePath);
        if (!entry)
            break;
        // The archive is read a second time: it must be the one that was measured.
        if (++entries > totals.entries)
            throw UpdaterError("the archive " + quoted(archivePath) + " changed while it was installed");

        const std::string name = entryName(entry);
        const std::vector<std::string> components = checkedEntry(entry, name);
        if (components.empty())
            continue; // the folder itself

        // Write under the checked name, never the raw one.
        archive_entry_update_pathname_utf8(entry, joined(components).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            throw UpdaterError(archiveError(writer.get(), "cannot extract \"" + name + "\""));
        if (archive_entry_filetype(entry) == AE_IFREG) {
            const std::uint64_t size = declaredSize(entry, name);
            used += blocksFor(size);
            if (used > totals.bytesOnDisk)
                throw UpdaterError("the archive " + quoted(archivePath) + " changed while it was installed");
            copyData(reader.get(), writer.get(), name, size);
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            throw UpdaterError(archiveError(writer.get(), "cannot finish \"" + name + "\""));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw UpdaterError(archiveError(writer.get(), "cannot finish extracting"));
}

ArchiveTotals measureArchive(const std::filesystem::path &archivePath)
{
    Reader reader = openArchive(archivePath);
    ArchiveTotals totals;
    std::uint64_t contentBytes = 0;
    for (;;) {
        archive_entry *entry = nextEntry(reader.get(), archivePath);
        if (!entry)
            break;
        if (++totals.entries > maxArchiveEntries)
            throw UpdaterError("更新包的条目超过 " + std::to_string(maxArchiveEntries) + " 个");
        const std::string name = entryName(entry);
        checkedEntry(entry, name);
        const std::uint64_t size = archive_entry_filetype(entry) == AE_IFREG ? declaredSize(entry, name) : 0;
        // Each size is below the cap, so neither sum can wrap before the cap check.
        contentBytes += size;
        if (contentBytes > maxExtractedBytes)
            throw UpdaterError("更新包解压后超过 " + std::to_string(maxExtractedBytes >> 30) + " GiB");
        // Every entry takes at least a block of its own; files take whole blocks.
        totals.bytesOnDisk += blocksFor(size);
    }
    if (totals.entries == 0)
        throw UpdaterError("the archive " + quoted(archivePath) + " is empty");
    return totals;
}

} // namespace tarn::updater
