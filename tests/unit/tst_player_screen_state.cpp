/*
 * Drives a PlayerScreenState through its playback, sources and controls parts and its key
 * handling, with a fake engine, platform, window and clock behind it. The tests emit engine
 * signals or call the state, then compare its properties and the calls the fakes recorded. Flows
 * started on the way have to finish before their effects are read, which is what QCoro::waitFor,
 * the settle() calls and the QTRY macros are for. Hide delays, message times and other limits pass
 * by advancing the fake clock, so they can be checked to the millisecond.
 */
#include "fake_clock.h"
#include "fake_engine.h"
#include "fake_platform.h"
#include "notify_counter.h"
#include "screen_settle.h"
#include "screens/controls_visibility_controller.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"
#include "screens/sources_controller.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace tarn;
using namespace tarn::test;

namespace {

// The order of the members matters: the state is declared last and so destroyed first, while the
// clock, platform and window it was given by address still exist.
struct Fixture
{
    FakeClock clock;
    FakePlatform platform;
    FakeWindow window;
    // Not owned. The state receives the engine as a unique_ptr from the factory below, and this
    // pointer is good only as long as the state keeps that object.
    FakeEngine *engine = nullptr;
    std::unique_ptr<PlayerScreenState> state;

    explicit Fixture(bool withWindow = true, std::optional<QString> initial = std::nullopt)
    {
        // Without a window the platform's pointer keeps its default, which is how
        // systemFullScreenSwitchesTheLayout() tests a player that has none.
        if (withWindow)
            platform.fakeWindow = &window;
        state = std::make_unique<PlayerScreenState>(
            [this] {
                auto e = std::make_unique<FakeEngine>();
                // The address has to be taken before the unique_ptr is handed over on return.
                engine = e.get();
                return e;
            },
            &platform, &clock);
        // The initial source is only handed over here; opening it takes a separate call to
        // openInitialSource(), as initialSource() shows.
        state->initialize(initial);
    }
    /// Opens `source` as media the engine can play (60 s long) and lets the engine load it.
    void open(const QString &source, MediaKind kind = MediaKind::local, bool remember = true)
    {
        // Has to come before the open: a source the fake engine was not told about fails to load.
        engine->addMedia(source, 60s);
        openAsIs(source, kind, remember);
    }
    /// Opens `source` as it is: a path that does not exist fails, as it would in libmpv.
    void openAsIs(const QString &source, MediaKind kind = MediaKind::local, bool remember = true)
    {
        // Waiting runs openMedia() to its end. The result of the load, good or bad, comes in with
        // the engine's settle() after it.
        QCoro::waitFor(state->openMedia(MediaEntry{source, source, kind}, remember));
        engine->settle();
    }
    // Emits only the engine's report, without a call to the engine, so a test sees how the state
    // reacts to the signal itself.
    void play() { Q_EMIT engine->playingChanged(true); }
    QStringList recentSources() const
    {
        QStringList list;
        for (const auto &e : state->sources()->recentEntries())
            list << e.source;
        return list;
    }
};

} // namespace

class PlayerScreenStateTest : public QObject
{
    Q_OBJECT
private slots:
    void recentListRules()
    {
        Fixture f;
        f.open("/v/a.mp4");
        f.open("/v/b.mp4");
        f.open("/v/b.mp4");
        // Opening the entry that is already on top leaves a single entry, and opening an older one
        // moves it to the top.
        QCOMPARE(f.recentSources(), QStringList({"/v/b.mp4", "/v/a.mp4"}));
        f.open("/v/a.mp4");
        QCOMPARE(f.recentSources(), QStringList({"/v/a.mp4", "/v/b.mp4"}));
        f.open("/v/A.mp4");
        // Paths are compared with their case, so A.mp4 and a.mp4 are two entries.
        QCOMPARE(f.recentSources(), QStringList({"/v/A.mp4", "/v/a.mp4", "/v/b.mp4"}));
        f.open("/tmp/out.mp4", MediaKind::local, false);
        // Opened with remember set to false, the file becomes the current source but leaves the
        // list as it was.
        QCOMPARE(f.recentSources().first(), QStringLiteral("/v/A.mp4"));
        QCOMPARE(f.state->playback()->currentSource(), QStringLiteral("/tmp/out.mp4"));
        for (int i = 0; i < 9; ++i)
            f.open(QStringLiteral("/v/%1.mp4").arg(i));
        // The list holds eight. Nine new files push out the three older entries and the first of
        // the nine, 0.mp4, so 1.mp4 is the last one left.
        QCOMPARE(f.recentSources().size(), 8);
        QCOMPARE(f.recentSources().first(), QStringLiteral("/v/8.mp4"));
        QCOMPARE(f.recentSources().last(), QStringLiteral("/v/1.mp4"));
    }

