#pragma once
// Platform and window fakes: dialogs answer from queues, the window records what it is asked.

#include "common/errors.h"
#include "platform/platform.h"

#include <QQueue>
#include <functional>

namespace tarn::test {

class FakeWindow : public WindowFacility
{
public:
    QStringList calls;
    bool fullScreen = false;

    void setTitle(const QString &title) override { calls << QStringLiteral("title ") + title; }
    void setMinimumSize(int w, int h) override { calls << QStringLiteral("minimum %1x%2").arg(w).arg(h); }
    void resize(int w, int h) override { calls << QStringLiteral("size %1x%2").arg(w).arg(h); }
    void centre() override { calls << QStringLiteral("centre"); }
    void show() override { calls << QStringLiteral("show"); }
    void focus() override { calls << QStringLiteral("focus"); }
    void setFullScreen(bool value) override
    {
        // Logged even if the state is unchanged, as "fullscreen 1" or "fullscreen 0"; no signal is
        // emitted on this path.
        calls << QStringLiteral("fullscreen %1").arg(value);
        fullScreen = value;
    }
    bool isFullScreen() const override { return fullScreen; }
    /// The system changes the window's state (not through the player).
    void systemSetsFullScreen(bool value)
    {
        // Set before the signal, so a slot that calls isFullScreen() already sees the new value.
        fullScreen = value;
        Q_EMIT fullScreenChanged(value);
    }
    void systemMinimizes() { Q_EMIT minimized(); }
};

class FakePlatform : public Platform
{
public:
    FakeWindow *fakeWindow = nullptr; // nullptr = no window
    QQueue<std::optional<QString>> fileAnswers;
    QQueue<std::optional<QString>> folderAnswers;
    QStringList dialogCalls;
    /// Where each file dialog was asked to start, in call order.
    QStringList fileStartFolders;
    QString clipboard;
    QString exeDir = QStringLiteral("/opt/tarn");
    QString temp = QStringLiteral("/tmp");
    QMap<QString, QString> environment;

    WindowFacility *window() override { return fakeWindow; }
    /// Runs while a file dialog "shows" (e.g. a modal loop, as a native dialog has).
    std::function<void()> duringFileDialog;
    QCoro::Task<std::optional<QString>> pickFile(QString title, QString filterLabel, QStringList extensions,
                                                 QString startFolder) override
    {
        dialogCalls << QStringLiteral("file %1 | %2 | %3").arg(title, filterLabel, extensions.join(u';'));
        fileStartFolders << startFolder;
        if (duringFileDialog)
            duringFileDialog();
        co_return fileAnswers.isEmpty() ? std::nullopt : fileAnswers.dequeue();
    }
    /// Set: the folder dialog cannot be shown and fails with this reason, as a chooser that cannot
    /// start does.
    std::optional<QString> folderDialogFailure;
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override
    {
        dialogCalls << QStringLiteral("folder ") + title;
        if (folderDialogFailure)
            throw TarnException(*folderDialogFailure);
        co_return folderAnswers.isEmpty() ? std::nullopt : folderAnswers.dequeue();
    }
    QString clipboardText() const override { return clipboard; }
    QString executablePath() const override { return exeDir + QStringLiteral("/tarn-player"); }
    QString executableDir() const override { return exeDir; }
    qint64 pid = 4242;
    qint64 processId() const override { return pid; }
    std::optional<QString> environmentVariable(const QString &name) const override
    {
        if (!environment.contains(name))
            return std::nullopt;
        return environment.value(name);
    }
    QString tempDir() const override { return temp; }
    QList<bool> displayAwake; // every change asked for, in order
    void keepDisplayAwake(bool awake) override { displayAwake << awake; }
};

} // namespace tarn::test
