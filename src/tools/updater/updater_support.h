#pragma once
// Shared pieces of the updater: its failure type, UTF-8 path conversions and the reading of the
// names and link targets that a package carries.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::updater {

/// Any failure of the update; main() prints the message and exits non-zero.
class UpdaterError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::filesystem::path pathFromUtf8(const std::string &text);
std::string utf8FromPath(const std::filesystem::path &path);
/// The path in quotes for messages.
std::string quoted(const std::filesystem::path &path);

/// A package's name or link target split at every separator. Both separators count, so that a name
/// made on Windows is judged the same everywhere.
std::vector<std::string> splitPackagePath(const std::string &text);
/// Whether a package's name or link target starts at a root or a drive ("C:"), which would resolve
/// outside the folder it is unpacked in.
bool isAbsolutePackagePath(const std::string &text);

} // namespace tarn::updater
