// Seek preview: the card over the timeline with the hovered time and a still picture of it. The
// picture is asked for only after the pointer has rested, and a result that is no longer wanted
// (the pointer moved on, the card was hidden, another source was opened) is dropped.
#include "screens/player_screen_state.h"

#include "core/media_utils.h"
#include "core/thumbnail_service.h"
#include "platform/platform.h"

#include <QDir>
#include <QVariantMap>
#include <cmath>

namespace tarn {

using namespace std::chrono;

ThumbnailService *PlayerScreenState::thumbnailService()
{
    if (!m_thumbnailService) {
        m_thumbnailService = std::make_unique<ThumbnailService>(
            bundledToolFinder(m_platform ? m_platform->executableDir() : QString()),
            m_platform ? m_platform->tempDir() : QDir::tempPath());
    }
    return m_thumbnailService.get();
}

void PlayerScreenState::setSeekPreview(std::optional<SeekPreviewState> preview)
{
    m_seekPreview = std::move(preview);
    m_seekPreviewImage = m_seekPreview && m_seekPreview->thumbnail
                             ? QStringLiteral("data:image/png;base64,") +
                                   QString::fromLatin1(m_seekPreview->thumbnail->toBase64())
                             : QString();
    Q_EMIT seekPreviewChanged();
}

QVariant PlayerScreenState::seekPreviewForView() const
{
    if (!m_seekPreview)
        return QVariant();
    return QVariantMap{{QStringLiteral("positionMs"), double(m_seekPreview->position.count()) / 1000.0},
                       {QStringLiteral("positionText"), formatDuration(m_seekPreview->position)},
                       {QStringLiteral("loading"), m_seekPreview->loading},
                       {QStringLiteral("hasThumbnail"), m_seekPreview->thumbnail.has_value()},
                       {QStringLiteral("image"), m_seekPreviewImage}};
}

void PlayerScreenState::requestSeekPreview(microseconds position)
{
    if (!m_mounted)
        return;
    // Qt Quick repeats hover events for a pointer at rest whenever the scene redraws (every video
    // frame): the same time again must not restart the wait, or the picture never comes.
    if (m_seekPreview && m_seekPreview->position == position)
        return;
    m_seekPreviewTimer.reset();
    setSeekPreview(SeekPreviewState{position, std::nullopt, true});
    m_seekPreviewTimer =
        m_clock->singleShot(kSeekPreviewDelay, [this, position] { startTask(loadSeekThumbnail(position)); });
}

QCoro::Task<void> PlayerScreenState::loadSeekThumbnail(microseconds position)
{
    if (!m_mounted || !m_current)
        co_return;
    QPointer self(this);
    const QString source = m_current->source;
    std::optional<QByteArray> picture;
    try {
        picture = co_await thumbnailService()->thumbnailAt(position, source);
    } catch (...) {
        // A tool that cannot start or a picture that cannot be read is not shown: the card keeps
        // its loading sign until the next hover move.
        co_return;
    }
    if (!self || !m_mounted || !m_current || m_current->source != source || !m_seekPreview ||
        m_seekPreview->position != position)
        co_return;
    setSeekPreview(SeekPreviewState{position, std::move(picture), false});
}

void PlayerScreenState::clearSeekPreview()
{
    m_seekPreviewTimer.reset();
    if (m_seekPreview)
        setSeekPreview(std::nullopt);
}

void PlayerScreenState::clearThumbnailCache()
{
    // Called for every source that is opened: the pictures and the card belong to the old one.
    if (m_thumbnailService)
        m_thumbnailService->clearCache();
    clearSeekPreview();
}

void PlayerScreenState::requestSeekPreview(double positionMs)
{
    if (!std::isfinite(positionMs))
        return;
    requestSeekPreview(microseconds(std::llround(std::max(0.0, positionMs)) * 1000));
}

void PlayerScreenState::requestClearSeekPreview()
{
    clearSeekPreview();
}

} // namespace tarn
