#pragma once
// Shared pieces of the updater: its failure type and UTF-8 path conversions.

#include <filesystem>
#include <stdexcept>
#include <string>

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

} // namespace tarn::updater
