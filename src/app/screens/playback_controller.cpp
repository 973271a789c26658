/*
 * Caches what the engine reports and turns user requests into engine calls. Setting the volume or
 * rate does not change the cached value; that moves when the engine reports back through the
 * connections made in bind(). beginOpen() clears what belonged to the previous media. For a retry,
 * beginRetry() has to come first, so that its sign survives the reopening; while the sign is up,
 * showError() holds a failure back and endRetrySign() delivers it.
 */
#include "screens/playback_controller.h"

#include "common/failure_texts.h"
#include "core/clock.h"
#include "core/media_utils.h"
#include "engine/media_engine.h"
#include "platform/platform.h"
#include "screens/screen_context.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace tarn {

using namespace std::chrono;

PlaybackController::PlaybackController(ScreenContext &context, QObject *parent)
    : Playback(parent), m_context(context)
{
}

PlaybackController::~PlaybackController() = default;

void PlaybackController::bind(MediaEngine *engine)
{
    connect(engine, &MediaEngine::positionChanged, this, &PlaybackController::setPosition);
    connect(engine, &MediaEngine::durationChanged, this, &PlaybackController::setDuration);
    connect(engine, &MediaEngine::volumeChanged, this, [this](double volume) {
        if (volume != m_volume) {
            m_volume = volume;
            Q_EMIT volumeChanged();
        }
    });
    connect(engine, &MediaEngine::rateChanged, this, [this](double rate) {
        if (m_context.mounted() && rate != m_rate) {
            m_rate = rate;
            Q_EMIT rateChanged();
        }
    });
    connect(engine, &MediaEngine::bufferingChanged, this, [this](bool buffering) {
        if (buffering != m_buffering) {
            m_buffering = buffering;
            Q_EMIT bufferingChanged();
        }
    });
    connect(engine, &MediaEngine::playingChanged, this, [this](bool playing) {
        if (!m_context.mounted())
            return;
        // While the retry sign is up, loading is left to endRetrySign(); an early report from the
        // engine would otherwise end it before kRetrySignTime has passed.
        if (!m_retrySign)
            setLoading(false);
        setPlaying(playing);
        keepDisplayAwake(playing);
    });
    connect(engine, &MediaEngine::completedChanged, this, [this](bool done) {
        if (done && m_context.mounted())
            Q_EMIT completed();
    });
    // Stays set until the next beginOpen(), so waitUntilLoaded() also succeeds when the signal
    // came before the wait began.
    connect(engine, &MediaEngine::fileLoaded, this, [this] { m_fileLoaded = true; });
    connect(engine, &MediaEngine::tracksChanged, this, [this](const MediaTracks &tracks) {
        if (m_context.mounted() && tracks != m_tracks) {
            m_tracks = tracks;
            Q_EMIT tracksChanged();
        }
    });
    connect(engine, &MediaEngine::subtitleTextChanged, this, [this](const QString &text) {
        if (text != m_subtitleText) {
            m_subtitleText = text;
            Q_EMIT subtitleTextChanged();
        }
    });
}

QString PlaybackController::positionText() const
{
    return formatDuration(m_position);
}

QString PlaybackController::durationText() const
{
    return formatDuration(m_duration);
}

QString PlaybackController::formatTime(double ms)
{
    // The cast drops fractions of a microsecond: 1234.5678 ms becomes 1234567 µs.
    return formatDuration(microseconds(qint64(ms * 1000.0)));
}

QString PlaybackController::rateLabel(double rate)
{
    static const QString times = QStringLiteral("×");
    // Whole rates keep one decimal, "1.0×". Others get two and lose one trailing zero: 1.25 stays
    // "1.25×", while 0.5 goes from "0.50" to "0.5×".
    if (std::isfinite(rate) && rate == std::floor(rate))
        return QString::number(rate, 'f', 1) + times;
    QString text = QString::number(rate, 'f', 2);
    if (text.endsWith(u'0'))
        text.chop(1);
    return text + times;
}

