// Opening sources from inside the screen: a local file, a network address, a subtitle file.
#include "screens/player_screen_state.h"

#include "core/errors.h"
#include "core/media_utils.h"
#include "core/uri.h"
#include "platform/platform.h"

#include <QCoroSignal>

namespace tarn {

namespace {

const QStringList kVideoExtensions{"mp4", "mkv", "webm", "mov", "avi", "m4v", "ts", "flv", "wmv", "m3u8"};
const QStringList kSubtitleExtensions{"srt", "ass", "ssa", "vtt"};

/// "Files (*.mp4, *.mkv, ...)"; the platform builds the pattern "*.mp4;*.mkv;..." from the list.
QString filterLabel(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &ext : extensions)
        patterns << QStringLiteral("*.") + ext;
    return QStringLiteral("Files (%1)").arg(patterns.join(QStringLiteral(", ")));
}

} // namespace

QCoro::Task<void> PlayerScreenState::pickLocalMedia()
{
    if (!m_platform)
        co_return;
    QPointer self(this);
    try {
        const std::optional<QString> path = co_await m_platform->pickFile(
            QStringLiteral("打开视频"), filterLabel(kVideoExtensions), kVideoExtensions);
        if (!self || !m_mounted || !path || path->isEmpty())
            co_return;
        // Named first: GCC 12 destroys an aggregate temporary inside a co_await expression twice.
        const MediaEntry opened{mediaTitleFromSource(*path), *path, MediaKind::local};
        co_await openMedia(opened);
    } catch (...) {
        if (self)
            showMessage(QStringLiteral("无法打开文件选择器：") + failureText(std::current_exception()));
    }
}

QCoro::Task<void> PlayerScreenState::showNetworkDialog()
{
    if (!m_mounted || m_networkDialog)
        co_return;
    QPointer self(this);
    Platform *platform = m_platform;
    auto *dialog = new NetworkAddressDialogState(
        [platform] { return platform ? platform->clipboardText() : QString(); }, this);
    rebuild([&] { m_networkDialog = dialog; });
    const QString address = co_await qCoro(dialog, &NetworkAddressDialogState::finished);
    if (!self)
        co_return;
    dialog->deleteLater();
    rebuild([&] { m_networkDialog = nullptr; });
    if (!m_mounted || address.isEmpty())
        co_return;
    // Named first: GCC 12 destroys an aggregate temporary inside a co_await expression twice.
    const MediaEntry opened{mediaTitleFromSource(address), address, MediaKind::network};
    co_await openMedia(opened);
}

QCoro::Task<void> PlayerScreenState::addSubtitleFile()
{
    if (!m_current || !m_platform)
        co_return;
    QPointer self(this);
    try {
        const std::optional<QString> path = co_await m_platform->pickFile(
            QStringLiteral("选择字幕文件"), filterLabel(kSubtitleExtensions), kSubtitleExtensions);
        if (!self || !m_mounted || !path || path->isEmpty())
            co_return;
        const QString title = mediaTitleFromSource(*path);
        if (!m_player || !m_player->isAlive())
            throw StateException(QStringLiteral("The player has been closed"));
        const QString media = currentSource();
        if (!m_subtitleText.isEmpty()) {
            m_subtitleText.clear();
            Q_EMIT subtitleTextChanged();
        }
        // The name and the pill come only once the engine has taken the file.
        co_await m_player->addSubtitle(fileUriFromPath(*path), title);
        if (!self || !m_mounted || currentSource() != media)
            co_return;
        rebuild([&] { m_subtitleName = title; });
    } catch (...) {
        if (self)
            showMessage(QStringLiteral("字幕加载失败：") + failureText(std::current_exception()));
    }
}

void PlayerScreenState::requestShowNetworkDialog()
{
    startTask(showNetworkDialog());
}

void PlayerScreenState::requestAddSubtitleFile()
{
    startTask(addSubtitleFile());
}

} // namespace tarn