    void openResetsTheScreenAndAddressesTheEngine()
    {
        Fixture f;
        f.open("/v/first clip.mp4");
        Q_EMIT f.engine->positionChanged(5s);
        Q_EMIT f.engine->durationChanged(60s);
        // Position, duration and error are all set here so that the next open has something to
        // reset. The spaces around the error text are trimmed off.
        Q_EMIT f.engine->errorOccurred(QStringLiteral("  broken  "));
        QCOMPARE(f.state->playback()->errorText(), QStringLiteral("broken"));

        // Created after the jump to 5 s, so the spy counts only what the second open causes: one
        // change back to 0, told once.
        QSignalSpy positions(f.state->playback(), &Playback::positionChanged);
        const QString address = QStringLiteral("https://cdn.example.com/live/index.m3u8");
        f.engine->addMedia(address, 0us);
        QCoro::waitFor(f.state->openMedia(MediaEntry{address, address, MediaKind::network}));
        // A local path reaches the engine as a file URL with its space written as %20; a network
        // address is passed on unchanged.
        QCOMPARE(
            f.engine->calls.filter("open "),
            QStringList({"open file:///v/first%20clip.mp4", "open https://cdn.example.com/live/index.m3u8"}));
        QVERIFY(!f.state->playback()->hasError());
        QVERIFY(f.state->controls()->visible());
        QCOMPARE(f.state->playback()->position(), 0us);
        QCOMPARE(f.state->playback()->duration(), 0us);
        QCOMPARE(positions.count(), 1);
        QVERIFY(f.state->playback()->currentIsHls());
        QCOMPARE(f.state->playback()->currentHost(), QStringLiteral("cdn.example.com"));
        // The engine reports the stopped state and then playing as it takes the open: the stage's
        // busy sign then follows the engine's buffering while the file loads.
        QVERIFY(!f.state->playback()->loading());
        QVERIFY(f.state->playback()->isPlaying());
    }

    void failedOpenShowsOneErrorAndKeepsTheEntry()
    {
        Fixture f;
        f.openAsIs("/v/missing.mp4");
        // The source was never added to the engine, so the load fails. The message has to name the
        // path, since that is what tells the user which file it was.
        QVERIFY2(f.state->playback()->errorText().contains("/v/missing.mp4"),
                 qPrintable(f.state->playback()->errorText()));
        QVERIFY(!f.state->playback()->loading());
        QVERIFY(!f.state->playback()->isPlaying());
        // The failed source stays current and in the recent list, which is what lets the user try
        // it again.
        QCOMPARE(f.state->playback()->currentSource(), QStringLiteral("/v/missing.mp4"));
        QCOMPARE(f.recentSources(), QStringList({"/v/missing.mp4"}));

        // A good file afterwards plays with no stale error.
        f.open("/v/good.mp4");
        QVERIFY(!f.state->playback()->hasError());
        QVERIFY(f.state->playback()->isPlaying());
        QCOMPARE(f.state->playback()->duration(), 60s);
    }

    // Once the overlay is closed, what the controls offer for a media that failed is a retry: the
    // play button (and Space, and a tap) open it again, with the busy sign up for a moment at least
    // even when it fails again at once.
    void playingAFailedMediaOpensItAgain()
    {
        Fixture f;
        f.openAsIs("/v/late.mp4");
        QVERIFY(f.state->playback()->failed());
        // Dismissing removes the error text but not the failed state. That state is what turns the
        // next play press into a new open instead of a playOrPause.
        f.state->playback()->dismissError();
        QVERIFY(!f.state->playback()->hasError());
        QVERIFY(f.state->playback()->failed());

        // The play button, Space and a direct retry have to lead to the same result, so all three
        // go through the same steps.
        for (const auto &press : std::initializer_list<std::function<void()>>{
                 [&] { f.state->playback()->togglePlayback(); }, [&] { f.state->handleKey(Qt::Key_Space); },
                 [&] { f.state->retryCurrent(); }}) {
            // The call log grows over the whole loop, so each round compares with the count it
            // started from.
            const qsizetype opensBefore = f.engine->calls.filter("open ").size();
            press();
            // The order counts: the state has to get as far as asking for the open before the
            // engine can have an answer to give.
            settle(f.state);
            f.engine->settle();
            QCOMPARE(f.engine->calls.filter("open ").size(), opensBefore + 1);
            QVERIFY2(f.engine->calls.filter("playOrPause").isEmpty(), qPrintable(f.engine->calls.join(";")));
            // It failed again at once, but the ring shows and the overlay waits.
            QVERIFY(f.state->playback()->loading());
            QVERIFY(!f.state->playback()->hasError());
            press(); // a second press meanwhile starts nothing more
            settle(f.state);
            QCOMPARE(f.engine->calls.filter("open ").size(), opensBefore + 1);
            // The end of the sign time does two things at once: the busy sign goes, and the error
            // held back until now is shown.
            f.clock.advance(Playback::kRetrySignTime);
            QVERIFY(!f.state->playback()->loading());
            QVERIFY2(f.state->playback()->errorText().contains("/v/late.mp4"),
                     qPrintable(f.state->playback()->errorText()));
            // Closes the overlay again, so that the next way of pressing starts from the same
            // state as the first.
            f.state->playback()->dismissError();
        }

        // The file is there now: the retry plays it, and from then on the button plays and pauses.
        f.engine->addMedia("/v/late.mp4", 60s);
        f.state->playback()->togglePlayback();
        settle(f.state);
        f.engine->settle();
        QVERIFY(!f.state->playback()->failed());
        QVERIFY(f.state->playback()->loading()); // until the ring has shown long enough
        // Presses wait for the ring, but a pause asked for outright (the desktop's media controls)
        // pauses at once, so that their Stop does not say "stopped" while it plays on.
        QVERIFY(f.state->playback()->isPlaying());
        f.state->playback()->togglePlayback();
        // The file plays already, but a toggle during the busy sign is dropped. Were it passed on,
        // an impatient second press would pause what the first one had started.
        QVERIFY(f.engine->calls.filter("playOrPause").isEmpty());
        f.state->playback()->pause();
        settle(f.state);
        f.engine->settle();
        QVERIFY(!f.state->playback()->isPlaying());
        f.state->playback()->pause(); // nothing plays: nothing more is asked
        // Two calls to pause() leave one entry: the first stopped the playback, and the second
        // found nothing playing.
        QCOMPARE(f.engine->calls.filter(QRegularExpression(QStringLiteral("^pause"))).size(), 1);
        f.state->playback()->togglePlayback(); // still waiting for the ring
        QVERIFY(!f.state->playback()->isPlaying());
        f.clock.advance(Playback::kRetrySignTime);
        f.state->playback()->togglePlayback(); // plays on
        settle(f.state);
        f.engine->settle();
        QVERIFY(!f.state->playback()->loading());
        QVERIFY(f.state->playback()->isPlaying());
        f.state->playback()->togglePlayback();
        // Only the last two presses count, one to play on and one to pause. Those made while the
        // ring showed never reached the engine.
        QCOMPARE(f.engine->calls.filter("playOrPause").size(), 2);
        QVERIFY(!f.state->playback()->isPlaying());
    }

