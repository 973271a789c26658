#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarn::updater {

/// Starts `program` with `arguments` (UTF-8) in `workingDir`, detached from the updater (own
/// session, no standard streams); returns once it runs. Throws UpdaterError when it cannot be started.
void startDetached(const std::filesystem::path &program, const std::filesystem::path &workingDir,
                   const std::vector<std::string> &arguments = {});

} // namespace tarn::updater