QVariantList PlaybackController::rateChoices() const
{
    QVariantList choices;
    for (const QVariant &value : rates()) {
        const double rate = value.toDouble();
        // The comparison is relative, so a tiny rounding difference in the reported rate does not
        // leave the menu without a selected entry.
        choices << QVariantMap{{QStringLiteral("value"), rate},
                               {QStringLiteral("label"), rateLabel(rate)},
                               {QStringLiteral("selected"), qFuzzyCompare(rate, m_rate)}};
    }
    return choices;
}

namespace {

// Language tags as files carry them (ISO 639-1 and -2), for the common languages.
QString languageName(const QString &tag)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("chi"), QStringLiteral("中文")},
        {QStringLiteral("zho"), QStringLiteral("中文")},
        {QStringLiteral("zh"), QStringLiteral("中文")},
        {QStringLiteral("chs"), QStringLiteral("简体中文")},
        {QStringLiteral("cht"), QStringLiteral("繁体中文")},
        {QStringLiteral("eng"), QStringLiteral("英语")},
        {QStringLiteral("en"), QStringLiteral("英语")},
        {QStringLiteral("jpn"), QStringLiteral("日语")},
        {QStringLiteral("ja"), QStringLiteral("日语")},
        {QStringLiteral("kor"), QStringLiteral("韩语")},
        {QStringLiteral("ko"), QStringLiteral("韩语")},
        {QStringLiteral("fre"), QStringLiteral("法语")},
        {QStringLiteral("fra"), QStringLiteral("法语")},
        {QStringLiteral("fr"), QStringLiteral("法语")},
        {QStringLiteral("ger"), QStringLiteral("德语")},
        {QStringLiteral("deu"), QStringLiteral("德语")},
        {QStringLiteral("de"), QStringLiteral("德语")},
        {QStringLiteral("spa"), QStringLiteral("西班牙语")},
        {QStringLiteral("es"), QStringLiteral("西班牙语")},
        {QStringLiteral("rus"), QStringLiteral("俄语")},
        {QStringLiteral("ru"), QStringLiteral("俄语")},
    };
    // Case is ignored, so "ENG" finds the entry for "eng"; an unknown tag comes back as it was
    // given.
    return names.value(tag.toLower(), tag);
}

QVariantMap trackChoice(int id, const QString &label, bool selected)
{
    return {
        {QStringLiteral("id"), id}, {QStringLiteral("label"), label}, {QStringLiteral("selected"), selected}};
}

} // namespace

QString PlaybackController::trackLabel(const MediaTrack &track)
{
    QStringList parts;
    // "auto" is what an added subtitle file is given as its language.
    if (!track.language.isEmpty() && track.language != QLatin1String("auto") &&
        track.language != QLatin1String("und"))
        parts << languageName(track.language);
    // A title equal to the language name is left out: "eng" with the title "英语" gives "英语" once,
    // not twice.
    if (!track.title.isEmpty() && !parts.contains(track.title))
        parts << track.title;
    if (parts.isEmpty())
        return QStringLiteral("轨道 %1").arg(track.id);
    return parts.join(QStringLiteral(" · "));
}

QVariantList PlaybackController::audioTrackChoices() const
{
    QVariantList choices;
    for (const MediaTrack &track : m_tracks)
        if (track.kind == MediaTrack::Kind::audio)
            choices << trackChoice(track.id, trackLabel(track), track.selected);
    return choices;
}

QVariantList PlaybackController::subtitleTrackChoices() const
{
    QVariantList choices;
    bool shown = false;
    for (const MediaTrack &track : m_tracks) {
        if (track.kind == MediaTrack::Kind::subtitle) {
            choices << trackChoice(track.id, trackLabel(track), track.selected);
            shown = shown || track.selected;
        }
    }
    // Added after the loop, because it is selected only when no subtitle track is. Its id 0 is
    // what selectSubtitleTrack() turns into nullopt, no track.
    choices.prepend(trackChoice(0, QStringLiteral("关闭字幕"), !shown));
    return choices;
}

