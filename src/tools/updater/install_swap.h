#pragma once

#include <filesystem>
#include <string>

namespace tarn::updater {

/// A new, empty folder beside `installDir` (same parent, hence the same file system) for extracting
/// the update into.
std::filesystem::path makeStagingFolder(const std::filesystem::path &installDir);

/// The folder inside `staging` that holds `executable`: `staging` itself, or its only sub-folder when
/// the archive wraps everything in one folder. Throws UpdaterError when neither holds it.
std::filesystem::path packageRoot(const std::filesystem::path &staging, const std::string &executable);

/// Puts `newContent` in place of `installDir` by renaming folders, so that the installation is either
/// the old or the new one. The new installation is `newContent` alone: the old folder is removed once
/// the new one is in place. On failure the old installation is back in place and UpdaterError is
/// thrown.
void swapInstallation(const std::filesystem::path &newContent, const std::filesystem::path &installDir);

} // namespace tarn::updater
