#pragma once
// The seek preview card over the timeline: the hovered time and a still picture of it. The picture
// is asked for only after the pointer has rested, and a result no longer wanted (the pointer moved
// on, the card was hidden, another source was opened) is dropped.

#include "screens/task_group.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>

namespace tarn {

class PendingTimer;
class Playback;
class ScreenContext;
class ThumbnailService;

class SeekPreviewController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the player screen")

    /// Null while hidden, else a map with "positionMs", "positionText", "loading", "hasThumbnail"
    /// and "image" (the PNG as a data: URL, or empty).
    Q_PROPERTY(QVariant card READ cardForView NOTIFY cardChanged FINAL)

public:
    /// What the card shows: the time under the pointer and its picture, if any.
    struct Card
    {
        std::chrono::microseconds position{0};
        std::optional<QByteArray> thumbnail; // PNG; none while loading or when none could be made
        bool loading = false;
    };
    static constexpr std::chrono::milliseconds kDelay{140};

    SeekPreviewController(ScreenContext &context, Playback &playback, QObject *parent = nullptr);
    ~SeekPreviewController() override;

    const std::optional<Card> &card() const { return m_card; }
    QVariant cardForView() const;

    /// Shows the card for the hovered time (whole milliseconds) at once and asks for its picture
    /// after the pointer rests.
    Q_INVOKABLE void request(double positionMs);
    /// Hides the card and drops a pending fetch (a running extraction still fills the cache).
    Q_INVOKABLE void clear();

    void request(std::chrono::microseconds position);
    /// The pictures and the card belong to the source that played: called for every open.
    void forgetSource();
    /// Releases the thumbnail tool and its files.
    void release();
    ThumbnailService *thumbnailService();
    QCoro::Task<void> idle() { return m_tasks.idle(); }

Q_SIGNALS:
    void cardChanged();

private:
    QCoro::Task<void> loadThumbnail(std::chrono::microseconds position);
    void setCard(std::optional<Card> card);

    ScreenContext &m_context;
    Playback &m_playback;
    std::optional<Card> m_card;
    QString m_image; // data: URL of m_card's picture
    std::unique_ptr<PendingTimer> m_timer;
    std::unique_ptr<ThumbnailService> m_thumbnailService;
    TaskGroup m_tasks{this};
};

} // namespace tarn
