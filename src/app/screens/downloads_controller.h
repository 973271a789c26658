#pragma once
// Downloads: the header button and the stage menu save the current network media into a folder the
// user picks; the task card follows the download and can cancel it.

#include "screens/task_group.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace tarn {

class MediaDownloadService;
class Playback;
class ScreenContext;

class DownloadsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    Q_PROPERTY(bool running READ running NOTIFY changed FINAL)
    /// 0..1, or -1 while unknown.
    Q_PROPERTY(double progress READ progressForView NOTIFY changed FINAL)
    Q_PROPERTY(QString status READ status NOTIFY changed FINAL)
    Q_PROPERTY(QString title READ title NOTIFY changed FINAL)

public:
    DownloadsController(ScreenContext &context, Playback &playback, QObject *parent = nullptr);
    ~DownloadsController() override;

    bool running() const { return m_running; }
    const std::optional<double> &progress() const { return m_progress; }
    double progressForView() const { return m_progress.value_or(-1.0); }
    QString status() const { return m_status; }
    QString title() const { return m_title; }

    /// Asks for a folder and downloads the current network media into it. Ignored while a
    /// download runs.
    Q_INVOKABLE void downloadCurrentMedia();
    /// The task card's cancel action; nothing when no download runs.
    Q_INVOKABLE void cancel();

    MediaDownloadService *service();
    void release();
    QCoro::Task<void> idle() { return m_tasks.idle(); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> downloadFlow();
    void update(const std::function<void()> &mutate);

    ScreenContext &m_context;
    Playback &m_playback;
    std::unique_ptr<MediaDownloadService> m_service;
    bool m_running = false;
    std::optional<double> m_progress;
    QString m_status;
    QString m_title;
    TaskGroup m_tasks{this};
};

} // namespace tarn
