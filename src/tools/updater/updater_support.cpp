/*
 * Converts between UTF-8 strings and native paths by way of char8_t strings, so non-ASCII names do
 * not depend on the narrow encoding.
 */
#include "updater_support.h"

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

} // namespace tarn::updater