void PlaybackController::selectAudioTrack(int id)
{
    MediaEngine *engine = m_context.liveEngine();
    // The audio menu has no off entry, so an id of 0 or less is ignored here and does not mean
    // "none" as it does for subtitles.
    if (engine && id > 0)
        engine->selectTrack(MediaTrack::Kind::audio, id);
}

void PlaybackController::selectSubtitleTrack(int id)
{
    if (MediaEngine *engine = m_context.liveEngine())
        engine->selectTrack(MediaTrack::Kind::subtitle, id > 0 ? std::optional<int>(id) : std::nullopt);
}

void PlaybackController::togglePlayback()
{
    if (!m_current) {
        Q_EMIT openFileWanted();
        return;
    }
    // A media that failed does not play: the button tries it again instead of doing nothing. While
    // a retry shows its ring, presses wait for its outcome.
    if (m_retrySign)
        return;
    if (m_failed) {
        Q_EMIT retryWanted();
        return;
    }
    if (MediaEngine *engine = m_context.liveEngine())
        engine->playOrPause();
}

void PlaybackController::pause()
{
    if (!m_current || !m_isPlaying)
        return;
    if (MediaEngine *engine = m_context.liveEngine())
        engine->pause();
}

void PlaybackController::seekBy(double deltaMs)
{
    seekBy(microseconds(qint64(deltaMs * 1000.0)));
}

void PlaybackController::seekTo(double targetMs)
{
    // Rounds to the nearest millisecond, so 1499.6 becomes 1500.
    seekTo(duration_cast<microseconds>(milliseconds(qRound64(targetMs))));
}

void PlaybackController::seekBy(microseconds delta)
{
    // At 60 s, two quick steps of 10 s go to 70 s and then 80 s, even if the engine still reports
    // 60 s between them.
    seekTo(pendingSeekTarget().value_or(m_position) + delta);
}

std::optional<microseconds> PlaybackController::pendingSeekTarget() const
{
    // An expired target is only ignored, not cleared; it stays until a seek replaces or drops it,
    // a position lands near it or another media opens.
    if (m_seekTarget && m_context.clock()->now() - m_seekIssuedAt < kSeekLandingLimit)
        return m_seekTarget;
    return std::nullopt;
}

void PlaybackController::seekTo(microseconds target)
{
    MediaEngine *engine = m_context.liveEngine();
    if (!m_current || !engine)
        return;
    microseconds destination = target;
    // A duration of zero means unknown, so there is no upper bound then. With 100 s known, 105 s
    // becomes 100 s and -5 s becomes 0.
    if (m_duration > 0us && target > m_duration)
        destination = m_duration;
    else if (target < 0us)
        destination = 0us;
    // The target is remembered in the same whole milliseconds the engine is given, so the landing
    // test compares like with like.
    const auto wholeMs = duration_cast<milliseconds>(destination);
    engine->seek(wholeMs);
    // The engine reports the new position only once it has got there: until then the next step
    // starts from here.
    if (std::chrono::abs(m_position - wholeMs) > kSeekLandingTolerance) {
        m_seekTarget = wholeMs;
        m_seekIssuedAt = m_context.clock()->now();
    } else {
        // The position is already close enough to step from. An older target still pending has to
        // go as well, or the next step would start from it.
        m_seekTarget.reset();
    }
}

void PlaybackController::setVolume(double volume)
{
    const double clamped = std::clamp(volume, 0.0, 100.0);
    // Zero is not remembered, so that unmuting has an audible level to return to.
    if (clamped > 0)
        m_lastVolume = clamped;
    if (MediaEngine *engine = m_context.liveEngine())
        engine->setVolume(clamped);
}

