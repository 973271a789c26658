#pragma once
// An offline enhancement job as the screen runs it (AI upscaling, experimental interpolation): the
// switch starts the job, the task card follows it, the output plays in the source's place from the
// position reached, and the source comes back when switched off, when another source is opened or
// when the output cannot be played. The two jobs differ only in their texts and in what they ask
// of the other features before they start.

#include "core/offline_job_service.h"
#include "models/media_entry.h"
#include "screens/task_group.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarn {

class Playback;
class ScreenContext;

/// What one kind of offline job says and needs.
struct OfflineJobKind
{
    QString name;            // in the result messages: "AI 超分"
    QString liveUnsupported; // for a source without a known duration
    QString preparing;       // the task card's first line
    QString finished;        // the task card's line once the output plays
    QString titleSuffix;     // appended to the source's title for the output
    QString cancelled;       // message after a cancel
    QString failed;          // message prefix for a failure
    QString unplayable;      // message prefix when the output cannot be played
    QString busyElsewhere;   // message when the other job kind runs
    std::function<std::unique_ptr<OfflineJobService>()> makeService;
};

class OfflineJobController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    /// The output plays in the source's place.
    Q_PROPERTY(bool active READ active NOTIFY changed FINAL)
    Q_PROPERTY(bool running READ running NOTIFY changed FINAL)
    /// 0..1, or -1 while unknown.
    Q_PROPERTY(double progress READ progressForView NOTIFY changed FINAL)
    Q_PROPERTY(QString status READ status NOTIFY changed FINAL)

public:
    /// The screen's answers to what a job needs before it starts.
    struct Hooks
    {
        /// Whether another offline job runs (one at a time).
        std::function<bool()> otherJobRunning;
        /// Makes way for the job before it shows as running (the other job's output gives way to
        /// the source, real-time enhancements that the job replaces go off). False: the job does not start.
        std::function<QCoro::Task<bool>()> beforeStart;
        /// Once running: the frame rate the job is asked for; throws to fail the job.
        std::function<QCoro::Task<double>()> frameRate;
        /// Opens an entry in place of what plays, starting at a position (never remembered).
        std::function<QCoro::Task<void>(MediaEntry, std::chrono::microseconds)> openAt;
    };

    OfflineJobController(ScreenContext &context, Playback &playback, OfflineJobKind kind,
                         QObject *parent = nullptr);
    ~OfflineJobController() override;
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    bool active() const { return m_active; }
    bool running() const { return m_running; }
    const std::optional<double> &progress() const { return m_progress; }
    double progressForView() const { return m_progress.value_or(-1.0); }
    QString status() const { return m_status; }
    const std::optional<QString> &outputPath() const { return m_outputPath; }
    /// Whether `source` is this job's output.
    bool plays(const QString &source) const { return m_active && m_outputPath && *m_outputPath == source; }

    /// Starts the job, or returns to the source while its output plays.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void cancel();

    /// The job's output takes the source's place from `resumePosition`: from here on it counts as
    /// playing in the source's stead (the last step of a job, which opens it next).
    void adoptOutput(const MediaEntry &source, const QString &outputPath,
                     std::chrono::microseconds resumePosition);
    /// Returns to the source at the position reached and deletes the output.
    QCoro::Task<void> disable();
    /// Forgets and deletes the output without reopening the source (another source is opened).
    void discardOutput();
    /// The output could not be played: back to the source, and the user told why.
    void outputFailed(const QString &errorText);
    /// Cancels a running job and deletes the output (the screen goes away).
    void release();
    OfflineJobService *service();
    QCoro::Task<void> idle() { return m_tasks.idle(); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> toggleFlow();
    void update(const std::function<void()> &mutate);
    void forgetOutput();

    ScreenContext &m_context;
    Playback &m_playback;
    OfflineJobKind m_kind;
    Hooks m_hooks;
    std::unique_ptr<OfflineJobService> m_service;
    bool m_active = false;
    bool m_running = false;
    std::optional<double> m_progress;
    QString m_status;
    std::optional<QString> m_outputPath;
    std::optional<MediaEntry> m_source;
    std::chrono::microseconds m_resumePosition{0};
    TaskGroup m_tasks{this};
};

} // namespace tarn
