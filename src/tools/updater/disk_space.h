#pragma once
// The room an update needs on the installation's disk.

#include <cstdint>
#include <filesystem>

namespace tarn::updater {

/// Kept free on top of what the update takes, so that installing never fills the disk to zero
/// (the old installation stays beside the new one until the swap).
constexpr std::uint64_t freeSpaceMargin = std::uint64_t(64) << 20;

/// Throws UpdaterError ("磁盘空间不足：...") unless the disk that holds `folder` has `bytes` and the
/// margin free for this user.
void requireFreeSpace(const std::filesystem::path &folder, std::uint64_t bytes);

} // namespace tarn::updater
