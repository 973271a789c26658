/*
 * Converts between UTF-8 strings and native paths, and takes package names apart by the same rules
 * on every platform, as plain text without touching the disk.
 */
#include "updater_support.h"

#include <cctype>

namespace tarn::updater {

std::filesystem::path pathFromUtf8(const std::string &text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string quoted(const std::filesystem::path &path)
{
    return "\"" + utf8FromPath(path) + "\"";
}

// Empty pieces are kept for the caller to drop: "a//b/" gives "a", "", "b", "".
std::vector<std::string> splitPackagePath(const std::string &text)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : text) {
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

// A drive prefix counts even without a slash, so "C:x" is absolute here.
bool isAbsolutePackagePath(const std::string &text)
{
    if (!text.empty() && (text[0] == '/' || text[0] == '\\'))
        return true;
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

} // namespace tarn::updater
