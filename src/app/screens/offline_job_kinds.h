#pragma once
// The two offline jobs the screen offers: their texts and services.

#include "screens/offline_job_controller.h"

namespace tarn {

class ScreenContext;

/// AI 2x upscaling of the source.
OfflineJobKind aiSuperResolutionJob(ScreenContext &context);
/// Experimental motion-compensated interpolation of the source to the interpolation target.
OfflineJobKind experimentalInterpolationJob(ScreenContext &context);

} // namespace tarn
