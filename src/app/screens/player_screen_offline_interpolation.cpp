// Experimental offline interpolation, screen side: the switch writes the current video at the
// interpolation target with ffmpeg, plays the file in place of the source, and returns to the
// source when switched off, when another source is opened or when the file cannot be played.
#include "screens/player_screen_state.h"

#include "core/enhancement_settings.h"
#include "core/errors.h"
#include "core/experimental_interpolation_service.h"
#include "platform/platform.h"

#include <QDir>
#include <exception>

namespace tarn {

using namespace std::chrono;

namespace {

// Runs the offline interpolation job and swaps its output file for the source. A finished job
// records the source entry, the output path and the resume position together, then opens the
// output. Switching off takes those three back, reopens the source and deletes the file, while
// discarding deletes it without reopening anything. The running flag covers the job and the active
// flag covers playback of its output. Without a chosen target the job uses the 60.0 set here.
constexpr double kDefaultOfflineTarget = 60.0;

} // namespace

ExperimentalInterpolationService *PlayerScreenState::experimentalInterpolationService()
{
    // Created on first use and owned by the screen, so the returned pointer is borrowed. Without a
    // platform the tool folder is empty and the system's temporary folder is used.
    if (!m_experimentalInterpolationService) {
        m_experimentalInterpolationService = std::make_unique<ExperimentalInterpolationService>(
            bundledToolFinder(m_platform ? m_platform->executableDir() : QString()),
            m_platform ? m_platform->tempDir() : QDir::tempPath());
    }
    return m_experimentalInterpolationService.get();
}

QCoro::Task<void> PlayerScreenState::toggleExperimentalInterpolation()
{
    if (!m_mounted || m_experimentalInterpolationRunning)
        co_return;
    QPointer self(this);
    // With the output playing, the same request means switching off, so none of the checks for a
    // new job below apply.
    if (m_experimentalInterpolationActive) {
        co_await disableExperimentalInterpolation();
        co_return;
    }
    // One offline job at a time: a running AI job is not thrown away by a stray click.
    if (m_aiSuperResolutionRunning) {
        showMessage(QStringLiteral("AI 超分正在处理，请等待完成或先取消"));
        co_return;
    }
    if (!m_current) {
        showMessage(QStringLiteral("请先打开视频"));
        co_return;
    }
    // The job is handed the duration, so media that reports none, or a negative one, stops here.
    if (m_duration <= 0us) {
        showMessage(QStringLiteral("直播流或未知时长媒体暂不支持实验性插帧预处理"));
        co_return;
    }
    // Returning from the AI output reopens the source, which resets the position and the duration
    // until the engine reports them again; the values noted here stand in meanwhile.
    const microseconds notedDuration = m_duration;
    const microseconds notedPosition = m_position;
    if (m_aiSuperResolutionActive) {
        co_await disableAiSuperResolution();
        // The wait may have ended with the screen destroyed, unmounted or without media; each of
        // these ends the request before the running flag is set.
        if (!self || !m_mounted || !m_current)
            co_return;
    }

    holdControlsVisible();
    // From here until the flag is cleared, a further toggle returns at its first check and a
    // cancel request reaches the service.
    rebuild([&] {
        m_experimentalInterpolationRunning = true;
        m_experimentalInterpolationProgress = 0.0;
        m_experimentalInterpolationStatus = QStringLiteral("正在准备 FFmpeg 插帧任务...");
    });

    ExperimentalInterpolationService *service = experimentalInterpolationService();
    std::exception_ptr failure;
    try {
        // Real-time interpolation goes off before the job starts, and its flag is cleared only
        // once the engine has taken the settings. A refusal ends the job through the shared
        // failure path.
        if (m_interpolationEnabled) {
            const bool off = co_await applyMpvSettings(interpolationOffSettings());
            if (!self)
                co_return;
            if (!off)
                throw StateException(QStringLiteral("无法关闭 MEMC 插帧"));
            rebuild([&] { m_interpolationEnabled = false; });
        }
        if (!m_mounted || !m_current)
            throw StateException(QStringLiteral("The player has been closed"));
        // A copy, because m_current may change while the job runs; the result is later checked
        // against this entry.
        const MediaEntry entry = *m_current;
        // For example, with 90 s noted and the reopened source still reporting 0, the job gets 90
        // s; once the engine reports a value above zero, that one is used.
        const microseconds duration = m_duration > 0us ? m_duration : notedDuration;
        const microseconds resumePosition = m_position > 0us ? m_position : notedPosition;
        const double target = m_interpolationTarget.value_or(kDefaultOfflineTarget);

        // Holds the guarded pointer and tests it on each call, so progress that arrives after the
        // screen has gone or been unmounted is ignored.
        const ProgressCallback onProgress = [self](std::optional<double> fraction, const QString &status) {
            if (!self || !self->m_mounted)
                return;
            self->rebuild([&] {
                self->m_experimentalInterpolationProgress = fraction;
                self->m_experimentalInterpolationStatus = status;
            });
        };
        const InterpolationResult result =
            co_await service->interpolate(duration, onProgress, entry.source, entry.title, target);
        if (!self)
            co_return;
        // No one is left to play the result, and its path has not been recorded yet, so the file
        // is deleted here.
        if (!m_mounted) {
            service->deleteOutput(result.outputPath);
            co_return;
        }
        // The output is recorded and opened only when this returns true. The helper receives the
        // means to delete the file along with its path.
        if (jobSourceStillCurrent(
                entry, result.outputPath, [service](const QString &path) { service->deleteOutput(path); },
                QStringLiteral("实验性插帧"))) {
            // Recorded before the open, so that switching off has a source to return to and a file
            // to delete.
            rebuild([&] {
                m_experimentalInterpolationSource = entry;
                m_experimentalInterpolationResumePosition = resumePosition;
                m_experimentalInterpolationOutputPath = result.outputPath;
                m_experimentalInterpolationActive = true;
                m_experimentalInterpolationRunning = false;
                m_experimentalInterpolationProgress = 1.0;
                m_experimentalInterpolationStatus = QStringLiteral("插帧处理完成");
            });
            // Named first: GCC 12 destroys an aggregate temporary inside a co_await expression twice.
            const MediaEntry opened{entry.title + QStringLiteral(" · 实验插帧"), result.outputPath,
                                    MediaKind::local};
            // Starts at the position taken before the job, even if playback has moved on since.
            co_await openAtPosition(opened, resumePosition);
            if (!self)
                co_return;
            if (m_mounted && m_fpsVisible) {
                co_await refreshFps();
                if (!self)
                    co_return;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !m_mounted)
        co_return;
    if (failure) {
        // Rethrown to tell a cancelled job, which gets a plain notice, from a failure, which gets
        // its reason.
        try {
            std::rethrow_exception(failure);
        } catch (const InterpolationCancelledException &) {
            showMessage(QStringLiteral("实验性插帧处理已取消"));
        } catch (...) {
            showMessage(QStringLiteral("实验性插帧处理失败：") + failureText(failure));
        }
    }
    // Reached after success, failure and a result that was not used, so the finished status and
    // the progress of 1.0 set above are cleared as well.
    rebuild([&] {
        m_experimentalInterpolationRunning = false;
        m_experimentalInterpolationProgress.reset();
        m_experimentalInterpolationStatus.clear();
    });
}

QCoro::Task<void> PlayerScreenState::disableExperimentalInterpolation()
{
    QPointer self(this);
    // Source and path are copied first, because the rebuild below empties the members.
    const std::optional<MediaEntry> source = m_experimentalInterpolationSource;
    const std::optional<QString> output = m_experimentalInterpolationOutputPath;
    // A position under one microsecond means the output has not reported progress, so the noted
    // position is used: 0 with 42 s noted reopens at 42 s, while 50 s reopens at 50 s.
    const microseconds position = m_position < 1us ? m_experimentalInterpolationResumePosition : m_position;
    rebuild([&] {
        m_experimentalInterpolationActive = false;
        m_experimentalInterpolationOutputPath.reset();
        m_experimentalInterpolationSource.reset();
        m_experimentalInterpolationResumePosition = 0us;
    });
    // The source is opened before the file is deleted, so the player is pointed away from the
    // output first.
    if (source) {
        co_await openAtPosition(*source, position);
        if (!self)
            co_return;
    }
    experimentalInterpolationService()->deleteOutput(output);
    if (m_mounted && m_fpsVisible)
        co_await refreshFps();
}

// Forgets the output and deletes its file without reopening the source, unlike
// disableExperimentalInterpolation. Without a recorded path it does nothing.
QCoro::Task<void> PlayerScreenState::discardExperimentalOutput()
{
    if (!m_experimentalInterpolationOutputPath)
        co_return;
    const std::optional<QString> output = m_experimentalInterpolationOutputPath;
    rebuild([&] {
        m_experimentalInterpolationActive = false;
        m_experimentalInterpolationOutputPath.reset();
        m_experimentalInterpolationSource.reset();
        m_experimentalInterpolationResumePosition = 0us;
    });
    experimentalInterpolationService()->deleteOutput(output);
}

void PlayerScreenState::requestToggleExperimentalInterpolation()
{
    startTask(toggleExperimentalInterpolation());
}

void PlayerScreenState::requestCancelExperimentalInterpolation()
{
    // Only asks the service to stop; flags and message are handled in
    // toggleExperimentalInterpolation when the cancellation exception arrives. The check also
    // avoids creating a service just to cancel nothing.
    if (m_experimentalInterpolationRunning)
        experimentalInterpolationService()->cancel();
}

} // namespace tarn
