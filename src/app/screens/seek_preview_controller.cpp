/*
 * Runs the hover card in two stages: a new time puts up a loading card at once, and a single-shot
 * timer later starts a coroutine that fetches the picture and replaces that card. m_card is the
 * state they share, and its position tells a late result whether it is still wanted. Each change
 * goes through setCard(), which keeps the image URL in step and signals the view.
 */
#include "screens/seek_preview_controller.h"

#include "core/clock.h"
#include "core/media_utils.h"
#include "core/thumbnail_service.h"
#include "screens/playback.h"
#include "screens/screen_context.h"

#include <QPointer>
#include <QVariantMap>
#include <cmath>

namespace tarn {

using namespace std::chrono;

SeekPreviewController::SeekPreviewController(ScreenContext &context, Playback &playback, QObject *parent)
    : QObject(parent), m_context(context), m_playback(playback)
{
}

// Defaulted here because the header only forward-declares the types its unique_ptr members must
// destroy.
SeekPreviewController::~SeekPreviewController() = default;

ThumbnailService *SeekPreviewController::thumbnailService()
{
    if (!m_thumbnailService)
        m_thumbnailService = std::make_unique<ThumbnailService>(m_context.toolFinder(), m_context.tempDir());
    return m_thumbnailService.get();
}

void SeekPreviewController::setCard(std::optional<Card> card)
{
    m_card = std::move(card);
    // Encoded once per card change, so that repeated reads by the view don't convert the picture
    // again.
    m_image = m_card && m_card->thumbnail ? QStringLiteral("data:image/png;base64,") +
                                                QString::fromLatin1(m_card->thumbnail->toBase64())
                                          : QString();
    Q_EMIT cardChanged();
}

QVariant SeekPreviewController::cardForView() const
{
    if (!m_card)
        return QVariant();
    return QVariantMap{{QStringLiteral("positionMs"), double(m_card->position.count()) / 1000.0},
                       {QStringLiteral("positionText"), formatDuration(m_card->position)},
                       {QStringLiteral("loading"), m_card->loading},
                       {QStringLiteral("hasThumbnail"), m_card->thumbnail.has_value()},
                       {QStringLiteral("image"), m_image}};
}

void SeekPreviewController::request(double positionMs)
{
    if (!std::isfinite(positionMs))
        return;
    // Negative times become 0 and the rest are rounded to whole milliseconds: 1234.6 gives 1235
    // ms, stored as 1235000 µs. Jitter within one millisecond therefore counts as the same
    // position.
    request(microseconds(std::llround(std::max(0.0, positionMs)) * 1000));
}

void SeekPreviewController::request(microseconds position)
{
    if (!m_context.mounted())
        return;
    // Qt Quick repeats hover events for a pointer at rest whenever the scene redraws (every video
    // frame): the same time again must not restart the wait, or the picture never comes.
    if (m_card && m_card->position == position)
        return;
    m_timer.reset();
    setCard(Card{position, std::nullopt, true});
    m_timer =
        m_context.clock()->singleShot(kDelay, [this, position] { m_tasks.start(loadThumbnail(position)); });
}

QCoro::Task<void> SeekPreviewController::loadThumbnail(microseconds position)
{
    // Checked again because the screen or the source may have gone during the wait.
    if (!m_context.mounted() || !m_playback.hasCurrent())
        co_return;
    QPointer self(this);
    const QString source = m_playback.currentSource();
    std::optional<QByteArray> picture;
    try {
        picture = co_await thumbnailService()->thumbnailAt(position, source, m_playback.duration());
    } catch (...) {
        // A tool that cannot start or a picture that cannot be read is not shown: the card keeps
        // its loading sign until the next hover move.
        co_return;
    }
    // self comes first, since the other tests read members. The position test drops a picture
    // whose pointer has moved on.
    if (!self || !m_context.mounted() || m_playback.currentSource() != source || !m_card ||
        m_card->position != position)
        co_return;
    // Without a picture this still ends the loading state, leaving the time alone.
    setCard(Card{position, std::move(picture), false});
}

void SeekPreviewController::clear()
{
    m_timer.reset();
    if (m_card)
        setCard(std::nullopt);
}

void SeekPreviewController::forgetSource()
{
    // Tested directly, as thumbnailService() would create the service just to empty it.
    if (m_thumbnailService)
        m_thumbnailService->clearCache();
    clear();
}

void SeekPreviewController::release()
{
    m_timer.reset();
    if (m_thumbnailService)
        m_thumbnailService->dispose();
}

} // namespace tarn
