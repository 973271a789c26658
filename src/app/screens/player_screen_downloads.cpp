// Downloads, screen side: the header button and the stage menu save the current network media into
// a folder the user picks; the download fields follow it and the task card can cancel it.
#include "screens/player_screen_state.h"

#include "core/download_service.h"
#include "core/errors.h"
#include "platform/platform.h"

#include <QDir>
#include <exception>

namespace tarn {

MediaDownloadService *PlayerScreenState::downloadService()
{
    if (!m_downloadService) {
        m_downloadService = std::make_unique<MediaDownloadService>(
            network(), bundledToolFinder(m_platform ? m_platform->executableDir() : QString()),
            m_platform ? m_platform->tempDir() : QDir::tempPath());
    }
    return m_downloadService.get();
}

QCoro::Task<void> PlayerScreenState::downloadCurrentMedia()
{
    // The media is taken now: the folder dialog may stay open while another one starts playing.
    if (!m_mounted || m_isDownloading || !m_current || !m_current->isNetwork() || !m_platform)
        co_return;
    const MediaEntry media = *m_current;
    QPointer self(this);

    std::optional<QString> folder;
    try {
        folder = co_await m_platform->pickFolder(QStringLiteral("选择下载保存目录"));
    } catch (...) {
        co_return; // a dialog that cannot be shown counts as cancelled
    }
    // A second request may have started its download while this dialog was open.
    if (!self || !m_mounted || m_isDownloading || !folder || folder->isEmpty())
        co_return;

    MediaDownloadService *service = downloadService();
    rebuild([&] {
        m_isDownloading = true;
        m_downloadProgress.reset();
        m_downloadStatus = QStringLiteral("准备下载...");
        m_downloadTitle = media.title;
    });

    const ProgressCallback onProgress = [self](std::optional<double> fraction, const QString &status) {
        if (self)
            self->rebuild([&] {
                self->m_downloadProgress = fraction;
                self->m_downloadStatus = status;
            });
    };
    std::optional<DownloadResult> result;
    std::exception_ptr failure;
    try {
        result = co_await service->download(onProgress, *folder, media.source, media.title);
    } catch (...) {
        failure = std::current_exception();
    }
    // After disposal the outcome is dropped; showMessage and rebuild do nothing once unmounted.
    if (!self)
        co_return;
    if (result) {
        showMessage(QStringLiteral("下载完成：") + result->path);
    } else {
        try {
            std::rethrow_exception(failure);
        } catch (const DownloadCancelledException &) {
            showMessage(QStringLiteral("下载已取消"));
        } catch (...) {
            showMessage(QStringLiteral("下载失败：") + failureText(failure));
        }
    }
    rebuild([&] {
        m_isDownloading = false;
        m_downloadProgress.reset();
        m_downloadStatus.clear();
        m_downloadTitle.clear();
    });
}

void PlayerScreenState::cancelDownload()
{
    if (m_downloadService)
        m_downloadService->cancel();
}

void PlayerScreenState::requestDownloadCurrentMedia()
{
    startTask(downloadCurrentMedia());
}

} // namespace tarn
