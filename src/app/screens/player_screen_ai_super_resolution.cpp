// AI super resolution, screen side: the switch starts the upscaling job, follows it on the task
// card, plays the output in place of the source, and returns to the source when switched off,
// when another source is opened or when the output cannot be played.
#include "screens/player_screen_state.h"

#include "core/ai_super_resolution_service.h"
#include "core/enhancement_settings.h"
#include "core/errors.h"
#include "core/experimental_interpolation_service.h"
#include "core/thumbnail_service.h"
#include "platform/platform.h"

#include <QDir>
#include <exception>

namespace tarn {

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

/// A frame rate read as text; nullopt when there is no text or it is not a number.
std::optional<double> parseFrameRate(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

AiSuperResolutionService *PlayerScreenState::aiSuperResolutionService()
{
    if (!m_aiSuperResolutionService) {
        m_aiSuperResolutionService = std::make_unique<AiSuperResolutionService>(
            bundledToolFinder(m_platform ? m_platform->executableDir() : QString()),
            m_platform ? m_platform->tempDir() : QDir::tempPath());
    }
    return m_aiSuperResolutionService.get();
}

QCoro::Task<void> PlayerScreenState::toggleAiSuperResolution()
{
    if (!m_mounted || m_aiSuperResolutionRunning)
        co_return;
    QPointer self(this);
    if (m_aiSuperResolutionActive) {
        co_await disableAiSuperResolution();
        co_return;
    }
    // One offline job at a time: a running interpolation job is not thrown away by a stray click.
    if (m_experimentalInterpolationRunning) {
        showMessage(QStringLiteral("实验性插帧正在处理，请等待完成或先取消"));
        co_return;
    }
    if (!m_current) {
        showMessage(QStringLiteral("请先打开视频"));
        co_return;
    }
    if (m_duration <= 0us) {
        showMessage(QStringLiteral("直播流或未知时长媒体暂不支持 AI 超分预处理"));
        co_return;
    }
    // Returning from the interpolated file reopens the source, which resets the position and the
    // duration until the engine reports them again; the values noted here stand in meanwhile.
    const microseconds notedDuration = m_duration;
    const microseconds notedPosition = m_position;
    if (m_experimentalInterpolationActive) {
        co_await disableExperimentalInterpolation();
        if (!self || !m_mounted)
            co_return;
        // The source's frame rate reads empty until it has loaded again.
        co_await waitUntilLoaded(10s);
        if (!self || !m_mounted)
            co_return;
    }
    if (m_superResolutionEnabled) {
        co_await applyMpvSettings(standardScalingSettings());
        if (!self || !m_mounted)
            co_return;
        rebuild([&] {
            m_superResolutionEnabled = false;
            m_superResolutionPreset = int(SuperResolutionPreset::lanczos);
        });
    }
    if (!m_current)
        co_return;

    // An empty reading means the estimate is not available yet; the container's rate is the next
    // best, since encoding the frames at a wrong rate would put the picture out of step with the sound.
    std::optional<QString> rateText = getMpvProperty(QStringLiteral("estimated-vf-fps"));
    if (!rateText || rateText->trimmed().isEmpty())
        rateText = getMpvProperty(QStringLiteral("container-fps"));
    const double frameRate = parseFrameRate(rateText).value_or(30.0);

    const MediaEntry entry = *m_current;
    const microseconds duration = m_duration > 0us ? m_duration : notedDuration;
    const microseconds resumePosition = m_position > 0us ? m_position : notedPosition;
    rebuild([&] {
        m_aiSuperResolutionRunning = true;
        m_aiSuperResolutionProgress = 0.0;
        m_aiSuperResolutionStatus = QStringLiteral("正在准备 Real-ESRGAN...");
    });

    AiSuperResolutionService *service = aiSuperResolutionService();
    std::exception_ptr failure;
    try {
        const ProgressCallback onProgress = [self](std::optional<double> fraction, const QString &status) {
            if (!self || !self->m_mounted)
                return;
            self->rebuild([&] {
                self->m_aiSuperResolutionProgress = fraction;
                self->m_aiSuperResolutionStatus = status;
            });
        };
        const AiSuperResolutionResult result =
            co_await service->enhance(duration, onProgress, entry.source, entry.title, frameRate);
        if (!self)
            co_return;
        if (!m_mounted) {
            service->deleteOutput(result.outputPath);
            co_return;
        }
        if (jobSourceStillCurrent(
                entry, result.outputPath, [service](const QString &path) { service->deleteOutput(path); },
                QStringLiteral("AI 超分"))) {
            rebuild([&] {
                m_aiSuperResolutionActive = true;
                m_aiSuperResolutionOutputPath = result.outputPath;
                m_aiSuperResolutionSource = entry;
                m_aiSuperResolutionResumePosition = resumePosition;
                m_aiSuperResolutionRunning = false;
                m_aiSuperResolutionProgress = 1.0;
                m_aiSuperResolutionStatus = QStringLiteral("AI 超分处理完成");
            });
            // Named first: GCC 12 destroys an aggregate temporary inside a co_await expression twice.
            const MediaEntry opened{entry.title + QStringLiteral(" · AI 2x"), result.outputPath,
                                    MediaKind::local};
            co_await openAtPosition(opened, resumePosition);
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !m_mounted)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const AiSuperResolutionCancelledException &) {
            showMessage(QStringLiteral("AI 超分处理已取消"));
        } catch (...) {
            showMessage(QStringLiteral("AI 超分处理失败：") + failureText(failure));
        }
    }
    rebuild([&] {
        m_aiSuperResolutionRunning = false;
        m_aiSuperResolutionProgress.reset();
        m_aiSuperResolutionStatus.clear();
    });
}

QCoro::Task<void> PlayerScreenState::disableAiSuperResolution()
{
    QPointer self(this);
    const std::optional<MediaEntry> source = m_aiSuperResolutionSource;
    const std::optional<QString> output = m_aiSuperResolutionOutputPath;
    const microseconds position = m_position < 1us ? m_aiSuperResolutionResumePosition : m_position;
    rebuild([&] {
        m_aiSuperResolutionActive = false;
        m_aiSuperResolutionOutputPath.reset();
        m_aiSuperResolutionSource.reset();
        m_aiSuperResolutionResumePosition = 0us;
    });
    if (source) {
        co_await openAtPosition(*source, position);
        if (!self)
            co_return;
    }
    aiSuperResolutionService()->deleteOutput(output);
}

QCoro::Task<void> PlayerScreenState::discardAiSuperResolutionOutput()
{
    if (!m_aiSuperResolutionOutputPath)
        co_return;
    const std::optional<QString> output = m_aiSuperResolutionOutputPath;
    rebuild([&] {
        m_aiSuperResolutionActive = false;
        m_aiSuperResolutionOutputPath.reset();
        m_aiSuperResolutionSource.reset();
        m_aiSuperResolutionResumePosition = 0us;
    });
    aiSuperResolutionService()->deleteOutput(output);
}

void PlayerScreenState::releaseOfflineEnhancements()
{
    // The cancelled jobs clean up their own working files when their flows resume; the outputs
    // being played are deleted here. A service never made has neither a job nor an output.
    if (m_aiSuperResolutionService) {
        m_aiSuperResolutionService->cancel();
        m_aiSuperResolutionService->deleteOutput(m_aiSuperResolutionOutputPath);
    }
    if (m_experimentalInterpolationService) {
        m_experimentalInterpolationService->cancel();
        m_experimentalInterpolationService->deleteOutput(m_experimentalInterpolationOutputPath);
    }
    if (m_thumbnailService)
        m_thumbnailService->dispose();
}

void PlayerScreenState::requestToggleAiSuperResolution()
{
    startTask(toggleAiSuperResolution());
}

void PlayerScreenState::requestCancelAiSuperResolution()
{
    if (m_aiSuperResolutionRunning)
        aiSuperResolutionService()->cancel();
}

} // namespace tarn
