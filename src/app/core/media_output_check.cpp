/*
 * Probes a finished file with ffmpeg and throws when the duration it reports is absent or wrong.
 */
#include "media_output_check.h"

#include "common/errors.h"
#include "common/ffmpeg_checks.h"
#include "process_runner.h"

namespace tarn {

QCoro::Task<void> verifyMediaOutput(ProcessRunner *runner, QString ffmpeg, QString path,
                                    std::chrono::microseconds expected, bool inputInterrupted, bool orLonger)
{
    const QStringList arguments = ffmpegProbeArguments(path);
    const ProcessResult probe = co_await runner->run(ffmpeg, arguments);
    const auto actual = durationFromProbe(probe.stderrLines);
    // With orLonger an excess passes, but a shortfall beyond what durationMatches accepts still
    // throws; a missing duration throws in both modes.
    if (!actual || (!durationMatches(*actual, expected) && !(orLonger && *actual > expected)))
        throw TarnException(incompleteOutputMessage(actual, expected, inputInterrupted));
}

} // namespace tarn
