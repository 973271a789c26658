#pragma once

#include <chrono>
#include <cstdint>

namespace tarn::updater {

/// Returns once the process `pid` has ended; throws UpdaterError when it still runs after `timeout`.
void waitForProcessExit(std::int64_t pid, std::chrono::milliseconds timeout);

} // namespace tarn::updater
