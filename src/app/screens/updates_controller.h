#pragma once
// The update flow: check, offer the update, download and verify it, start the updater, end the player.

#include "core/update_service.h"
#include "screens/task_group.h"
#include "screens/update_available_dialog_state.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace tarn {

class ScreenContext;

class UpdatesController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    Q_PROPERTY(bool checking READ checking NOTIFY changed FINAL)
    Q_PROPERTY(bool updating READ updating NOTIFY changed FINAL)
    /// 0..1, or -1 while unknown.
    Q_PROPERTY(double progress READ progressForView NOTIFY changed FINAL)
    Q_PROPERTY(QString status READ status NOTIFY changed FINAL)
    /// Set while the update dialog is open; the view answers through it.
    Q_PROPERTY(tarn::UpdateAvailableDialogState *dialog READ dialog NOTIFY changed FINAL)

public:
    explicit UpdatesController(ScreenContext &context, QObject *parent = nullptr);
    ~UpdatesController() override;

    bool checking() const { return m_checking; }
    bool updating() const { return m_updating; }
    const std::optional<double> &progress() const { return m_progress; }
    double progressForView() const { return m_progress.value_or(-1.0); }
    QString status() const { return m_status; }
    UpdateAvailableDialogState *dialog() const { return m_dialog; }

    /// The header's update action: one flow at a time.
    Q_INVOKABLE void check();

    UpdateService *service();
    /// Points the check at another manifest (tests, staging servers); ignored while a flow runs.
    void setManifestUrl(const QUrl &url);
    QCoro::Task<void> idle() { return m_tasks.idle(); }

Q_SIGNALS:
    void changed();
    /// The updater has been started: the application must end now with `exitCode` (0).
    void quitRequested(int exitCode);

private:
    QCoro::Task<void> checkFlow();
    /// The found update's dialog; false when declined or when the screen went away meanwhile.
    QCoro::Task<bool> askToInstall(UpdateInfo info);
    // Shared so that a flow in flight keeps its service alive even if the screen goes away.
    std::shared_ptr<UpdateService> sharedService();
    void update(const std::function<void()> &mutate);

    ScreenContext &m_context;
    std::optional<QUrl> m_manifestUrl; // nullopt: the address configured with the build
    std::shared_ptr<UpdateService> m_service;
    QPointer<UpdateAvailableDialogState> m_dialog;
    bool m_checking = false;
    bool m_updating = false;
    std::optional<double> m_progress;
    QString m_status;
    TaskGroup m_tasks{this};
};

} // namespace tarn
