// Sources handed to the screen from outside: the command line, a second start of the player, a
// drop on the window and the desktop's media controls.
#include "screens/player_screen_state.h"

#include "core/media_utils.h"
#include "core/source_arguments.h"

#include <QDir>
#include <QUrl>

namespace tarn {

namespace {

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

void PlayerScreenState::rememberSources(const QStringList &sources)
{
    const QStringList kept = withoutBlanks(sources);
    // Each remembered entry goes to the front, so the last one given goes first.
    for (auto it = kept.crbegin(); it != kept.crend(); ++it)
        remember(mediaEntryForSource(*it));
}

QCoro::Task<void> PlayerScreenState::openSources(QStringList sources)
{
    const QStringList kept = withoutBlanks(sources);
    if (kept.isEmpty() || !m_mounted)
        co_return;
    rememberSources(kept.mid(1));
    co_await openSourceArgument(kept.first());
}

void PlayerScreenState::requestOpenSources(const QStringList &sources)
{
    startTask(openSources(sources));
}

void PlayerScreenState::requestOpenDropped(const QList<QUrl> &urls, const QString &text)
{
    QStringList sources;
    for (const QUrl &url : urls)
        sources << sourceFromArgument(url.isLocalFile() ? url.toLocalFile() : url.toString(), QString());
    // A link dragged from a browser may come as text only; other text is not a source.
    if (sources.isEmpty()) {
        const QString candidate =
            sourceFromArgument(text.section(QLatin1Char('\n'), 0, 0).trimmed(), QString());
        if (isHttpAddress(candidate) || QDir::isAbsolutePath(candidate))
            sources << candidate;
    }
    startTask(openSources(sources));
}

} // namespace tarn
