/*
 * Stops an update early, by exception, when the target disk lacks room for it plus a fixed margin.
 */
#include "disk_space.h"

#include "updater_support.h"

#include <cstdio>
#include <string>

namespace tarn::updater {

namespace {

std::string megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1048576.0);
    return text;
}

} // namespace

void requireFreeSpace(const std::filesystem::path &folder, std::uint64_t bytes)
{
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (error)
        throw UpdaterError("cannot read the free space of " + quoted(folder) + ": " + error.message());
    const std::uint64_t available = space.available;
    // The first test must come first: the numbers are unsigned, so the subtraction would wrap.
    // With 100 MiB available, 50 MiB is refused because the remaining 50 is below the 64 MiB
    // margin.
    if (bytes > available || available - bytes < freeSpaceMargin)
        throw UpdaterError("磁盘空间不足：安装更新需要 " + megabytes(bytes) + "（另留 " +
                           megabytes(freeSpaceMargin) + " 余量），安装目录所在的磁盘只有 " +
                           megabytes(available) + " 可用");
}

} // namespace tarn::updater