    void errorTextsNameTheCauseInChinese()
    {
        Fixture f;
        f.open("/v/a.mp4");
        Q_EMIT f.engine->errorOccurred(
            QStringLiteral("Failed to open http://h/a.m3u8: HTTP error 404 Not Found"));
        // Only the beginning is compared: the cause in Chinese with the status 404 taken from the
        // engine's message, up to the full-width bracket that follows.
        QVERIFY2(f.state->playback()->errorText().startsWith(QStringLiteral("服务器返回 HTTP 404（")),
                 qPrintable(f.state->playback()->errorText()));
        Q_EMIT f.engine->warningOccurred(
            QStringLiteral("tcp: Connection to tcp://h:80 failed: Connection refused"));
        // A warning is put into words in the same way as an error, but goes to the message bar
        // behind a prefix of its own.
        QVERIFY2(f.state->message().startsWith(QStringLiteral("播放出现问题：服务器拒绝了连接（")),
                 qPrintable(f.state->message()));
    }

    // Failures that leave the picture playing are told in the message bar, never over the stage.
    void warningsDoNotCoverThePicture()
    {
        Fixture f;
        f.open("https://h.example/live.m3u8", MediaKind::network);
        Q_EMIT f.engine->warningOccurred(QStringLiteral("此媒体流不支持跳转到该位置"));
        // A text that is already Chinese is kept word for word behind the prefix.
        QCOMPARE(f.state->message(), QStringLiteral("播放出现问题：此媒体流不支持跳转到该位置"));
        QVERIFY(!f.state->playback()->hasError());
        QVERIFY(f.state->playback()->isPlaying());
        QVERIFY(!f.state->playback()->loading());
    }

    void subtitleFiles()
    {
        QTemporaryDir dir;
        const QString good = dir.filePath("good.srt");
        const QString bad = dir.filePath("bad.srt");
        QFile goodFile(good);
        QVERIFY(goodFile.open(QIODevice::WriteOnly));
        // One complete cue, enough for the file to load as subtitles. The file is closed before
        // use so that its content is on disk when it is read.
        goodFile.write("1\n00:00:00,000 --> 00:00:09,000\nHello\n");
        goodFile.close();
        QFile badFile(bad);
        QVERIFY(badFile.open(QIODevice::WriteOnly));
        // 512 equal bytes without any cue: the file exists and can be opened, but does not load as
        // subtitles.
        badFile.write(QByteArray(512, '\x7f'));
        badFile.close();

        Fixture f;
        f.open("/v/a.mp4");
        f.engine->setSubtitleText(QStringLiteral("old line"));
        // The answer has to be queued before the flow starts, because the file dialog takes its
        // result from this queue.
        f.platform.fileAnswers.enqueue(good);
        QCoro::waitFor(flowOf([&] { f.state->sources()->addSubtitleFile(); }));
        QCOMPARE(f.state->playback()->subtitleName(), QStringLiteral("good.srt"));
        QCOMPARE(f.state->playback()->subtitleText(), QString()); // the old track's text went first
        QVERIFY(f.state->message().isEmpty());

        // One that cannot be read: the reason in the message bar, the name, the line on screen and
        // the picture unchanged.
        f.engine->setSubtitleText(QStringLiteral("working line"));
        // Two ways to fail: a file with unusable content, and one that does not exist. Both must
        // leave the working subtitle in place.
        for (const QString &path : {bad, dir.filePath("nosuch.srt")}) {
            f.platform.fileAnswers.enqueue(path);
            QCoro::waitFor(flowOf([&] { f.state->sources()->addSubtitleFile(); }));
            QVERIFY2(f.state->message().startsWith(QStringLiteral("字幕加载失败：")) &&
                         f.state->message().contains(path),
                     qPrintable(f.state->message()));
            QCOMPARE(f.state->playback()->subtitleName(), QStringLiteral("good.srt"));
            QCOMPARE(f.state->playback()->subtitleText(), QStringLiteral("working line"));
            // Only the file that does not exist has a cause the test can name. For the other one
            // the general prefix and the path are enough.
            if (path.endsWith(QLatin1String("nosuch.srt")))
                QVERIFY2(f.state->message().startsWith(QStringLiteral("字幕加载失败：文件不存在（")),
                         qPrintable(f.state->message()));
            QVERIFY(!f.state->playback()->hasError());
            QVERIFY(f.state->playback()->isPlaying());
        }
    }

    void minimisingPausesWithoutResuming()
    {
        Fixture f;
        f.open("/v/a.mp4");
        QVERIFY(f.state->playback()->isPlaying());
        f.window.systemMinimizes();
        QVERIFY(!f.state->playback()->isPlaying());
        // The request has to be an outright pause. A toggle would be wrong here, as it starts a
        // video that was already paused.
        QVERIFY(f.engine->calls.contains(QStringLiteral("pause")));
        f.window.systemSetsFullScreen(false); // coming back
        QVERIFY(!f.state->playback()->isPlaying());
        QVERIFY(!f.engine->calls.contains(QStringLiteral("playOrPause")));

        // Paused: minimising asks nothing.
        f.engine->calls.clear();
        f.window.systemMinimizes();
        // The log was cleared just before, so this rules out every engine call and not only a
        // pause.
        QVERIFY(f.engine->calls.isEmpty());
    }

