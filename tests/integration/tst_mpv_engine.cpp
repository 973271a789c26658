// MpvEngine against real libmpv (no video or sound output) on clips generated with ffmpeg.

#include "clips.h"
#include "common/errors.h"
#include "engine/mpv_engine.h"
#include "loopback_server.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <memory>

using namespace std::chrono_literals;
using tarn::MediaEngine;
using tarn::MpvEngine;

namespace {

/// Records every signal of an engine, in order, plus the last value of each.
struct Recorder
{
    // The tests compare this log for order and counts, and clear it between phases; the last-value
    // fields below keep their contents across such a clear.
    QStringList events;
    // The starting values of -1 lie outside what the tests expect to be reported, so a wait such
    // as volume == 100 cannot pass before a real signal has arrived.
    std::chrono::microseconds position{-1};
    std::chrono::microseconds duration{-1};
    double volume = -1;
    double rate = -1;
    bool playing = false;
    bool completed = false;
    bool buffering = false;
    QStringList errors;
    QString subtitle;

    // The engine is sender and context at once, so a signal emitted on its own thread runs these
    // handlers inside the emission. That is what lets tests inspect `events` directly after a call
    // returns, without spinning the event loop.
    explicit Recorder(MediaEngine *engine)
    {
        QObject::connect(engine, &MediaEngine::positionChanged, engine, [this](auto v) {
            position = v;
            events << QStringLiteral("position %1").arg(v.count());
        });
        QObject::connect(engine, &MediaEngine::durationChanged, engine, [this](auto v) {
            duration = v;
            events << QStringLiteral("duration %1").arg(v.count());
        });
        QObject::connect(engine, &MediaEngine::volumeChanged, engine, [this](double v) {
            volume = v;
            events << QStringLiteral("volume %1").arg(v);
        });
        QObject::connect(engine, &MediaEngine::rateChanged, engine, [this](double v) {
            rate = v;
            events << QStringLiteral("rate %1").arg(v);
        });
        QObject::connect(engine, &MediaEngine::playingChanged, engine, [this](bool v) {
            playing = v;
            // QString::arg() formats a bool as a number, hence "playing 1" and "playing 0" in the
            // expected lists.
            events << QStringLiteral("playing %1").arg(v);
        });
        QObject::connect(engine, &MediaEngine::completedChanged, engine, [this](bool v) {
            completed = v;
            events << QStringLiteral("completed %1").arg(v);
        });
        QObject::connect(engine, &MediaEngine::bufferingChanged, engine, [this](bool v) {
            buffering = v;
            events << QStringLiteral("buffering %1").arg(v);
        });
        QObject::connect(engine, &MediaEngine::errorOccurred, engine, [this](const QString &v) {
            errors << v;
            events << QStringLiteral("error %1").arg(v);
        });
        QObject::connect(engine, &MediaEngine::subtitleTextChanged, engine, [this](const QString &v) {
            subtitle = v;
            events << QStringLiteral("subtitle %1").arg(v);
        });
    }
};

QString fileUri(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

} // namespace

class TestMpvEngine : public QObject
{
    Q_OBJECT

private:
    // Holds the media files as well as the engines' temp folders, and is deleted with the test
    // object.
    QTemporaryDir m_dir;
    QString m_clip;  // 3 s with sound
    QString m_short; // 1 s, no sound

