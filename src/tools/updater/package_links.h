#pragma once
// Links inside an extracted package, judged against the folder that becomes the installation.

#include <filesystem>

namespace tarn::updater {

/// Throws UpdaterError unless every link under `root`, resolved on disk through every link it
/// passes, stays inside `root` at each step. Absolute targets and chains of more than 40 links are
/// refused. `root` is the folder that will be renamed into the installation's place, so a target is
/// judged by where it leads from there, not from the folder that holds it now.
void refuseLinksLeaving(const std::filesystem::path &root);

} // namespace tarn::updater
