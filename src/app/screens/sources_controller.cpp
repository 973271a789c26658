#include "screens/sources_controller.h"

#include "common/errors.h"
#include "core/media_utils.h"
#include "core/source_arguments.h"
#include "core/uri.h"
#include "engine/media_engine.h"
#include "platform/platform.h"
#include "screens/playback.h"
#include "screens/screen_context.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>
#include <coroutine>
#include <memory>
#include <utility>

namespace tarn {

namespace {

const QStringList kVideoExtensions{"mp4", "mkv", "webm", "mov", "avi", "m4v", "ts", "flv", "wmv", "m3u8"};
// Sound files play too (the stage then shows the title and any cover); they follow the videos.
const QStringList kAudioExtensions{"mp3", "m4a", "aac", "flac", "wav", "ogg", "opus", "wma"};
const QStringList kMediaExtensions = kVideoExtensions + kAudioExtensions;
const QStringList kSubtitleExtensions{"srt", "ass", "ssa", "vtt"};

/// Waits for the address dialog's answer, which arrives through the event loop (never inside
/// the view's call that gave it). A dialog destroyed unanswered, as in its controller's teardown,
/// ends the wait at once with no address, so that the flow is not left waiting for ever.
class DialogAnswer
{
public:
    explicit DialogAnswer(NetworkAddressDialogState *dialog) : m_dialog(dialog) {}

    bool await_ready() const noexcept { return !m_dialog; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Shared with the connections, which outlive this awaiter's copies.
        auto wait = m_wait;
        wait->handle = handle;
        wait->answered = QObject::connect(
            m_dialog, &NetworkAddressDialogState::finished, m_dialog,
            [wait](const QString &address) {
                wait->address = address;
                wait->resume();
            },
            Qt::QueuedConnection);
        wait->gone = QObject::connect(m_dialog, &QObject::destroyed, [wait] { wait->resume(); });
    }
    QString await_resume() const { return m_wait->address; }

private:
    struct Wait
    {
        QMetaObject::Connection answered;
        QMetaObject::Connection gone;
        std::coroutine_handle<> handle;
        QString address;
        void resume()
        {
            QObject::disconnect(answered);
            QObject::disconnect(gone);
            if (auto waiting = std::exchange(handle, {}))
                waiting.resume();
        }
    };

    QPointer<NetworkAddressDialogState> m_dialog;
    std::shared_ptr<Wait> m_wait = std::make_shared<Wait>();
};

/// "Files (*.mp4, *.mkv, ...)"; the platform builds the pattern "*.mp4;*.mkv;..." from the list.
QString filterLabel(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &ext : extensions)
        patterns << QStringLiteral("*.") + ext;
    return QStringLiteral("Files (%1)").arg(patterns.join(QStringLiteral(", ")));
}

// Also trims what it keeps: " a.mp4 " becomes "a.mp4", and a string of spaces is dropped. Order
// and duplicates are preserved.
QStringList withoutBlanks(const QStringList &sources)
{
    QStringList kept;
    for (const QString &source : sources) {
        if (!source.trimmed().isEmpty())
            kept << source.trimmed();
    }
    return kept;
}

} // namespace

SourcesController::SourcesController(ScreenContext &context, Playback &playback, Opener open, QObject *parent)
    : QObject(parent), m_context(context), m_playback(playback), m_open(std::move(open))
{
    // The list marks the entry that plays.
    connect(&m_playback, &Playback::currentChanged, this, &SourcesController::recentChanged);
}

// Builds the maps afresh on every read. The selected mark compares source strings and also
// requires a current entry, so nothing is marked while nothing is open.
QVariantList SourcesController::recentForView() const
{
    const QString playing = m_playback.currentSource();
    QVariantList list;
    for (const MediaEntry &entry : m_recent) {
        list << QVariantMap{
            {QStringLiteral("title"), entry.title},
            {QStringLiteral("source"), entry.source},
            {QStringLiteral("network"), entry.isNetwork()},
            {QStringLiteral("host"), entry.isNetwork() ? sourceHost(entry.source) : QString()},
            {QStringLiteral("hls"), entry.isNetwork() && isHlsSource(entry.source)},
            {QStringLiteral("selected"), m_playback.hasCurrent() && playing == entry.source}};
    }
    return list;
}

void SourcesController::remember(const MediaEntry &entry)
{
    if (!m_context.mounted())
        return;
    // Removing equal sources first means that reopening a source moves it to the front instead of
    // listing it twice. The new entry replaces the old one, so a changed title is taken over.
    m_recent.removeIf([&](const MediaEntry &e) { return e.source == entry.source; });
    m_recent.prepend(entry);
    // With eight entries stored, a ninth source pushes out the oldest one.
    while (m_recent.size() > kRecentLimit)
        m_recent.removeLast();
    Q_EMIT recentChanged();
}

void SourcesController::rememberSources(const QStringList &sources)
{
    const QStringList kept = withoutBlanks(sources);
    // Each remembered entry goes to the front, so the last one given goes first.
    for (auto it = kept.crbegin(); it != kept.crend(); ++it)
        remember(mediaEntryForSource(*it));
}

// An index outside the list is ignored. The opener takes its entry by value, so the list may be
// reordered while the open is still running.
void SourcesController::openRecent(int index)
{
    if (index < 0 || index >= m_recent.size())
        return;
    m_tasks.start(m_open(m_recent.at(index), true));
}

