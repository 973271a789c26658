#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarn {

/// The main window as the player drives it. Full-screen changes made by the system arrive through
/// fullScreenChanged as well as those the player asks for.
class WindowFacility : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setTitle(const QString &title) = 0;
    virtual void setMinimumSize(int width, int height) = 0;
    virtual void resize(int width, int height) = 0;
    virtual void centre() = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void setFullScreen(bool fullScreen) = 0;
    virtual bool isFullScreen() const = 0;
    /// The refresh rate (Hz) of the screen the window is on; nullopt when unknown.
    virtual std::optional<double> refreshRate() const { return std::nullopt; }

Q_SIGNALS:
    void fullScreenChanged(bool fullScreen);
    /// The window was minimised (by the user or the system).
    void minimized();
};

/// Everything the player asks of the operating system, so tests can answer it.
class Platform : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// The main window, or nullptr when there is none.
    virtual WindowFacility *window() = 0;
    /// A native open-file dialog for one file, starting in `startFolder` (empty: the system's
    /// choice); nullopt when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFile(QString title, QString filterLabel,
                                                         QStringList extensions, QString startFolder) = 0;
    /// A native folder dialog; nullopt when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString title) = 0;
    virtual QString clipboardText() const = 0;
    virtual QString executablePath() const = 0;
    virtual QString executableDir() const = 0;
    virtual qint64 processId() const = 0;
    virtual std::optional<QString> environmentVariable(const QString &name) const = 0;
    virtual QString tempDir() const = 0;
    /// Keeps the display from sleeping (true) or lets it sleep again (false). Systems without such
    /// a facility ignore it.
    virtual void keepDisplayAwake(bool awake) { Q_UNUSED(awake); }
};

} // namespace tarn
