#pragma once
// The file association settings: load the registered types, let the user choose, write them.

#include "core/file_associations.h"
#include "screens/file_association_dialog_state.h"
#include "screens/task_group.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace tarn {

class ScreenContext;

class FileAssociationsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    /// Set while the dialog is open; the view answers through it.
    Q_PROPERTY(tarn::FileAssociationDialogState *dialog READ dialog NOTIFY dialogChanged FINAL)

public:
    explicit FileAssociationsController(ScreenContext &context, QObject *parent = nullptr);
    ~FileAssociationsController() override;

    FileAssociationDialogState *dialog() const { return m_dialog; }

    /// The stage menu's action: load the associated types, ask, write the chosen ones.
    Q_INVOKABLE void showSettings();

    FileAssociationService *service();
    QCoro::Task<void> idle() { return m_tasks.idle(); }

Q_SIGNALS:
    void dialogChanged();

private:
    QCoro::Task<void> settingsFlow();
    // Shared so that a flow in flight keeps its service alive even if the screen goes away.
    std::shared_ptr<FileAssociationService> sharedService();
    void setDialog(FileAssociationDialogState *dialog);

    ScreenContext &m_context;
    std::shared_ptr<FileAssociationService> m_service;
    QPointer<FileAssociationDialogState> m_dialog;
    bool m_flowRunning = false; // one dialog and one write at a time
    TaskGroup m_tasks{this};
};

} // namespace tarn
