#include "screens/offline_job_controller.h"

#include "common/errors.h"
#include "screens/playback.h"
#include "screens/screen_context.h"

#include <QPointer>

namespace tarn {

using namespace std::chrono;

OfflineJobController::OfflineJobController(ScreenContext &context, Playback &playback, OfflineJobKind kind,
                                           QObject *parent)
    : QObject(parent), m_context(context), m_playback(playback), m_kind(std::move(kind))
{
}

// The service goes first: its running flow then ends, as cancelled, while our own state is
// still whole for that flow's last steps.
OfflineJobController::~OfflineJobController()
{
    m_service.reset();
}

OfflineJobService *OfflineJobController::service()
{
    if (!m_service)
        m_service = m_kind.makeService();
    return m_service.get();
}

void OfflineJobController::update(const std::function<void()> &mutate)
{
    if (!m_context.mounted())
        return;
    mutate();
    Q_EMIT changed();
}

void OfflineJobController::toggle()
{
    m_tasks.start(toggleFlow());
}

void OfflineJobController::cancel()
{
    if (m_running)
        service()->cancel();
}

QCoro::Task<void> OfflineJobController::toggleFlow()
{
    if (!m_context.mounted() || m_running)
        co_return;
    QPointer self(this);
    if (m_active) {
        co_await disable();
        co_return;
    }
    // One offline job at a time: a running job is not thrown away by a stray click.
    if (m_hooks.otherJobRunning && m_hooks.otherJobRunning()) {
        m_context.showMessage(m_kind.busyElsewhere);
        co_return;
    }
    if (!m_playback.hasCurrent()) {
        m_context.showMessage(QStringLiteral("请先打开视频"));
        co_return;
    }
    if (m_playback.duration() <= 0us) {
        m_context.showMessage(m_kind.liveUnsupported);
        co_return;
    }
    // Missing data is said before anything else is switched off to make way.
    if (const auto missing = service()->notInstalled()) {
        m_context.showMessage(*missing);
        co_return;
    }
    // Making way may reopen the source, which resets the position and the duration until the
    // engine reports them again; the values noted here stand in meanwhile.
    const microseconds notedDuration = m_playback.duration();
    const microseconds notedPosition = m_playback.position();
    if (m_hooks.beforeStart) {
        const bool ready = co_await m_hooks.beforeStart();
        if (!self || !m_context.mounted() || !ready || !m_playback.hasCurrent())
            co_return;
    }

    // The job is about what plays now, even if something else is opened while it runs.
    const MediaEntry entry = *m_playback.current();
    const microseconds resumePosition = m_playback.position() > 0us ? m_playback.position() : notedPosition;
    const microseconds duration = m_playback.duration() > 0us ? m_playback.duration() : notedDuration;
    update([&] {
        m_running = true;
        m_progress = 0.0;
        m_status = m_kind.preparing;
    });

    OfflineJobService *jobService = service();
    std::exception_ptr failure;
    try {
        const double frameRate = m_hooks.frameRate ? co_await m_hooks.frameRate() : 0.0;
        if (!self)
            co_return;
        if (!m_context.mounted())
            throw StateException(QStringLiteral("The player has been closed"));
        const OfflineJobRequest request{duration, entry.source, entry.title, frameRate};
        const ProgressCallback onProgress = [self](std::optional<double> fraction, const QString &status) {
            if (self)
                self->update([&] {
                    self->m_progress = fraction;
                    self->m_status = status;
                });
        };
        const QString output = co_await jobService->run(request, onProgress);
        if (!self)
            co_return;
        if (!m_context.mounted()) {
            jobService->deleteOutput(output);
            co_return;
        }
        if (m_playback.currentSource() != entry.source) {
            // The user opened something else while the job ran: what plays now is not
            // interrupted, and the output, made for a video no longer shown, is not kept.
            jobService->deleteOutput(output);
            m_context.showMessage(m_kind.name + QStringLiteral("处理已完成，但播放的视频已更换，结果未使用"));
        } else {
            adoptOutput(entry, output, resumePosition);
            // Named first: GCC 12 destroys an aggregate temporary inside a co_await expression twice.
            const MediaEntry opened{entry.title + m_kind.titleSuffix, output, MediaKind::local};
            co_await m_hooks.openAt(opened, resumePosition);
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !m_context.mounted())
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const OfflineJobCancelledException &) {
            m_context.showMessage(m_kind.cancelled);
        } catch (...) {
            m_context.showMessage(failureMessage(m_kind.failed, failure));
        }
    }
    update([&] {
        m_running = false;
        m_progress.reset();
        m_status.clear();
    });
}

void OfflineJobController::adoptOutput(const MediaEntry &source, const QString &outputPath,
                                       microseconds resumePosition)
{
    update([&] {
        m_active = true;
        m_outputPath = outputPath;
        m_source = source;
        m_resumePosition = resumePosition;
        m_running = false;
        m_progress = 1.0;
        m_status = m_kind.finished;
    });
}

void OfflineJobController::forgetOutput()
{
    update([&] {
        m_active = false;
        m_outputPath.reset();
        m_source.reset();
        m_resumePosition = 0us;
    });
}

QCoro::Task<void> OfflineJobController::disable()
{
    QPointer self(this);
    const std::optional<MediaEntry> source = m_source;
    const std::optional<QString> output = m_outputPath;
    const microseconds position = m_playback.position() < 1us ? m_resumePosition : m_playback.position();
    forgetOutput();
    if (source) {
        co_await m_hooks.openAt(*source, position);
        if (!self)
            co_return;
    }
    service()->deleteOutput(output);
}

void OfflineJobController::discardOutput()
{
    if (!m_outputPath)
        return;
    const std::optional<QString> output = m_outputPath;
    forgetOutput();
    service()->deleteOutput(output);
}

void OfflineJobController::outputFailed(const QString &errorText)
{
    m_tasks.start(disable());
    m_context.showMessage(m_kind.unplayable + errorText);
}

void OfflineJobController::release()
{
    // The cancelled job cleans up its own working files when its flow resumes; the output being
    // played is deleted here. A service never made has neither a job nor an output.
    if (m_service) {
        m_service->cancel();
        m_service->deleteOutput(m_outputPath);
    }
}

} // namespace tarn