    void displayStaysAwakeOnlyWhilePlaying()
    {
        Fixture f;
        f.open("/v/a.mp4");
        // The list holds each request made to the platform, so comparing all of it also shows that
        // no request was repeated.
        QCOMPARE(f.platform.displayAwake, QList<bool>({true}));
        QCoro::waitFor(flowOf([&] { f.state->playback()->togglePlayback(); }));
        QCOMPARE(f.platform.displayAwake, QList<bool>({true, false}));
        QCoro::waitFor(flowOf([&] { f.state->playback()->togglePlayback(); }));
        // 61 s is more than the 60 s the media lasts, so playback reaches its end, and that has to
        // release the display just as a pause does.
        f.engine->playFor(61s); // to the end
        QCOMPARE(f.platform.displayAwake, QList<bool>({true, false, true, false}));
        QCoro::waitFor(flowOf([&] { f.state->playback()->togglePlayback(); }));
        f.state->dispose();
        // Whatever the press after the end started, dispose() must leave "not awake" as the last
        // request, or the display would stay on after the player is gone.
        QCOMPARE(f.platform.displayAwake.last(), false);
    }

    void engineErrorsReachTheStage()
    {
        Fixture f;
        f.open("/v/a.mp4");
        f.play();
        // 3 s is past the 2600 ms after which the controls hide, so it can be seen whether an
        // error brings them back.
        f.clock.advance(3s);
        QVERIFY(!f.state->controls()->visible());
        // Nothing is left of this text once it is trimmed, so it counts as no error: no overlay,
        // and the controls stay hidden.
        Q_EMIT f.engine->errorOccurred(QStringLiteral("   "));
        QVERIFY(!f.state->playback()->hasError());
        QVERIFY(!f.state->controls()->visible());
        Q_EMIT f.engine->errorOccurred(QStringLiteral("Failed to open file\n"));
        QCOMPARE(f.state->playback()->errorText(), QStringLiteral("Failed to open file"));
        QVERIFY(f.state->controls()->visible());
    }

