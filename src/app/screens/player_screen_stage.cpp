// The stage's context menu: which entries it offers and what each choice runs.
#include "screens/player_screen_state.h"

#include <QVariantMap>

namespace tarn {

namespace {

// Builds the stage's context menu from the current media and flags, and runs the entry that was
// chosen. The choice string is the only link between the two halves: an entry added to
// stageMenuEntries needs the same string in chooseStageMenuAction, or picking it does nothing.
// Labels and icons play no part in that.
QVariantMap menuEntry(const QString &choice, const QString &label, const QString &icon,
                      bool checkable = false, bool checked = false)
{
    return {{QStringLiteral("choice"), choice},
            {QStringLiteral("label"), label},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("checkable"), checkable},
            {QStringLiteral("checked"), checked}};
}

} // namespace

QVariantList PlayerScreenState::stageMenuEntries() const
{
    // False without media, so the entries for network sources also vanish when nothing is open.
    // That leaves three entries without media, four for a local file and six for a network source.
    const bool network = m_current && m_current->isNetwork();
    QVariantList entries;
    entries << menuEntry(QStringLiteral("showFps"), QStringLiteral("显示实时 FPS"), QString(), true,
                         m_fpsVisible);
    if (network)
        entries << menuEntry(QStringLiteral("playbackStats"), QStringLiteral("显示网络播放统计"), QString(),
                             true, m_playbackStatsVisible);
    if (m_current)
        entries << menuEntry(QStringLiteral("addSubtitle"), QStringLiteral("添加字幕文件..."),
                             QStringLiteral("subtitles"));
    if (network)
        entries << menuEntry(QStringLiteral("download"), QStringLiteral("下载当前视频..."),
                             QStringLiteral("download"));
    // Carries a choice string like the others, but chooseStageMenuAction has no branch for it.
    entries << menuEntry(QStringLiteral("separator"), QString(), QString());
    entries << menuEntry(QStringLiteral("fileAssociations"), QStringLiteral("文件关联设置..."),
                         QStringLiteral("link"));
    return entries;
}

void PlayerScreenState::chooseStageMenuAction(const QString &choice)
{
    // The menu may close after the screen has gone; its choice is dropped then.
    if (!m_mounted)
        return;
    // The switches invert the flag as it is now, not the check mark the menu was built with. An
    // unknown string falls through without effect.
    if (choice == QLatin1String("showFps"))
        requestFpsVisible(!m_fpsVisible);
    else if (choice == QLatin1String("playbackStats"))
        requestPlaybackStatsVisible(!m_playbackStatsVisible);
    else if (choice == QLatin1String("addSubtitle"))
        requestAddSubtitleFile();
    else if (choice == QLatin1String("download"))
        requestDownloadCurrentMedia();
    else if (choice == QLatin1String("fileAssociations"))
        requestShowFileAssociationSettings();
}

void PlayerScreenState::requestPlaybackStatsVisible(bool visible)
{
    setPlaybackStatsVisible(visible);
}

} // namespace tarn
