#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarn::updater {

/// The components of an archive entry's name relative to the extraction folder ("./" and empty
/// pieces dropped). Throws UpdaterError for absolute names, drive prefixes and ".." pieces.
std::vector<std::string> entryComponents(const std::string &name);

/// Whether a link stored at `entry` (components as above) pointing at `target` stays inside the
/// extraction folder.
bool linkStaysInside(const std::vector<std::string> &entry, const std::string &target);

/// Extracts the zip `archive` into the empty folder `destination`. Refuses (with UpdaterError) any
/// entry that would land outside it: absolute names, ".." pieces, links that point outside, writing
/// through a link, and entries other than files, folders and links.
void extractArchive(const std::filesystem::path &archive, const std::filesystem::path &destination);

} // namespace tarn::updater