void PlaybackController::toggleMute()
{
    if (m_volume > 0) {
        // The engine can report a volume that was not set through setVolume(), so the present one
        // is noted just before muting.
        m_lastVolume = m_volume;
        setVolume(0);
    } else {
        setVolume(m_lastVolume);
    }
}

void PlaybackController::setRate(double rate)
{
    MediaEngine *engine = m_context.liveEngine();
    if (!engine)
        return;
    try {
        engine->setRate(rate);
    } catch (...) {
        // A rate the engine refuses leaves the present one.
    }
}

void PlaybackController::stepRate(bool up)
{
    const QVariantList values = rates();
    std::optional<double> next;
    for (const QVariant &value : values) {
        const double rate = value.toDouble();
        // Finds the nearest rate beyond the present one, which need not be on the list: from 1.1,
        // up gives 1.25 and down gives 1.0. The fuzzy test keeps a rounded copy of the present
        // rate from counting as the next step. At 2.0, up finds nothing and the rate stays.
        const bool beyond = up ? rate > m_rate && !qFuzzyCompare(rate, m_rate)
                               : rate < m_rate && !qFuzzyCompare(rate, m_rate);
        if (beyond && (!next || (up ? rate < *next : rate > *next)))
            next = rate;
    }
    if (next)
        setRate(*next);
}

bool PlaybackController::stepFrame(bool forward)
{
    MediaEngine *engine = m_context.liveEngine();
    if (!m_current || !engine || m_isPlaying)
        return false;
    // The result tells that a step was asked for, not that the engine showed another frame.
    engine->stepFrame(forward);
    return true;
}

void PlaybackController::dismissError()
{
    // Only the message goes. m_failed stays set, so the play button still asks for a retry.
    clearError();
}

void PlaybackController::beginOpen(const MediaEntry &entry)
{
    if (!m_context.mounted())
        return;
    m_current = entry;
    m_fileLoaded = false;
    // A target in the previous media must not be the base of the first step in this one.
    m_seekTarget.reset();
    if (!m_tracks.isEmpty()) {
        m_tracks.clear();
        Q_EMIT tracksChanged();
    }
    // A held error belongs to the attempt before this one. The exchange uses up the mark left by
    // beginRetry(): a retry keeps its sign, an ordinary open ends it, and the open after a retry
    // counts as ordinary again.
    m_heldError.reset();
    if (!std::exchange(m_retryRequested, false) && m_retrySign) {
        m_retrySign.reset();
        Q_EMIT retryingChanged();
    }
    Q_EMIT currentChanged();
    // Reset before clearError(), whose errorChanged would otherwise go out with the failed state
    // still set.
    m_failed = false;
    clearError();
    setLoading(true);
    if (m_subtitleName) {
        m_subtitleName.reset();
        Q_EMIT subtitleNameChanged();
    }
    // The old position and duration are dropped through the setters, so that listeners hear of it;
    // zero stands until the engine reports the new values.
    setPosition(0us);
    setDuration(0us);
}

void PlaybackController::beginRetry()
{
    if (!m_context.mounted())
        return;
    m_retryRequested = true;
    const bool was = m_retrySign != nullptr;
    // A retry during a running sign starts a new timer, but the sign was already up, so
    // retryingChanged is not emitted again.
    m_retrySign = m_context.clock()->singleShot(kRetrySignTime, [this] { endRetrySign(); });
    if (!was)
        Q_EMIT retryingChanged();
}

void PlaybackController::endRetrySign()
{
    // Cleared before anything is emitted, so a slot that reports a new error has it applied at
    // once and not held for a timer that has already fired.
    m_retrySign.reset();
    Q_EMIT retryingChanged();
    // The exchange empties the held error, so it is shown once. Without one, loading is switched
    // off here, because playing reports left it alone while the sign was up.
    if (const std::optional<QString> held = std::exchange(m_heldError, std::nullopt))
        applyError(*held);
    else if (m_context.mounted())
        setLoading(false);
}