    // The engine's temp folder lies inside m_dir, which propertiesReadWithoutBlocking relies on
    // when it checks the prefix of the cache path. The caller owns the engine and decides when it
    // is destroyed.
    std::unique_ptr<MpvEngine> makeEngine()
    {
        MpvEngine::Options options;
        options.tempFolder = m_dir.path();
        // mpv's null audio output discards the sound but keeps playback at normal speed, so no
        // sound device is needed and the timing checks still hold.
        options.extraOptions = {{QStringLiteral("ao"), QStringLiteral("null")}};
        return std::make_unique<MpvEngine>(options);
    }

private Q_SLOTS:
    // Qt Test runs this once before the test methods; if a check fails here, they are not run.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = m_dir.filePath(QStringLiteral("clip with space.mp4"));
        m_short = m_dir.filePath(QStringLiteral("short.mp4"));
        QVERIFY(tarn::test::makeClip(m_clip, {.seconds = 3, .width = 160, .height = 90}));
        QVERIFY(tarn::test::makeClip(m_short, {.seconds = 1, .width = 160, .height = 90, .audio = false}));
        QFile garbage(m_dir.filePath(QStringLiteral("garbage.mp4")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        QByteArray noise;
        for (int i = 0; i < 4096; ++i)
            noise.append(char((i * 7919) % 251));
        garbage.write(noise);
        QFile subtitle(m_dir.filePath(QStringLiteral("sub.srt")));
        QVERIFY(subtitle.open(QIODevice::WriteOnly));
        // The cue lasts from 0 to 9 s, longer than the 3 s clip, so it is due at whatever position
        // playback has reached when the file is added. The QFile flushes and closes when it leaves
        // scope, before a test reads it.
        subtitle.write("1\n00:00:00,000 --> 00:00:09,000\nHello subtitle\n");
    }

    void openReportsStoppedStateThenPlaying()
    {
        auto engine = makeEngine();
        Recorder r(engine.get());
        QTRY_COMPARE(r.volume, 100.0); // initial values arrive once the core runs
        // Drops the start-up values, so index 0 of the log is the first report caused by open().
        r.events.clear();

        engine->open(fileUri(m_clip)); // a file: URI with an escaped space
        const QStringList expected{QStringLiteral("playing 0"), QStringLiteral("completed 0"),
                                   QStringLiteral("position 0"), QStringLiteral("duration 0"),
                                   QStringLiteral("playing 1")};
        // No event loop runs between open() and this line, so the five reports must come from the
        // call itself, in this order: the old state is reset before playing is announced.
        QCOMPARE(r.events.mid(0, 5), expected);

        // Allows 100 ms either way, since a container's duration need not be exactly the 3 s asked
        // for.
        QTRY_VERIFY_WITH_TIMEOUT(r.duration > 2900ms && r.duration < 3100ms, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(r.position > 300ms, 10000);
        QVERIFY(r.events.contains(QStringLiteral("buffering 1"))); // at the file's start
        QTRY_VERIFY(!r.buffering);
        QVERIFY(r.playing);
        QVERIFY(r.errors.isEmpty());
        // Only the open itself reported playing: no flicker while the file starts.
        QCOMPARE(r.events.count(QStringLiteral("playing 1")), 1);
        // The single "playing 0" is the reset made by open(). A second one would mean that the
        // core's own state changes during loading leak through as a pause.
        QCOMPARE(r.events.count(QStringLiteral("playing 0")), 1);
    }

    // Position reports are spaced out, but the one at the end is the core's exact final value,
    // and the end of the media is "completed" with playing false.
    void playsToTheEndAndRestartsFromZero()
    {
        auto engine = makeEngine();
        Recorder r(engine.get());
        engine->open(m_short); // a plain path works as well
        QTRY_VERIFY_WITH_TIMEOUT(r.completed, 15000);
        QVERIFY(!r.playing);
        QVERIFY(!r.buffering);
        // Two whole intervals give a report still held back by the spacing time to arrive before
        // the positions are compared.
        QTest::qWait(2 * int(MpvEngine::positionInterval.count()));
        const double corePosition =
            QCoro::waitFor(engine->readProperty(QStringLiteral("time-pos"))).value().toDouble();
        // time-pos is in seconds and the signal in microseconds: 0.958333 becomes 958333. Rounding
        // is needed because the product may fall just below the whole number, and truncation would
        // then lose one.
        QCOMPARE(r.position.count(), std::llround(corePosition * 1e6));
        QVERIFY(r.position > 800ms);
        const int reports = int(r.events.filter(QStringLiteral("position")).size());
        QVERIFY2(reports < 20, qPrintable(QString::number(reports))); // ~24 frames, throttled

        r.events.clear();
        engine->playOrPause(); // at the end: from the start again
        // Checked without waiting, so both reports must be made inside playOrPause(), with
        // completed withdrawn before playing is announced.
        QCOMPARE(r.events.mid(0, 2),
                 (QStringList{QStringLiteral("completed 0"), QStringLiteral("playing 1")}));
        // r.position still holds the end value of more than 800 ms here, so dropping below 500 ms
        // proves that a new report from near the start came in. The wait after it needs a second
        // completion, because "completed 0" has reset the flag.
        QTRY_VERIFY_WITH_TIMEOUT(r.position < 500ms, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(r.completed, 15000);
    }

    void pauseAndSeek()
    {
        auto engine = makeEngine();
        Recorder r(engine.get());
        engine->open(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(r.position > 200ms, 10000);

        r.events.clear();
        engine->playOrPause();
        QCOMPARE(r.events.value(0), QStringLiteral("playing 0")); // at once
        // The engine reports the pause before the core has confirmed it, so the core's own
        // property is polled until it agrees.
        QTRY_COMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("pause"))),
                     std::optional<QString>(QStringLiteral("yes")));
        QVERIFY(!r.buffering); // the user's pause is not waiting for data

        engine->seek(2250ms);
        // The engine is paused, so this position can only come from the seek; a seek must be
        // reported even when playback is not advancing.
        QTRY_VERIFY_WITH_TIMEOUT(r.position >= 2200ms && r.position <= 2300ms, 10000);
        QVERIFY(!r.playing);
        QVERIFY(!r.buffering);
        // Whole milliseconds reach the core: hr-seek lands on the frame at or before them.
        engine->seek(1000ms);
        // The upper bound has no slack: landing on a later frame than requested, even by a little,
        // fails. This seek also goes backwards, from about 2250 ms.
        QTRY_VERIFY_WITH_TIMEOUT(r.position >= 950ms && r.position <= 1000ms, 10000);
        // The log was last cleared before the pause, so this covers both seeks: neither may resume
        // playback, even briefly.
        QVERIFY(!r.events.contains(QStringLiteral("playing 1")));
    }

    // A loaded machine may run a request in the core long after the engine made it, and the core
    // meanwhile reports what it did before: that report must not undo the request, not even for a
    // moment (the desktop's media controls took such a moment for a start of playback).
    void aReportOlderThanTheLastRequestDoesNotUndoIt()
    {
        auto engine = makeEngine();
        Recorder r(engine.get());
        engine->open(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(r.position > 200ms && r.playing, 10000);
        engine->playOrPause();
        QTRY_COMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("pause"))),
                     std::optional<QString>(QStringLiteral("yes")));
        const auto pausedAt = r.position;

