/*
 * Unpacks a zip archive into a folder and throws UpdaterError on entries that are absolute, climb
 * out with "..", are hard links or special files, or link outside. extractArchive reads the
 * entries in order, checks each name with entryComponents and each link with linkStaysInside, and
 * then writes through libarchive under the checked name. The name checks work on text alone, so
 * refuseLinksLeaving looks at the links again on disk once everything is written. A failure leaves
 * the entries written so far in the destination.
 */
#include "safe_extract.h"

#include "updater_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <cctype>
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

// Empty pieces are kept and left to the callers to skip: "a\b//c" gives a, b, an empty piece and
// c.
std::vector<std::string> splitPath(const std::string &text)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : text) {
        // Both separators count, so a name made on Windows is judged the same everywhere.
        if (c == '/' || c == '\\') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    return pieces;
}

bool isAbsoluteName(const std::string &name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return true;
    // A drive prefix counts even without a separator after it, as in "C:x". The cast is needed
    // because isalpha is undefined for negative char values.
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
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

void copyData(archive *reader, archive *writer, const std::string &name)
{
    for (;;) {
        const void *buffer = nullptr;
        size_t size = 0;
        // Blocks carry their own offset, so gaps in sparse files are kept. The buffer belongs to
        // the reader and is valid only until the next read.
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader, &buffer, &size, &offset);
        if (result == ARCHIVE_EOF)
            return;
        // A warning here is a damaged entry (a bad checksum, for instance): refuse it.
        if (result != ARCHIVE_OK)
            throw UpdaterError(archiveError(reader, "cannot read \"" + name + "\" from the archive"));
        if (archive_write_data_block(writer, buffer, size, offset) != ARCHIVE_OK)
            throw UpdaterError(archiveError(writer, "cannot write \"" + name + "\""));
    }
}

// Links are judged again on disk, where a chain of them resolves differently than each name alone
// ("d/x -> .." then "a -> d/x/.." leaves the folder although neither name climbs out of it).
void refuseLinksLeaving(const std::filesystem::path &root)
{
    // Both sides of the comparison must be canonical; otherwise a link in the path leading to
    // `root` would make inner targets look foreign.
    const std::filesystem::path base = std::filesystem::canonical(root);
    // The iterator does not follow folder links by default, so a link is examined itself but not
    // entered.
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it);
         ++it) {
        if (!it->is_symlink())
            continue;
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(it->path(), error);
        const std::filesystem::path relative = resolved.lexically_relative(base);
        // With base /opt/app, a target of /opt/other becomes "../other" and is refused, while
        // /opt/app/lib becomes "lib" and passes. The relative path is empty when there is no
        // common root, such as on another drive.
        if (error || relative.empty() || *relative.begin() == "..")
            throw UpdaterError("archive entry \"" + utf8FromPath(it->path().lexically_relative(root)) +
                               "\" links outside the installation folder");
    }
}

} // namespace

// Gives the cleaned parts of an entry name: "./bin//app" becomes bin and app, and "./" becomes an
// empty list. Any ".." is refused, even in "a/../b", which would stay inside.
std::vector<std::string> entryComponents(const std::string &name)
{
    if (isAbsoluteName(name))
        throw UpdaterError("archive entry \"" + name + "\" has an absolute path");
    std::vector<std::string> components;
    for (const std::string &piece : splitPath(name)) {
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..")
            throw UpdaterError("archive entry \"" + name + "\" leads out of the installation folder");
#ifdef _WIN32
        // On Windows a colon can name a drive or an alternate data stream instead of a plain file.
        if (piece.find(':') != std::string::npos)
            throw UpdaterError("archive entry \"" + name + "\" is not a plain file name");
#endif
        components.push_back(piece);
    }
    return components;
}

bool linkStaysInside(const std::vector<std::string> &entry, const std::string &target)
{
    if (target.empty() || isAbsoluteName(target))
        return false;
    // Resolve the target from the link's own folder, by name only.
    std::vector<std::string> resolved(entry.begin(), entry.end());
    // The last component is the link's own name, and targets count from the folder that holds it.
    // The guard matters because pop_back on an empty vector is undefined.
    if (!resolved.empty())
        resolved.pop_back();
    for (const std::string &piece : splitPath(target)) {
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            // For the entry lib/a/link, the target "../../x" empties the list and then adds x, so
            // it passes; one more ".." finds the list empty and fails. Climbing above the top is
            // refused even if later pieces would come back in.
            if (resolved.empty())
                return false;
            resolved.pop_back();
        } else {
            resolved.push_back(piece);
        }
    }
    return true;
}

// `destination` must exist, and it must be absolute because it is used again after the working
// folder has changed to it.
void extractArchive(const std::filesystem::path &archivePath, const std::filesystem::path &destination)
{
    Reader reader(archive_read_new());
    Writer writer(archive_write_disk_new());
    if (!reader || !writer)
        throw UpdaterError("out of memory");
    // Zip is the only format enabled, so other archive types fail to open or read.
    archive_read_support_format_zip(reader.get());
    // No permissions or owners from the archive (no set-user-id bits); libarchive itself also refuses
    // absolute names, ".." and writing through a link, in addition to the checks below.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
#ifdef _WIN32
    const int opened = archive_read_open_filename_w(reader.get(), archivePath.c_str(), 64 * 1024);
#else
    const int opened = archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024);
#endif
    if (opened != ARCHIVE_OK)
        throw UpdaterError(archiveError(reader.get(), "cannot open the archive " + quoted(archivePath)));

    // Entered only after the archive is open, so a relative archive path still refers to the
    // caller's folder.
    const WorkingFolder inDestination(destination);
    int entries = 0;
    for (;;) {
        archive_entry *entry = nullptr;
        const int result = archive_read_next_header(reader.get(), &entry);
        if (result == ARCHIVE_EOF)
            break;
        // Warnings count as failures here too, not just fatal errors.
        if (result != ARCHIVE_OK)
            throw UpdaterError(archiveError(reader.get(), "cannot read the archive " + quoted(archivePath)));
        ++entries;

        const std::string name = entryName(entry);
        const std::vector<std::string> components = entryComponents(name);
        // Both the narrow and the wide form are asked for, as a link name may be available in only
        // one of them.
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
        // Names such as "./" leave no components, which is accepted only for a folder, since the
        // destination already exists.
        if (components.empty()) {
            if (type == AE_IFDIR)
                continue; // the folder itself
            throw UpdaterError("archive entry \"" + name + "\" has no name");
        }

        // Write under the checked name, never the raw one.
        archive_entry_update_pathname_utf8(entry, joined(components).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            throw UpdaterError(archiveError(writer.get(), "cannot extract \"" + name + "\""));
        if (type == AE_IFREG)
            copyData(reader.get(), writer.get(), name);
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            throw UpdaterError(archiveError(writer.get(), "cannot finish \"" + name + "\""));
    }
    // An archive without entries would otherwise pass as a successful extraction.
    if (entries == 0)
        throw UpdaterError("the archive " + quoted(archivePath) + " is empty");
    // Closing explicitly lets a failure in the writer's deferred work be reported; the deleter
    // ignores the result.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw UpdaterError(archiveError(writer.get(), "cannot finish extracting"));
    refuseLinksLeaving(destination);
}

} // namespace tarn::updater
