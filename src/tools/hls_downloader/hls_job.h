#pragma once
// One download: playlist, variant choice, segments into a job folder, merge with ffmpeg, and the
// merged file moved into the save folder.

#include "hls_options.h"

#include <QCoroTask>

namespace tarn::hls {

/// Prints progress lines on standard output; throws std::exception with the reason on failure.
/// Leaves nothing behind in the save folder when it fails.
QCoro::Task<void> runJob(Options options);

} // namespace tarn::hls
