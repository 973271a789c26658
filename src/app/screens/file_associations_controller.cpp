/*
 * Runs the settings as one coroutine: load the associated extensions, show a dialog, wait for its
 * end and write the choice. The service is made on first use and then kept. After each wait the
 * flow checks through a QPointer that the controller still exists before it touches a member, and
 * m_flowRunning admits one flow at a time.
 */
#include "screens/file_associations_controller.h"

#include "common/errors.h"
#include "platform/platform.h"
#include "screens/screen_context.h"

#include <QCoreApplication>
#include <QCoroSignal>

namespace tarn {

FileAssociationsController::FileAssociationsController(ScreenContext &context, QObject *parent)
    : QObject(parent), m_context(context)
{
}

FileAssociationsController::~FileAssociationsController() = default;

std::shared_ptr<FileAssociationService> FileAssociationsController::sharedService()
{
    if (!m_service) {
        Platform *platform = m_context.platform();
        // Without a platform object, the process environment and Qt's own executable path stand
        // in.
        EnvironmentLookup environment = [platform](const QString &name) -> std::optional<QString> {
            return platform ? platform->environmentVariable(name) : processEnvironmentVariable(name);
        };
        m_service = createFileAssociationService(std::move(environment),
                                                 platform ? platform->executablePath()
                                                          : QCoreApplication::applicationFilePath());
    }
    return m_service;
}

FileAssociationService *FileAssociationsController::service()
{
    return sharedService().get();
}

void FileAssociationsController::setDialog(FileAssociationDialogState *dialog)
{
    if (!m_context.mounted())
        return;
    m_dialog = dialog;
    Q_EMIT dialogChanged();
}

void FileAssociationsController::showSettings()
{
    m_tasks.start(settingsFlow());
}

QCoro::Task<void> FileAssociationsController::settingsFlow()
{
    // A second request while the dialog is open or a write runs would race the first one's writes.
    if (!m_context.mounted() || m_flowRunning)
        co_return;
    QPointer self(this);
    const std::shared_ptr<FileAssociationService> service = sharedService();
    // Set before the first suspension, so a second request cannot slip in between the check and
    // the flag.
    m_flowRunning = true;
    try {
        const QSet<QString> associated = co_await service->loadAssociatedExtensions();
        if (!self || !m_context.mounted()) {
            if (self)
                m_flowRunning = false;
            co_return;
        }
        // As a child of the controller the dialog dies with it, so its result may be read only
        // after the check on self that follows the wait.
        auto *dialog = new FileAssociationDialogState(associated, this);
        setDialog(dialog);
        co_await qCoro(dialog, &FileAssociationDialogState::finished);
        if (!self)
            co_return;
        const std::optional<QSet<QString>> chosen = dialog->result();
        // The dialog may still be emitting finished() when the flow resumes, so it is deleted from
        // the event loop and not here.
        dialog->deleteLater();
        setDialog(nullptr);
        // A confirmed empty selection is still a value and is written; nullopt, a cancel, skips
        // the write.
        if (chosen) {
            co_await service->setAssociatedExtensions(*chosen);
            if (self)
                m_context.showMessage(QStringLiteral("文件关联设置已更新"));
        }
    } catch (...) {
        if (self)
            m_context.showMessage(QStringLiteral("文件关联设置失败：") +
                                  userFailureText(std::current_exception()));
    }
    if (self)
        m_flowRunning = false;
}

} // namespace tarn
