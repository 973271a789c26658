#pragma once
// SHA-256 of a file, so that the updater checks the package itself right before installing it.

#include <filesystem>
#include <string>

namespace tarn::updater {

/// The file's SHA-256 digest as 64 lower-case hexadecimal digits. Throws UpdaterError when the
/// file cannot be read.
std::string sha256OfFile(const std::filesystem::path &file);

} // namespace tarn::updater