void SourcesController::pickLocalMedia()
{
    m_tasks.start(pickLocalMediaFlow());
}

QCoro::Task<void> SourcesController::pickLocalMediaFlow()
{
    Platform *platform = m_context.platform();
    if (!platform)
        co_return;
    QPointer self(this);
    try {
        const std::optional<QString> path = co_await platform->pickFile(
            QStringLiteral("打开视频"), filterLabel(kMediaExtensions), kMediaExtensions, m_lastVideoFolder);
        if (!self || !m_context.mounted() || !path || path->isEmpty())
            co_return;
        m_lastVideoFolder = QFileInfo(*path).absolutePath();
        // Named first: GCC 12 destroys an aggregate temporary inside a co_await expression twice.
        const MediaEntry opened{mediaTitleFromSource(*path), *path, MediaKind::local};
        co_await m_open(opened, true);
    } catch (...) {
        if (self)
            m_context.showMessage(QStringLiteral("无法打开文件选择器：") +
                                  userFailureText(std::current_exception()));
    }
}

void SourcesController::showNetworkDialog()
{
    m_tasks.start(networkDialogFlow());
}

QCoro::Task<void> SourcesController::networkDialogFlow()
{
    if (!m_context.mounted() || m_networkDialog)
        co_return;
    QPointer self(this);
    Platform *platform = m_context.platform();
    auto *dialog = new NetworkAddressDialogState(
        [platform] { return platform ? platform->clipboardText() : QString(); }, this);
    m_networkDialog = dialog;
    Q_EMIT networkDialogChanged();
    const QString address = co_await DialogAnswer(dialog);
    if (!self) // our teardown destroyed the dialog
        co_return;
    if (m_networkDialog)
        m_networkDialog->deleteLater();
    m_networkDialog = nullptr;
    Q_EMIT networkDialogChanged();
    if (!m_context.mounted() || address.isEmpty())
        co_return;
    // Named first: GCC 12 destroys an aggregate temporary inside a co_await expression twice.
    const MediaEntry opened{mediaTitleFromSource(address), address, MediaKind::network};
    co_await m_open(opened, true);
}

void SourcesController::addSubtitleFile()
{
    m_tasks.start(addSubtitleFlow());
}

QCoro::Task<void> SourcesController::addSubtitleFlow()
{
    Platform *platform = m_context.platform();
    if (!m_playback.hasCurrent() || !platform)
        co_return;
    QPointer self(this);
    try {
        // Subtitles usually lie beside the video they belong to.
        const std::optional<MediaEntry> playing = m_playback.current();
        const QString besideVideo = playing && !playing->isNetwork() && QDir::isAbsolutePath(playing->source)
                                        ? QFileInfo(playing->source).absolutePath()
                                        : QString();
        const std::optional<QString> path =
            co_await platform->pickFile(QStringLiteral("选择字幕文件"), filterLabel(kSubtitleExtensions),
                                        kSubtitleExtensions, besideVideo);
        if (!self || !m_context.mounted() || !path || path->isEmpty())
            co_return;
        const QString title = mediaTitleFromSource(*path);
        MediaEngine *engine = m_context.liveEngine();
        if (!engine)
            throw StateException(QStringLiteral("The player has been closed"));
        const QString media = m_playback.currentSource();
        m_playback.clearSubtitleText();
        // The name and the pill come only once the engine has taken the file.
        co_await engine->addSubtitle(fileUriFromPath(*path), title);
        if (!self || !m_context.mounted() || m_playback.currentSource() != media)
            co_return;
        m_playback.setSubtitleName(title);
    } catch (...) {
        if (self)
            m_context.showMessage(QStringLiteral("字幕加载失败：") +
                                  userFailureText(std::current_exception()));
    }
}

void SourcesController::openSources(const QStringList &sources)
{
    m_tasks.start(openFirstOf(sources));
}

// Takes the list by value so that the coroutine owns it for as long as it runs.
QCoro::Task<void> SourcesController::openFirstOf(QStringList sources)
{
    const QStringList kept = withoutBlanks(sources);
    if (kept.isEmpty() || !m_context.mounted())
        co_return;
    // The later sources are remembered before the first is opened, so the first can end up in
    // front. For a, b, c the list becomes b, c here, and then a, b, c once the opener remembers a.
    rememberSources(kept.mid(1));
    // Named first: GCC 12 destroys an aggregate temporary inside a co_await expression twice.
    const MediaEntry opened = mediaEntryForSource(kept.first());
    co_await m_open(opened, true);
}

// Local URLs become file paths and others stay as text, before both pass through
// sourceFromArgument(). The dropped text is looked at only if there were no URLs.
void SourcesController::openDropped(const QList<QUrl> &urls, const QString &text)
{
    QStringList sources;
    for (const QUrl &url : urls)
        sources << sourceFromArgument(url.isLocalFile() ? url.toLocalFile() : url.toString(), QString());
    // A link dragged from a browser may come as text only; other text is not a source.
    if (sources.isEmpty()) {
        const QString candidate =
            sourceFromArgument(text.section(QLatin1Char('\n'), 0, 0).trimmed(), QString());
        // Accepts only an HTTP address or an absolute path, so a dropped sentence leaves the list
        // empty and openSources() then does nothing.
        if (isHttpAddress(candidate) || QDir::isAbsolutePath(candidate))
            sources << candidate;
    }
    openSources(sources);
}

} // namespace tarn