    void keyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<bool>("handled");
        // The complete log that the key must produce. An empty string means that nothing at all
        // may be called.
        QTest::addColumn<QString>("call");
        QTest::newRow("space") << int(Qt::Key_Space) << false << true << "playOrPause";
        // The expected values follow from what keyTable() sets up, 30 s of 60 s and volume 50:
        // left gives 30 - 10 = 20 s, and up gives 50 + 5 = 55.
        QTest::newRow("left") << int(Qt::Key_Left) << false << true << "seek 20000";
        QTest::newRow("right") << int(Qt::Key_Right) << false << true << "seek 40000";
        QTest::newRow("up") << int(Qt::Key_Up) << false << true << "volume 55";
        QTest::newRow("down") << int(Qt::Key_Down) << false << true << "volume 45";
        QTest::newRow("m") << int(Qt::Key_M) << false << true << "volume 0";
        QTest::newRow("f") << int(Qt::Key_F) << false << true << "fullscreen 1";
        QTest::newRow("f11") << int(Qt::Key_F11) << false << true << "fullscreen 1";
        QTest::newRow("escape in full screen") << int(Qt::Key_Escape) << true << true << "fullscreen 0";
        // Escape is reported as handled only when there is a full screen to leave.
        QTest::newRow("escape otherwise") << int(Qt::Key_Escape) << false << false << "";
        QTest::newRow("other") << int(Qt::Key_Q) << false << false << "";
        QTest::newRow("[") << int(Qt::Key_BracketLeft) << false << true << "rate 0.75";
        QTest::newRow("]") << int(Qt::Key_BracketRight) << false << true << "rate 1.25";
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << false << true << "rate 1";
        // The comma steps a frame, which needs a paused video; while playing the key counts as not
        // handled.
        QTest::newRow(", while playing") << int(Qt::Key_Comma) << false << false << "";
        QTest::newRow("o without ctrl") << int(Qt::Key_O) << false << false << "";
        QTest::newRow("u without ctrl") << int(Qt::Key_U) << false << false << "";
    }
    void keyTable()
    {
        QFETCH(int, key);
        QFETCH(bool, fullscreen);
        QFETCH(bool, handled);
        QFETCH(QString, call);
        Fixture f;
        f.open("/v/a.mp4");
        Q_EMIT f.engine->durationChanged(60s);
        Q_EMIT f.engine->positionChanged(30s);
        Q_EMIT f.engine->volumeChanged(50);
        if (fullscreen)
            f.state->controls()->toggleFullscreen();
        // Opening the file and entering full screen have left calls of their own, so both logs are
        // emptied just before the key.
        f.engine->calls.clear();
        f.window.calls.clear();
        QCOMPARE(f.state->handleKey(key), handled);
        // Engine and window calls are joined into one text, so a key that did its work and
        // something else besides would fail too.
        const QStringList calls = f.engine->calls + f.window.calls;
        QCOMPARE(calls.join(u','), call);
    }

    void seekingStaysInBounds_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("call");
        // 5 - 10 s would lie before the start and becomes 0; in the next row 56 + 10 = 66 s is cut
        // to the duration of 60 s.
        QTest::newRow("left at 0:05") << qint64(5000) << qint64(60000) << int(Qt::Key_Left) << "seek 0";
        QTest::newRow("right 4 s before the end")
            << qint64(56000) << qint64(60000) << int(Qt::Key_Right) << "seek 60000";
        // A duration of 0 means that it is not known, so there is no upper bound: 125 + 10 = 135 s
        // is asked for as it is.
        QTest::newRow("unknown duration")
            << qint64(125000) << qint64(0) << int(Qt::Key_Right) << "seek 135000";
    }
    void seekingStaysInBounds()
    {
        QFETCH(qint64, positionMs);
        QFETCH(qint64, durationMs);
        QFETCH(int, key);
        QFETCH(QString, call);
        Fixture f;
        f.open("/v/a.mp4");
        Q_EMIT f.engine->durationChanged(milliseconds(durationMs));
        Q_EMIT f.engine->positionChanged(milliseconds(positionMs));
        f.engine->calls.clear();
        f.state->handleKey(key);
        QCOMPARE(f.engine->calls, QStringList({call}));
    }

    // The engine reports a seek's position only once it got there: presses in between step from
    // the target of the seek under way, not from the stale position.
    void quickPressesAllCount_data()
    {
        QTest::addColumn<qint64>("fromMs");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("presses");
        QTest::addColumn<QString>("seeks");
        // Each press takes 10 s off the last target: 27.5, 17.5, 7.5, then 0. Presses at the start
        // still send their seek, so six presses give six calls.
        QTest::newRow("six lefts from 37.5 s") << qint64(37500) << int(Qt::Key_Left) << 6
                                               << "seek 27500,seek 17500,seek 7500,seek 0,seek 0,seek 0";
        QTest::newRow("four rights from 10 s")
            << qint64(10000) << int(Qt::Key_Right) << 4 << "seek 20000,seek 30000,seek 40000,seek 50000";
        // The media lasts 60 s, so the second press is cut from 65 to 60 s and the third stays
        // there.
        QTest::newRow("rights past the end")
            << qint64(45000) << int(Qt::Key_Right) << 3 << "seek 55000,seek 60000,seek 60000";
    }
    void quickPressesAllCount()
    {
        QFETCH(qint64, fromMs);
        QFETCH(int, key);
        QFETCH(int, presses);
        QFETCH(QString, seeks);
        Fixture f;
        f.open("/v/a.mp4");
        // From here on the engine keeps the new position to itself until settle(), so the loop
        // below presses on while the reported position is still the old one.
        f.engine->seeksLandLater = true;
        f.engine->seek(milliseconds(fromMs));
        f.engine->settle();
        f.engine->calls.clear();
        for (int i = 0; i < presses; ++i) {
            f.state->handleKey(key);
            // The gap between presses has to stay below Playback::kSeekLandingLimit. After that
            // time the pending target is dropped and the next press would start from the old
            // position.
            f.clock.advance(40ms);
        }
        QCOMPARE(f.engine->calls.filter("seek").join(u','), seeks);
        // Once the engine has landed, the next press steps from where it is.
        f.engine->settle();
        f.engine->calls.clear();
        f.state->handleKey(Qt::Key_Left);
        // Takes the last expected seek and the number in it: "seek 50000" gives 50000, so one more
        // left must ask for 40000. After the lefts it is 0 and stays 0.
        const qint64 landed = seeks.section(u',', -1).section(u' ', 1).toLongLong();
        QCOMPARE(f.engine->calls.filter("seek"),
                 QStringList({QStringLiteral("seek %1").arg(std::max<qint64>(0, landed - 10000))}));
    }

    // A seek that never lands (a stream that cannot seek) stops being the base after a while.
    void seekThatNeverLandsIsForgotten()
    {
        Fixture f;
        f.open("/v/a.mp4");
        Q_EMIT f.engine->positionChanged(30s);
        f.engine->seeksLandLater = true;
        f.engine->calls.clear();
        f.state->handleKey(Qt::Key_Right);
        // The first press aimed at 40 s. Once the limit has passed, that target is forgotten and
        // the next press counts from the reported 31 s, giving 41 s and not 50 s.
        f.clock.advance(Playback::kSeekLandingLimit);
        Q_EMIT f.engine->positionChanged(31s); // the engine stayed and played on
        f.state->handleKey(Qt::Key_Right);
        QCOMPARE(f.engine->calls.filter("seek"), QStringList({"seek 40000", "seek 41000"}));
    }

    // The rate keys walk the rate menu's values and stop at its ends; a rate between them goes
    // to the next value of the menu. The frame keys step only while paused.
    void rateAndFrameKeys()
    {
        Fixture f;
        f.open("/v/a.mp4");
        // Reports a rate as the engine's current one, presses the key and returns the rate calls
        // it caused, or an empty text if there were none.
        auto keys = [&](double rate, int key) {
            Q_EMIT f.engine->rateChanged(rate);
            f.engine->calls.clear();
            f.state->handleKey(key);
            return f.engine->calls.filter("rate").join(u',');
        };
        // 0.5 and 2 are the ends of the menu: the key finds no further value and nothing is sent.
        QCOMPARE(keys(0.5, Qt::Key_BracketLeft), QString());
        QCOMPARE(keys(2.0, Qt::Key_BracketRight), QString());
        // 1.1 lies between two menu values, so up goes to 1.25 and down to 1, rather than a fixed
        // step away.
        QCOMPARE(keys(1.1, Qt::Key_BracketRight), QStringLiteral("rate 1.25"));
        QCOMPARE(keys(1.1, Qt::Key_BracketLeft), QStringLiteral("rate 1"));
        QCOMPARE(keys(0.75, Qt::Key_BracketLeft), QStringLiteral("rate 0.5"));

        // Opening started the playback, so this press pauses it, and the frame keys need that.
        f.state->playback()->togglePlayback(); // paused
        f.engine->seek(10s);
        f.engine->calls.clear();
        QVERIFY(f.state->handleKey(Qt::Key_Period));
        // Shift is ignored for the comma, so the step back works with it held down.
        QVERIFY(f.state->handleKey(Qt::Key_Comma, Qt::ShiftModifier));
        QCOMPARE(f.engine->calls, QStringList({"frame +1", "frame -1"}));
    }

    // Ctrl+O and Ctrl+U open the two ways of choosing media.
    void openShortcuts()
    {
        Fixture f;
        f.platform.fileAnswers.enqueue(QString()); // cancelled
        QVERIFY(f.state->handleKey(Qt::Key_O, Qt::ControlModifier));
        // The key only starts the flow and gives nothing to wait on, so the test polls until the
        // dialog has been asked for.
        QTRY_COMPARE(f.platform.dialogCalls.size(), 1);
        QVERIFY(f.platform.dialogCalls.first().startsWith(QStringLiteral("file 打开视频")));
        QVERIFY(f.state->handleKey(Qt::Key_U, Qt::ControlModifier));
        QTRY_VERIFY(f.state->sources()->networkDialog());
    }

    // A screen closed while the address dialog is open ends the dialog's flow with it.
    void closingWithTheAddressDialogOpenEndsItsFlow()
    {
        // Declared outside the inner block because it is read after the fixture is gone; the
        // shared pointer keeps the flag alive until then.
        std::shared_ptr<const bool> ended;
        {
            Fixture f;
            f.state->sources()->showNetworkDialog();
            // Taken straight after the dialog was opened, while its flow is still the last one
            // started.
            ended = TaskGroup::lastStarted();
            QVERIFY(f.state->sources()->networkDialog());
            // The flow must still be running here, otherwise the check after the block would prove
            // nothing.
            QVERIFY(ended && !*ended);
        }
        QVERIFY(*ended);
    }

    void nothingOpen()
    {
        Fixture f;
        f.state->handleKey(Qt::Key_Right);
        QVERIFY(f.engine->calls.filter("seek").isEmpty());
        // With nothing open a tap on the stage does nothing, whereas Space below opens the file
        // dialog.
        QCoro::waitFor(flowOf([&] { f.state->stageTap(); }));
        QVERIFY(f.platform.dialogCalls.isEmpty());
        f.platform.fileAnswers.enqueue(QStringLiteral("/media/clip one.mkv"));
        f.state->handleKey(Qt::Key_Space);
        QCOMPARE(f.platform.dialogCalls.size(), 1);
        QVERIFY(f.platform.dialogCalls.first().startsWith(
            QStringLiteral("file 打开视频 | Files (*.mp4, *.mkv, *.webm")));
        QCOMPARE(f.state->playback()->currentTitle(), QStringLiteral("clip one.mkv"));
        // Space has done its work by opening a file; sending a toggle as well would pause it
        // straight away.
        QVERIFY(!f.engine->calls.contains(QStringLiteral("playOrPause")));
    }

    // The video dialog starts where the last video picked in it lay, not where the last one
    // opened in any other way lay; the subtitle dialog beside the local video that plays.
    void dialogsStartWhereTheUserIs()
    {
        Fixture f;
        auto pickVideo = [&](const QString &answer) {
            f.platform.fileAnswers.enqueue(answer);
            QCoro::waitFor(flowOf([&] { f.state->sources()->pickLocalMedia(); }));
        };
        auto pickSubtitle = [&] {
            // The subtitle dialog returns no file, since only the folder it starts in matters
            // here.
            f.platform.fileAnswers.enqueue(std::nullopt);
            QCoro::waitFor(flowOf([&] { f.state->sources()->addSubtitleFile(); }));
        };
        pickVideo(QStringLiteral("/media/films/one.mkv"));
        pickSubtitle();
        f.open("/elsewhere/two.mp4");
        pickSubtitle();
        pickVideo(QString()); // cancelled: the folder stays
        f.open("https://example.com/live/index.m3u8", MediaKind::network);
        pickSubtitle();
        pickVideo(QStringLiteral("/media/series/three.mp4"));
        pickVideo(QString());
        // Seven dialogs in order. The fourth still starts in /media/films although two.mp4 was
        // opened since, as that was not picked in the dialog. The fifth has no folder because a
        // network stream plays, and the last follows three.mp4.
        QCOMPARE(f.platform.fileStartFolders,
                 QStringList({QString(), QStringLiteral("/media/films"), QStringLiteral("/elsewhere"),
                              QStringLiteral("/media/films"), QString(), QStringLiteral("/media/films"),
                              QStringLiteral("/media/series")}));
    }

    void muteRestoresTheLastVolume()
    {
        Fixture f;
        // The state goes by what the engine reports, so the test sends the new volume itself after
        // the requests.
        auto volume = [&](double v) { Q_EMIT f.engine->volumeChanged(v); };
        volume(40);
        QCoro::waitFor(flowOf([&] { f.state->playback()->toggleMute(); }));
        QCOMPARE(f.engine->calls.last(), QStringLiteral("volume 0"));
        volume(0);
        QCoro::waitFor(flowOf([&] { f.state->playback()->toggleMute(); }));
        // The volume from before the mute comes back, not the 0 that the engine reported in
        // between.
        QCOMPARE(f.engine->calls.last(), QStringLiteral("volume 40"));

        // Down to 0 from 3 keeps 3 as the volume to restore.
        QCoro::waitFor(flowOf([&] { f.state->playback()->setVolume(3); }));
        volume(3);
        // 3 - 5 would be below zero and is cut to 0. Reaching 0 this way counts like a mute, so M
        // brings back 3.
        f.state->handleKey(Qt::Key_Down);
        QCOMPARE(f.engine->calls.last(), QStringLiteral("volume 0"));
        volume(0);
        f.state->handleKey(Qt::Key_M);
        QCOMPARE(f.engine->calls.last(), QStringLiteral("volume 3"));
        volume(98);
        f.state->handleKey(Qt::Key_Up);
        // 98 + 5 = 103 is cut to 100, the top of what the keys can reach.
        QCOMPARE(f.engine->calls.last(), QStringLiteral("volume 100"));
    }

    void muteFromZeroRestoresTheDefault()
    {
        Fixture f;
        Q_EMIT f.engine->volumeChanged(0);
        QCoro::waitFor(flowOf([&] { f.state->playback()->toggleMute(); }));
        // No volume above 0 was ever reported, so there is none to restore, and unmuting goes to
        // 100 rather than staying silent.
        QCOMPARE(f.engine->calls.last(), QStringLiteral("volume 100"));
    }

    void controlsHideAfterInactivity()
    {
        Fixture f;
        f.open("/v/a.mp4");
        f.play();
        f.clock.advance(2599ms);
        QVERIFY(f.state->controls()->visible());
        // Activity starts the delay of 2600 ms again. After another 2599 ms, nearly twice the
        // delay in all, the controls still show, and 1 ms more hides them.
        f.state->controls()->handlePointerActivity();
        f.clock.advance(2599ms);
        QVERIFY(f.state->controls()->visible());
        f.clock.advance(1ms);
        QVERIFY(!f.state->controls()->visible());

        QVERIFY(f.state->controls()->pointerHidden());

        // Paused: shown and never hidden, and the pointer with them.
        Q_EMIT f.engine->playingChanged(false);
        // A pause brings the controls back at once, without any pointer activity.
        QVERIFY(f.state->controls()->visible());
        QVERIFY(!f.state->controls()->pointerHidden());
        f.state->controls()->handlePointerActivity();
        f.clock.advance(60s);
        QVERIFY(f.state->controls()->visible());
    }

    // Sound has nothing to watch: the controls (and the title with them) stay while it plays, a
    // cover picture or not; a video opened next hides them again.
    void soundKeepsTheControls()
    {
        using Kind = MediaTrack::Kind;
        Fixture f;
        // The m4a has a video track as well, but one that counts as a cover picture, so the file
        // is still treated as sound only.
        f.engine->setTracks("/m/song.m4a", {{Kind::video, 1, {}, {}, true, false, true},
                                            {Kind::audio, 1, {}, {}, true, false, false}});
        f.engine->setTracks("/m/song.mp3", {{Kind::audio, 1, {}, {}, true, false, false}});
        for (const char *song : {"/m/song.m4a", "/m/song.mp3"}) {
            f.open(song);
            f.play();
            QVERIFY(f.state->playback()->audioOnly());
            QCOMPARE(f.state->playback()->hasCoverArt(), QString::fromLatin1(song).endsWith("m4a"));
            // 10 s is far beyond the 2600 ms that would hide the controls over a video.
            f.clock.advance(10s);
            QVERIFY(f.state->controls()->visible());
            QVERIFY(!f.state->controls()->pointerHidden());
        }
        f.open("/v/a.mp4");
        QVERIFY(!f.state->playback()->audioOnly());
        f.clock.advance(2600ms);
        QVERIFY(!f.state->controls()->visible());
    }

    // An open menu holds the controls (and the pointer) even in full screen; closing it lets the
    // usual delay run again.
    void openMenuHoldsTheControls()
    {
        Fixture f;
        f.open("/v/a.mp4");
        f.play();
        f.state->controls()->toggleFullscreen();
        f.clock.advance(2600ms);
        QVERIFY(f.state->controls()->pointerHidden());
        f.state->controls()->menuOpened();
        // Opening the menu shows the hidden controls and the pointer again, with no movement
        // needed.
        QVERIFY(f.state->controls()->visible());
        QVERIFY(!f.state->controls()->pointerHidden());
        f.state->controls()->handlePointerActivity();
        // Pointer activity and hovering the side panel would each let the controls hide after the
        // usual delay; the open menu has to outweigh both.
        f.state->controls()->handleSidePanelHover(true);
        f.clock.advance(60s);
        QVERIFY(f.state->controls()->visible());
        // Closing the menu starts a full delay from this moment. The 60 s that passed while it was
        // open do not count.
        f.state->controls()->menuClosed();
        f.clock.advance(2599ms);
        QVERIFY(f.state->controls()->visible());
        f.clock.advance(1ms);
        QVERIFY(!f.state->controls()->visible());
        f.state->controls()->menuClosed(); // unpaired: nothing changes
        QVERIFY(!f.state->controls()->visible());
    }

    void holdKeepsControlsThenHides()
    {
        Fixture f;
        f.open("/v/a.mp4");
        f.play();
        f.state->controls()->holdVisible();
        // The hold runs first and the usual delay after it: 4000 + 2600 = 6600 ms, so at 6599 ms
        // the controls still show.
        f.clock.advance(6599ms);
        QVERIFY(f.state->controls()->visible());
        f.clock.advance(1ms);
        QVERIFY(!f.state->controls()->visible());
        // A shorter hold never shortens a longer one.
        f.state->controls()->holdVisible(10000);
        // Alone this hold would end after 1000 + 2600 = 3600 ms. The longer one wins, and the
        // controls go at 10000 + 2600 = 12600 ms.
        f.state->controls()->holdVisible(1000);
        f.clock.advance(12599ms);
        QVERIFY(f.state->controls()->visible());
        f.clock.advance(1ms);
        QVERIFY(!f.state->controls()->visible());
    }

    void hoverKeepsControlsOutsideFullScreenOnly()
    {
        Fixture f;
        f.open("/v/a.mp4");
        f.play();
        f.state->controls()->handleControlsHover(true);
        f.clock.advance(30s);
        QVERIFY(f.state->controls()->visible());
        f.state->controls()->handleControlsHover(false);
        // Leaving the controls does not hide them at once but starts the usual delay.
        f.clock.advance(2600ms);
        QVERIFY(!f.state->controls()->visible());

        f.state->controls()->toggleFullscreen();
        QVERIFY(f.state->controls()->visible());
        f.state->controls()->handleControlsHover(true);
        f.state->controls()->handlePointerActivity();
        // In full screen, resting on the controls does not hold them, so they go after the same
        // 2600 ms as with a still pointer.
        f.clock.advance(2600ms);
        QVERIFY(!f.state->controls()->visible());
        f.state->controls()->handleSidePanelHover(true);
        // Hovering the side panel shows the controls again, but in full screen it holds them no
        // longer than the delay either.
        QVERIFY(f.state->controls()->visible());
        f.clock.advance(2600ms);
        QVERIFY(!f.state->controls()->visible());
    }

    void systemFullScreenSwitchesTheLayout()
    {
        Fixture f;
        // The change comes from the system here and not from the player's own toggle, and the
        // layout has to follow it both ways.
        f.window.systemSetsFullScreen(true);
        QVERIFY(f.state->controls()->fullscreen());
        f.window.systemSetsFullScreen(false);
        QVERIFY(!f.state->controls()->fullscreen());
        f.state->controls()->toggleFullscreen();
        QVERIFY(f.state->controls()->fullscreen());
        QCOMPARE(f.window.calls.last(), QStringLiteral("fullscreen 1"));

        Fixture noWindow(false);
        noWindow.state->controls()->toggleFullscreen();
        // With no window to ask, the toggle still has to switch the player's own layout.
        QVERIFY(noWindow.state->controls()->fullscreen());
    }

    void messagesReplaceEachOther()
    {
        Fixture f;
        f.state->showMessage(QStringLiteral("一"));
        f.clock.advance(3s);
        f.state->showMessage(QStringLiteral("二"));
        QCOMPARE(f.state->message(), QStringLiteral("二"));
        // A message stays for 4 s. The first one's time would have run out 1 s into this wait, and
        // must not take the second message away early.
        f.clock.advance(3999ms);
        QCOMPARE(f.state->message(), QStringLiteral("二"));
        f.clock.advance(1ms);
        QCOMPARE(f.state->message(), QString());
    }

    void initialSource()
    {
        Fixture blanks(true, QStringLiteral("   "));
        blanks.state->openInitialSource();
        // Only blanks count as no source at all, so nothing is opened and no error arises.
        QVERIFY(blanks.engine->calls.filter("open").isEmpty());

        Fixture address(true, QStringLiteral(" https://h.example/a%20b.mp4 "));
        QVERIFY(address.engine->calls.filter("open").isEmpty()); // not before the first frame
        address.state->openInitialSource();
        // Polled, because openInitialSource() is not waited for. The spaces around the address are
        // gone, but its %20 is sent as it stands.
        QTRY_COMPARE(address.engine->calls.filter("open"), QStringList({"open https://h.example/a%20b.mp4"}));
        QVERIFY(address.state->playback()->currentIsNetwork());
        // The title is the last part of the address with its escapes decoded, so %20 reads as a
        // space.
        QCOMPARE(address.state->playback()->currentTitle(), QStringLiteral("a b.mp4"));
    }

    // Started with a file, the side panel waits for its first picture, or for the hold's limit
    // where none comes (sound only, a failed open, a slow stream); it is never held again.
    void sidePanelWaitsForTheFirstPicture()
    {
        Fixture pictured;
        QVERIFY(!pictured.state->sidePanelHeld());
        // Other timers may be pending already, so the count before the hold is the one to return
        // to.
        const int timers = pictured.clock.pending();
        pictured.state->holdSidePanelForFirstPicture();
        QVERIFY(pictured.state->sidePanelHeld());
        pictured.state->pictureShown();
        QVERIFY(!pictured.state->sidePanelHeld());
        QCOMPARE(pictured.clock.pending(), timers); // the limit's timer went with the hold

        Fixture silent;
        silent.state->holdSidePanelForFirstPicture();
        // One millisecond short of the limit the panel is still held; the next one releases it
        // without any picture.
        silent.clock.advance(PlayerScreenState::kSidePanelHoldLimit - 1ms);
        QVERIFY(silent.state->sidePanelHeld());
        silent.clock.advance(1ms);
        QVERIFY(!silent.state->sidePanelHeld());
        silent.state->pictureShown(); // a later picture changes nothing
        QVERIFY(!silent.state->sidePanelHeld());
    }

    void disposeStopsEverything()
    {
        Fixture f;
        f.open("/v/a.mp4");
        f.play();
        f.state->dispose();
        QVERIFY(f.engine->calls.contains(QStringLiteral("dispose")));
        // A timer left behind could still fire into a screen that has been shut down, so none may
        // be pending.
        QCOMPARE(f.clock.pending(), 0);
        // Attached only after dispose(), so that changes made by the shutdown itself are not
        // counted, only those the late signals below might cause.
        NotifyCounter changes(screenParts(*f.state));
        Q_EMIT f.engine->errorOccurred(QStringLiteral("late"));
        Q_EMIT f.engine->playingChanged(false);
        Q_EMIT f.engine->positionChanged(5s);
        QCOMPARE(changes.fired(), QStringList());
        // A setting asked for after the shutdown still gets its answer, unavailable, so whoever
        // waits for it is not left hanging.
        QCOMPARE(QCoro::waitFor(f.state->engine()->applyScaling(ScalingProfile{})),
                 SettingOutcome::unavailable);
    }
};

QTEST_GUILESS_MAIN(PlayerScreenStateTest)
#include "tst_player_screen_state.moc"
