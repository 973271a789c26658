#pragma once

#include "core/process_runner.h"
#include "platform/display_sleep_inhibitor.h"
#include "platform/platform.h"

#include <QPointer>

namespace tarn {

/// The real platform: the file and folder dialogs (tarn-file-chooser), Qt's clipboard, process and
/// environment.
class QtPlatform : public Platform
{
    Q_OBJECT
public:
    explicit QtPlatform(QObject *parent = nullptr);
    /// Runs `chooserProgram` for the dialogs instead of the tarn-file-chooser beside the player.
    QtPlatform(QString chooserProgram, QObject *parent);

    /// The window becomes available once the root has been created.
    void setWindow(WindowFacility *window) { m_window = window; }

    WindowFacility *window() override { return m_window; }
    QCoro::Task<std::optional<QString>> pickFile(QString title, QString filterLabel, QStringList extensions,
                                                 QString startFolder) override;
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override;
    QString clipboardText() const override;
    QString executablePath() const override;
    QString executableDir() const override;
    qint64 processId() const override;
    std::optional<QString> environmentVariable(const QString &name) const override;
    QString tempDir() const override;
    void keepDisplayAwake(bool awake) override;

private:
    QCoro::Task<std::optional<QString>> runFileChooser(QStringList arguments);
    void giveKeysBack();

    std::optional<QString> m_chooserProgram;
    DisplaySleepInhibitor m_displaySleep;
    QPointer<WindowFacility> m_window;
    ProcessRunner m_chooser; // tarn-file-chooser, while a dialog is open
};

} // namespace tarn
