// Opening local files from the file dialog.
#include "screens/player_screen_state.h"

#include "core/media_utils.h"
#include "platform/platform.h"

namespace tarn {

namespace {
const QStringList kVideoExtensions{"mp4", "mkv", "webm", "mov", "avi", "m4v", "ts", "flv", "wmv", "m3u8"};
}

QCoro::Task<void> PlayerScreenState::pickLocalMedia()
{
    if (!m_platform)
        co_return;
    QPointer self(this);
    QStringList patterns;
    for (const QString &ext : kVideoExtensions)
        patterns << QStringLiteral("*.") + ext;
    const QString label = QStringLiteral("Files (%1)").arg(patterns.join(QStringLiteral(", ")));
    const std::optional<QString> path =
        co_await m_platform->pickFile(QStringLiteral("打开视频"), label, kVideoExtensions);
    if (!self || !m_mounted || !path || path->isEmpty())
        co_return;
    const MediaEntry opened{mediaTitleFromSource(*path), *path, MediaKind::local};
    co_await openMedia(opened);
}

} // namespace tarn
