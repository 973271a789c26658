// The update flow: check, offer the update, download and verify it, start the updater, end the player.
#include "screens/player_screen_state.h"

#include "core/errors.h"
#include "core/instance_folders.h"
#include "core/version_compare.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QNetworkAccessManager>

namespace tarn {

QNetworkAccessManager *PlayerScreenState::network()
{
    // Made on first use and parented to this object, which therefore deletes it.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

// Builds the service on first use and keeps it until the manifest address changes. Shared
// ownership lets a running flow hold on to it after the member has been reset.
std::shared_ptr<UpdateService> PlayerScreenState::updateServiceShared()
{
    if (!m_updateService) {
        // The lookup captures the platform pointer instead of this, because the service can
        // outlive the screen. The platform must therefore outlive the service.
        Platform *platform = m_platform;
        UpdateService::EnvironmentLookup environment =
            [platform](const QString &name) -> std::optional<QString> {
            return platform ? platform->environmentVariable(name) : processEnvironmentVariable(name);
        };
        m_updateService = std::make_shared<UpdateService>(
            m_updateManifestUrl.value_or(UpdateService::defaultManifestUrl()), network(),
            platform ? platform->tempDir() : QDir::tempPath(),
            platform ? platform->executableDir() : QCoreApplication::applicationDirPath(),
            platform ? platform->processId() : QCoreApplication::applicationPid(), std::move(environment));
    }
    return m_updateService;
}

UpdateService *PlayerScreenState::updateService()
{
    return updateServiceShared().get();
}

void PlayerScreenState::setUpdateManifestUrl(const QUrl &url)
{
    // A change during a check or download is ignored. Otherwise, dropping the service makes the
    // next updateServiceShared call build one with the new address.
    if (m_isCheckingUpdate || m_isUpdating)
        return;
    m_updateManifestUrl = url;
    m_updateService.reset();
}

QCoro::Task<bool> PlayerScreenState::askToInstallUpdate(UpdateInfo info)
{
    QPointer self(this);
    auto *dialog = new UpdateAvailableDialogState(std::move(info), this);
    rebuild([&] { m_updateDialog = dialog; });
    co_await qCoro(dialog, &UpdateAvailableDialogState::finished);
    // The dialog is a child of this object and is destroyed with it, so neither may be touched
    // once self is null.
    if (!self)
        co_return false;
    const bool accepted = dialog->accepted();
    // Deletion waits for the event loop, so m_updateDialog is cleared below before the dialog
    // goes. The answer has already been read.
    dialog->deleteLater();
    rebuild([&] { m_updateDialog = nullptr; });
    // An acceptance no longer counts if the screen was unmounted while the dialog was open.
    co_return accepted &&m_mounted;
}

QCoro::Task<void> PlayerScreenState::checkForUpdates()
{
    // One flow at a time: a second request returns silently while a check or an update runs.
    if (!m_mounted || m_isCheckingUpdate || m_isUpdating)
        co_return;
    QPointer self(this);
    // This local reference keeps the service alive across every wait below, even if the screen is
    // destroyed meanwhile.
    const std::shared_ptr<UpdateService> service = updateServiceShared();
    rebuild([&] {
        m_isCheckingUpdate = true;
        m_updateStatus = QStringLiteral("正在检查更新...");
    });

    std::exception_ptr failure;
    try {
        const std::optional<UpdateInfo> info = co_await service->checkForUpdate();
        if (!self || !m_mounted)
            co_return;
        if (!info) {
            showMessage(QStringLiteral("当前已是最新版本 v") + ownVersion());
        } else if (co_await askToInstallUpdate(*info)) {
            rebuild([&] {
                m_isUpdating = true;
                m_updateProgress = 0.0;
                m_updateStatus = QStringLiteral("正在下载更新...");
            });
            // Progress can arrive after the screen has gone, so the callback holds a guarded
            // pointer and then does nothing. An empty fraction is passed on as it is.
            auto onProgress = [self](std::optional<double> fraction, const QString &status) {
                if (self)
                    self->rebuild([&] {
                        self->m_updateProgress = fraction;
                        self->m_updateStatus = status;
                    });
            };
            const QString package = co_await service->downloadUpdate(*info, onProgress);
            if (self)
                self->rebuild([&] { self->m_updateStatus = QStringLiteral("正在启动更新程序..."); });
            // The hand-over goes ahead even if the screen has gone meanwhile: the package is verified.
            co_await service->installUpdate(package, info->sha256);
            // The updater reads the package from our working folder after we have gone.
            keepProcessWorkFolderAtExit();
            // The updater waits for this process to end; nothing else is saved or asked.
            if (self)
                Q_EMIT self->quitRequested(0);
            else
                QCoreApplication::exit(0);
            // Leaves without the reset at the end, so the update stays marked as running while the
            // process shuts down.
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // Rethrowing sorts the stored failure by type: an unsupported update explains itself with
        // its own text, while anything else gets the general prefix.
        try {
            std::rethrow_exception(failure);
        } catch (const UpdateUnsupportedException &e) {
            showMessage(e.text());
        } catch (...) {
            showMessage(QStringLiteral("检查更新失败：") + failureText(failure));
        }
    }
    // Reached when there was no update, when it was declined and after a failure. Clearing both
    // flags is what allows the next check to start.
    rebuild([&] {
        m_isCheckingUpdate = false;
        m_isUpdating = false;
        m_updateProgress.reset();
        m_updateStatus.clear();
    });
}

void PlayerScreenState::requestCheckForUpdates()
{
    startTask(checkForUpdates());
}

} // namespace tarn