void PlaybackController::showError(const QString &english)
{
    if (!m_context.mounted())
        return;
    // The engine and Qt tell why in English; the user reads the cause in Chinese first.
    const QString text = localizedFailureText(english);
    if (m_retrySign) {
        // A later error during the same sign replaces the earlier one, so the last cause is the
        // one shown.
        m_heldError = text;
        return;
    }
    applyError(text);
}

void PlaybackController::applyError(const QString &text)
{
    // errorChanged also announces the failed state, so it goes out when that state is new even if
    // the text is the same. A repeat of the same failure emits nothing.
    const bool wasFailed = std::exchange(m_failed, true);
    if (m_errorText != text) {
        m_errorText = text;
        Q_EMIT errorChanged();
    } else if (!wasFailed) {
        Q_EMIT errorChanged();
    }
    setLoading(false);
}

void PlaybackController::clearError()
{
    if (m_errorText) {
        m_errorText.reset();
        Q_EMIT errorChanged();
    }
}

void PlaybackController::setLoading(bool loading)
{
    if (loading != m_loading) {
        m_loading = loading;
        Q_EMIT loadingChanged();
    }
}

void PlaybackController::clearSubtitleText()
{
    if (!m_subtitleText.isEmpty()) {
        m_subtitleText.clear();
        Q_EMIT subtitleTextChanged();
    }
}

void PlaybackController::setSubtitleName(const QString &name)
{
    if (m_context.mounted() && m_subtitleName != name) {
        m_subtitleName = name;
        Q_EMIT subtitleNameChanged();
    }
}

QCoro::Task<bool> PlaybackController::waitUntilLoaded(milliseconds limit)
{
    QPointer self(this);
    // Copied, so that opening another source meanwhile ends the wait with false.
    const QString opened = currentSource();
    QElapsedTimer waited;
    waited.start();
    while (self && m_context.mounted() && !m_fileLoaded && !m_errorText && currentSource() == opened &&
           m_context.liveEngine() && waited.elapsed() < limit.count()) {
        // Waits in slices of at most 100 ms, because an error, a closed screen or a changed source
        // does not emit fileLoaded and is noticed only by checking again. The limit can be overrun
        // by up to one slice: 250 ms ends after about 300 ms.
        co_await qCoro(m_context.engine(), &MediaEngine::fileLoaded, 100ms);
    }
    // self comes first, since no member may be read once the controller is gone.
    co_return self &&m_fileLoaded &&currentSource() == opened;
}

void PlaybackController::release()
{
    // Lets the display sleep again, also when playback never reported a stop.
    keepDisplayAwake(false);
}

void PlaybackController::setPlaying(bool playing)
{
    if (playing != m_isPlaying) {
        m_isPlaying = playing;
        Q_EMIT playingChanged();
    }
}

void PlaybackController::setPosition(microseconds position)
{
    // Checked before the comparison below, so a report that repeats the known position can still
    // land a seek. For a target of 70 s, a report of 69.2 s counts as landed, and later steps
    // start from the reported position.
    if (m_seekTarget && std::chrono::abs(position - *m_seekTarget) <= kSeekLandingTolerance)
        m_seekTarget.reset();
    if (position != m_position) {
        m_position = position;
        Q_EMIT positionChanged();
    }
}

void PlaybackController::setDuration(microseconds duration)
{
    if (duration != m_duration) {
        m_duration = duration;
        Q_EMIT durationChanged();
    }
}

void PlaybackController::keepDisplayAwake(bool awake)
{
    // The flag records what the platform was last told, so repeated playing reports lead to one
    // call per change; without a platform it stays as it is.
    if (awake == m_displayAwake || !m_context.platform())
        return;
    m_displayAwake = awake;
    m_context.platform()->keepDisplayAwake(awake);
}

} // namespace tarn