        engine->playOrPause(); // play, run by the core at once
        engine->holdRequestsUntilVideoOutput();
        r.events.clear();
        engine->playOrPause(); // pause, not yet run by the core
        QVERIFY(!r.playing);
        // The core plays on; its report of the play comes before those of the position.
        QTRY_VERIFY_WITH_TIMEOUT(r.position > pausedAt + 300ms, 10000);
        engine->releaseHeldRequests();
        QTRY_COMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("pause"))),
                     std::optional<QString>(QStringLiteral("yes")));
        QVERIFY2(!r.events.contains(QStringLiteral("playing 1")), qPrintable(r.events.join(u',')));
        QVERIFY(!r.playing);
    }

    void seekWhilePlayingIsExact()
    {
        // Keyframes are 1 s apart: a keyframe seek would land at 2 s. An exact seek that skips the
        // frames before the target still lands on it (the first report may be a frame or two later).
        auto engine = makeEngine();
        Recorder r(engine.get());
        engine->open(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(r.position > 200ms && r.playing, 10000);
        r.events.clear();
        engine->seek(2250ms);
        const QRegularExpression positionEvent(QStringLiteral("position \\d+"));
        QTRY_VERIFY_WITH_TIMEOUT(r.events.indexOf(positionEvent) >= 0, 10000);
        const QString landed = r.events.at(r.events.indexOf(positionEvent));
        const auto at = std::chrono::microseconds(landed.mid(9).toLongLong());
        QVERIFY2(at >= 2200ms && at < 2500ms, qPrintable(landed));
    }

    void volumeAndRate()
    {
        auto engine = makeEngine();
        Recorder r(engine.get());
        engine->open(m_clip);
        // Set without waiting for the file to load, so a volume change must also survive the start
        // of playback.
        engine->setVolume(40);
        QTRY_COMPARE(r.volume, 40.0);
        engine->setVolume(150); // above the range: clamped
        QTRY_COMPARE(r.volume, 100.0);
        // The lower end is clamped too: -5 arrives as 0.
        engine->setVolume(-5);
        QTRY_COMPARE(r.volume, 0.0);

        engine->setRate(1.5);
        QTRY_COMPARE(r.rate, 1.5);
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("speed"))),
                 std::optional<QString>(QStringLiteral("1.500000")));
        // NaN is the awkward case: comparisons with it are false, so a guard written as `rate <=
        // 0` would let it through, while `!(rate > 0)` refuses it.
        for (double bad : {0.0, -1.0, std::nan("")}) {
            try {
                engine->setRate(bad);
                QFAIL("a rate not above 0 must be refused");
            } catch (const tarn::StateException &e) {
                QVERIFY(e.text().startsWith(QStringLiteral("Bad state: ")));
            }
        }
        // Gives a wrongly forwarded rate time to come back as a signal before the old value is
        // confirmed.
        QTest::qWait(200);
        QCOMPARE(r.rate, 1.5);
        QCOMPARE(r.events.count(QStringLiteral("volume 40")), 1); // value signals only on change
    }

    void propertiesReadWithoutBlocking()
    {
        auto engine = makeEngine();
        engine->applyPlaybackDefaults();
        // Read right after the asynchronous write: the read, asynchronous too, sees it.
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("demuxer-readahead-secs"))),
                 std::optional<QString>(QStringLiteral("8.000000")));
        // The core's verdict is not reported by a write...
        QVERIFY(engine->setProperty(QStringLiteral("speed"), QStringLiteral("0")));
        // Both writes return true although the core refuses them: the result says that the request
        // was passed on, not that it took effect. The next read shows speed still at 1.
        QVERIFY(engine->setProperty(QStringLiteral("no-such-property"), QStringLiteral("1")));
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("speed"))),
                 std::optional<QString>(QStringLiteral("1.000000")));
        // ...an unavailable property reads as empty text, an unknown one as nothing.
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("duration"))),
                 std::optional<QString>(QString()));
        // Callers can tell the two cases apart: an optional holding empty text for a known
        // property without a value, as with duration while no file is open, and an empty optional
        // for a name the core does not know.
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("no-such-property"))), std::nullopt);
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("hwdec"))),
                 std::optional<QString>(QStringLiteral("auto-safe")));
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("cache-dir"))),
                 std::optional<QString>(engine->cacheFolder()));
        QVERIFY(engine->cacheFolder().startsWith(m_dir.path()));
        QVERIFY(QDir(engine->cacheFolder()).exists());
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("cache-on-disk"))),
                 std::optional<QString>(QStringLiteral("yes")));
        // The whole option list is compared as one string, so changing the order of the entries
        // fails this check as well as changing a value.
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("demuxer-lavf-o"))),
                 std::optional<QString>(
                     QStringLiteral("seg_max_retry=5,strict=experimental,allowed_extensions=ALL,"
                                    "protocol_whitelist=udp,rtp,tcp,tls,data,file,http,https,"
                                    "crypto")));
    }

    void subtitleFileBecomesActive()
    {
        auto engine = makeEngine();
        Recorder r(engine.get());
        engine->open(m_clip);
        // A known duration shows that the file is loaded; mpv refuses to add a subtitle track
        // while nothing is loaded.
        QTRY_VERIFY_WITH_TIMEOUT(r.duration > 0us, 10000);
        QCoro::waitFor(engine->addSubtitle(fileUri(m_dir.filePath(QStringLiteral("sub.srt"))),
                                           QStringLiteral("中文字幕")));
        QTRY_COMPARE_WITH_TIMEOUT(r.subtitle, QStringLiteral("Hello subtitle"), 10000);
        // The non-ASCII title must come back unchanged, which covers the text conversion both into
        // the core and out of it.
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("current-tracks/sub/title"))),
                 std::optional<QString>(QStringLiteral("中文字幕")));
        QVERIFY(r.errors.isEmpty());
    }

    void disposeEndsEverything()
    {
        auto engine = makeEngine();
        Recorder r(engine.get());
        engine->open(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(r.position > 100ms, 10000);
        const QString cache = engine->cacheFolder();
        QVERIFY(QDir(cache).exists());

        QSignalSpy disposing(engine.get(), &MpvEngine::disposing);
        engine->dispose();
        QCOMPARE(disposing.count(), 1);
        // Counted after dispose() returns, so reports made during the call are allowed and later
        // ones are not.
        const int seen = int(r.events.size());
        QVERIFY(!engine->isAlive());
        QVERIFY(!QDir(cache).exists()); // nothing else held the instance: gone with its cache
        QTest::qWait(500);
        QCOMPARE(r.events.size(), seen); // no event afterwards

        // After disposal the calls fail in two ways: property access quietly gives false or
        // nothing, while open() and seek() throw a StateException.
        QVERIFY(!engine->setProperty(QStringLiteral("volume"), QStringLiteral("50")));
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("volume"))), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(tarn::StateException, engine->open(m_clip));
        QVERIFY_THROWS_EXCEPTION(tarn::StateException, engine->seek(0ms));
        engine->dispose(); // twice is harmless
        QCOMPARE(r.events.size(), seen);
    }

    // A signal handler may dispose the engine in the middle of a report.
    void disposeFromAHandler()
    {
        auto engine = makeEngine();
        Recorder r(engine.get());
        // Connected after the Recorder, and Qt calls handlers in connection order, so the position
        // that triggers the disposal is logged first. The engine is then disposed while its own
        // emission is still on the stack.
        QObject::connect(engine.get(), &MediaEngine::positionChanged, engine.get(), [&](auto position) {
            if (position > 200ms)
                engine->dispose();
        });
        engine->open(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isAlive(), 10000);
        const int seen = int(r.events.size());
        QTest::qWait(300);
        QCOMPARE(r.events.size(), seen);
    }

    void destroyWhilePlaying()
    {
        QString cache;
        {
            auto engine = makeEngine();
            engine->open(m_clip);
            QTest::qWait(200);
            // The path has to be copied out while the engine exists. dispose() is never called
            // here, so the destructor alone must stop playback and remove the folder.
            cache = engine->cacheFolder();
        }
        QVERIFY(!QDir(cache).exists());
    }

    void playsOverHttpWithSeeking()
    {
        tarn::test::LoopbackServer server(m_dir.path());
        QVERIFY(server.isRunning());
        auto engine = makeEngine();
        Recorder r(engine.get());
        engine->open(server.url(QStringLiteral("/clip%20with%20space.mp4")));
        QTRY_VERIFY_WITH_TIMEOUT(r.duration > 2900ms && r.duration < 3100ms, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(r.position > 200ms, 15000);
        engine->seek(2500ms);
        // Only half a second remains after 2500 ms and reports are spaced out, so reaching the end
        // counts as proof of the seek too.
        QTRY_VERIFY_WITH_TIMEOUT(r.position >= 2400ms || r.completed, 15000);
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("seekable"))),
                 std::optional<QString>(QStringLiteral("yes")));
        QTRY_VERIFY_WITH_TIMEOUT(r.completed, 15000);
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(u'\n')));

        // A server error is an error text too.
        r.errors.clear();
        engine->open(server.url(QStringLiteral("/status/404/clip.mp4")));
        // Just the presence of an error is checked, as its wording comes from the layers below.
        // The list was emptied first, so an earlier message cannot satisfy the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!r.errors.isEmpty(), 15000);
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestMpvEngine)
#include "tst_mpv_engine.moc"
