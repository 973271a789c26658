// The file association settings: load the registered types, let the user choose, write them.
#include "screens/player_screen_state.h"

#include "core/errors.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QCoroSignal>

namespace tarn {

std::shared_ptr<FileAssociationService> PlayerScreenState::fileAssociationServiceShared()
{
    if (!m_fileAssociationService) {
        // The lookup captures this local pointer instead of the screen, so it stays usable when
        // the service outlives the screen. The platform itself must outlive the service.
        Platform *platform = m_platform;
        EnvironmentLookup environment = [platform](const QString &name) -> std::optional<QString> {
            return platform ? platform->environmentVariable(name) : processEnvironmentVariable(name);
        };
        m_fileAssociationService = createFileAssociationService(
            std::move(environment),
            platform ? platform->executablePath() : QCoreApplication::applicationFilePath());
    }
    return m_fileAssociationService;
}

FileAssociationService *PlayerScreenState::fileAssociationService()
{
    return fileAssociationServiceShared().get();
}

QCoro::Task<void> PlayerScreenState::showFileAssociationSettings()
{
    // A second request while the dialog is open or a write runs would race the first one's writes.
    if (!m_mounted || m_fileAssociationFlowRunning)
        co_return;
    QPointer self(this);
    // This share keeps the service alive across the waits below, even if the screen is destroyed
    // meanwhile.
    const std::shared_ptr<FileAssociationService> service = fileAssociationServiceShared();
    // Set before the first suspension, so a request arriving while the extensions load is turned
    // away too.
    m_fileAssociationFlowRunning = true;
    try {
        const QSet<QString> associated = co_await service->loadAssociatedExtensions();
        if (!self || !m_mounted) {
            if (self)
                m_fileAssociationFlowRunning = false;
            co_return;
        }
        // The dialog is a child of the screen and dies with it, which is why self is checked
        // before its result is read.
        auto *dialog = new FileAssociationDialogState(associated, this);
        rebuild([&] { m_fileAssociationDialog = dialog; });
        co_await qCoro(dialog, &FileAssociationDialogState::finished);
        if (!self)
            co_return;
        // Copied out before the dialog is scheduled for deletion. An empty optional leaves the
        // associations unwritten.
        const std::optional<QSet<QString>> chosen = dialog->result();
        dialog->deleteLater();
        rebuild([&] { m_fileAssociationDialog = nullptr; });
        if (chosen) {
            co_await service->setAssociatedExtensions(*chosen);
            if (self)
                showMessage(QStringLiteral("文件关联设置已更新"));
        }
    } catch (...) {
        if (self)
            showMessage(QStringLiteral("文件关联设置失败：") + failureText(std::current_exception()));
    }
    // Reached after a write, a dismissal or an exception alike, so the settings can be opened
    // again.
    if (self)
        m_fileAssociationFlowRunning = false;
}

void PlayerScreenState::requestShowFileAssociationSettings()
{
    startTask(showFileAssociationSettings());
}

} // namespace tarn
