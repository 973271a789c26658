#include "screens/downloads_controller.h"

#include "common/errors.h"
#include "core/download_service.h"
#include "platform/platform.h"
#include "screens/playback.h"
#include "screens/screen_context.h"

#include <QPointer>
#include <exception>

namespace tarn {

DownloadsController::DownloadsController(ScreenContext &context, Playback &playback, QObject *parent)
    : QObject(parent), m_context(context), m_playback(playback)
{
}

// The service goes first: its running flow then ends, as cancelled, while our own state is
// still whole for that flow's last steps.
DownloadsController::~DownloadsController()
{
    m_service.reset();
}

MediaDownloadService *DownloadsController::service()
{
    if (!m_service) {
        m_service = std::make_unique<MediaDownloadService>(m_context.network(), m_context.toolFinder(),
                                                           m_context.tempDir());
        // The temporary folder is this run's working folder, which the next start sweeps when
        // this player has died.
        m_service->setPartialFileRecordFolder(m_context.tempDir());
    }
    return m_service.get();
}

void DownloadsController::update(const std::function<void()> &mutate)
{
    if (!m_context.mounted())
        return;
    // The fields change before the signal, so bindings that re-read on changed() see the whole
    // batch at once.
    mutate();
    Q_EMIT changed();
}

void DownloadsController::downloadCurrentMedia()
{
    m_tasks.start(downloadFlow());
}

QCoro::Task<void> DownloadsController::downloadFlow()
{
    // The media is taken now: the folder dialog may stay open while another one starts playing.
    Platform *platform = m_context.platform();
    if (!m_context.mounted() || m_running || !m_playback.currentIsNetwork() || !platform)
        co_return;
    const MediaEntry media = *m_playback.current();
    QPointer self(this);

    std::optional<QString> folder;
    try {
        folder = co_await platform->pickFolder(QStringLiteral("选择下载保存目录"));
    } catch (...) {
        if (self)
            m_context.showMessage(QStringLiteral("无法打开文件选择器：") +
                                  userFailureText(std::current_exception()));
        co_return;
    }
    // A second request may have started its download while this dialog was open.
    if (!self || !m_context.mounted() || m_running || !folder || folder->isEmpty())
        co_return;

    MediaDownloadService *downloads = service();
    update([&] {
        m_running = true;
        m_progress.reset();
        m_status = QStringLiteral("准备下载...");
        m_title = media.title;
    });

    const ProgressCallback onProgress = [self](std::optional<double> fraction, const QString &status) {
        if (self)
            self->update([&] {
                self->m_progress = fraction;
                self->m_status = status;
            });
    };
    std::optional<DownloadResult> result;
    std::exception_ptr failure;
    try {
        result = co_await downloads->download(onProgress, *folder, media.source, media.title);
    } catch (...) {
        failure = std::current_exception();
    }
    // After disposal the outcome is dropped; messages and updates do nothing once unmounted.
    if (!self)
        co_return;
    if (result) {
        m_context.showMessage(QStringLiteral("下载完成：") + result->path);
    } else {
        try {
            std::rethrow_exception(failure);
        } catch (const DownloadCancelledException &) {
            m_context.showMessage(QStringLiteral("下载已取消"));
        } catch (...) {
            m_context.showMessage(QStringLiteral("下载失败：") + userFailureText(failure));
        }
    }
    update([&] {
        m_running = false;
        m_progress.reset();
        m_status.clear();
        m_title.clear();
    });
}

void DownloadsController::cancel()
{
    // Tests the pointer instead of calling service(), which would build a service just to cancel
    // nothing.
    if (m_service)
        m_service->cancel();
}

void DownloadsController::release()
{
    cancel();
}

} // namespace tarn
