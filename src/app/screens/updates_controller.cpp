/*
 * Runs one update attempt as a single coroutine: check() hands checkFlow() to the task group, and
 * the flow asks the service, waits for the dialog's answer, downloads, starts the updater and
 * requests the end of the application. What the view sees changes through update(), which does
 * nothing once the screen is unmounted. The controller can disappear during any wait, so the flow
 * holds the service by shared pointer and checks a QPointer to itself before touching members
 * again.
 */
#include "screens/updates_controller.h"

#include "common/errors.h"
#include "core/file_associations.h"
#include "core/instance_folders.h"
#include "core/version_compare.h"
#include "platform/platform.h"
#include "screens/screen_context.h"

#include <QCoreApplication>
#include <QCoroSignal>

namespace tarn {

UpdatesController::UpdatesController(ScreenContext &context, QObject *parent)
    : QObject(parent), m_context(context)
{
}

UpdatesController::~UpdatesController() = default;

void UpdatesController::update(const std::function<void()> &mutate)
{
    if (!m_context.mounted())
        return;
    // Fields changed in one call are announced by one signal, so the view never sees half of a
    // step.
    mutate();
    Q_EMIT changed();
}

std::shared_ptr<UpdateService> UpdatesController::sharedService()
{
    // Built on first use, so a manifest address set before then is taken into account. Without a
    // platform object, the process's own values stand in.
    if (!m_service) {
        Platform *platform = m_context.platform();
        UpdateService::EnvironmentLookup environment =
            [platform](const QString &name) -> std::optional<QString> {
            return platform ? platform->environmentVariable(name) : processEnvironmentVariable(name);
        };
        m_service = std::make_shared<UpdateService>(
            m_manifestUrl.value_or(UpdateService::defaultManifestUrl()), m_context.network(),
            m_context.tempDir(),
            platform ? platform->executableDir() : QCoreApplication::applicationDirPath(),
            platform ? platform->processId() : QCoreApplication::applicationPid(), std::move(environment));
    }
    return m_service;
}

UpdateService *UpdatesController::service()
{
    // The controller's reference keeps this pointer valid until setManifestUrl() drops it.
    return sharedService().get();
}

void UpdatesController::setManifestUrl(const QUrl &url)
{
    if (m_checking || m_updating)
        return;
    m_manifestUrl = url;
    // The next sharedService() call builds a service for the new address.
    m_service.reset();
}

QCoro::Task<bool> UpdatesController::askToInstall(UpdateInfo info)
{
    QPointer self(this);
    auto *dialog = new UpdateAvailableDialogState(std::move(info), this);
    update([&] { m_dialog = dialog; });
    co_await qCoro(dialog, &UpdateAvailableDialogState::finished);
    // The dialog is a child of the controller, so once the controller has gone the dialog has too,
    // and neither may be touched.
    if (!self)
        co_return false;
    const bool accepted = dialog->accepted();
    // The coroutine may resume from within the dialog's own signal, so deletion waits for the
    // event loop.
    dialog->deleteLater();
    update([&] { m_dialog = nullptr; });
    co_return accepted &&m_context.mounted();
}

void UpdatesController::check()
{
    m_tasks.start(checkFlow());
}

QCoro::Task<void> UpdatesController::checkFlow()
{
    // The flag is set before the first wait, so a second call during a running flow ends here.
    if (!m_context.mounted() || m_checking || m_updating)
        co_return;
    QPointer self(this);
    const std::shared_ptr<UpdateService> service = sharedService();
    update([&] {
        m_checking = true;
        m_status = QStringLiteral("正在检查更新...");
    });

    std::exception_ptr failure;
    try {
        const std::optional<UpdateInfo> info = co_await service->checkForUpdate();
        if (!self || !m_context.mounted())
            co_return;
        if (!info) {
            m_context.showMessage(QStringLiteral("当前已是最新版本 v") + ownVersion());
        } else if (co_await askToInstall(*info)) {
            // The checking flag stays set during the download; both flags are cleared together at
            // the end.
            update([&] {
                m_updating = true;
                m_progress = 0.0;
                m_status = QStringLiteral("正在下载更新...");
            });
            // Holds a QPointer because progress can still arrive after the controller has gone.
            auto onProgress = [self](std::optional<double> fraction, const QString &status) {
                if (self)
                    self->update([&] {
                        self->m_progress = fraction;
                        self->m_status = status;
                    });
            };
            const QString package = co_await service->downloadUpdate(*info, onProgress);
            if (self)
                self->update([&] { self->m_status = QStringLiteral("正在启动更新程序..."); });
            // The hand-over goes ahead even if the screen has gone meanwhile: the package is verified.
            co_await service->installUpdate(package, info->sha256);
            // The updater reads the package from our working folder after we have gone.
            keepProcessWorkFolderAtExit();
            // The updater waits for this process to end; nothing else is saved or asked.
            if (self)
                Q_EMIT self->quitRequested(0);
            else
                QCoreApplication::exit(0);
            co_return;
        }
    } catch (...) {
        // Handled after the block, so that one check of the controller's life covers success and
        // failure alike.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const UpdateUnsupportedException &e) {
            m_context.showMessage(e.text());
        } catch (...) {
            m_context.showMessage(QStringLiteral("检查更新失败：") + userFailureText(failure));
        }
    }
    // Reached when there is no update, when it is declined and after a failure. The path that
    // starts the updater returns earlier with the flags still set, so no new check begins while
    // the application is ending.
    update([&] {
        m_checking = false;
        m_updating = false;
        m_progress.reset();
        m_status.clear();
    });
}

} // namespace tarn
