#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::updater {

/// No package of this player comes near these; anything beyond them is refused before extraction.
constexpr std::uint64_t maxArchiveEntries = 100000;
constexpr std::uint64_t maxExtractedBytes = std::uint64_t(8) << 30;

/// The components of an archive entry's name relative to the extraction folder ("./" and empty
/// pieces dropped). Throws UpdaterError for absolute names, drive prefixes and ".." pieces.
std::vector<std::string> entryComponents(const std::string &name);

/// Whether a link stored at `entry` (components as above) pointing at `target` stays inside the
/// extraction folder, judged by name alone.
bool linkStaysInside(const std::vector<std::string> &entry, const std::string &target);

struct ArchiveTotals
{
    std::uint64_t entries = 0;
    std::uint64_t bytesOnDisk = 0; ///< the declared sizes in whole blocks, one more per entry
};

/// Reads every entry's header and checks it as extractArchive does, writing nothing. Throws
/// UpdaterError for an unusable archive, too many entries or more than maxExtractedBytes of content.
ArchiveTotals measureArchive(const std::filesystem::path &archive);

/// Extracts the zip `archive` into the empty folder `destination`. Refuses (with UpdaterError) a
/// package larger than the free space of the destination's disk, any entry that would land outside
/// the folder (absolute names, ".." pieces, links that point outside by name, writing through a
/// link), entries other than files, folders and links, and an entry holding more than it states.
/// Links are judged on disk, against the folder that becomes the installation, by
/// refuseLinksLeaving.
void extractArchive(const std::filesystem::path &archive, const std::filesystem::path &destination);

} // namespace tarn::updater
