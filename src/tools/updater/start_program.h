#pragma once

#include <filesystem>

namespace tarn::updater {

/// Starts `program` with no arguments in `workingDir`, detached from the updater (own session, no
/// standard streams); returns once it runs. Throws UpdaterError when it cannot be started.
void startDetached(const std::filesystem::path &program, const std::filesystem::path &workingDir);

} // namespace tarn::updater
