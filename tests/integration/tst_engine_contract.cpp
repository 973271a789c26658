// What every MediaEngine must do, run against MpvEngine on real libmpv and against the test double
// the screen-state tests use, so the double never promises what libmpv does not do.

#include "clips.h"
#include "common/errors.h"
#include "engine/mpv_engine.h"
#include "fake_engine.h"
#include "loopback_server.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cmath>
#include <memory>

using namespace std::chrono;
using namespace std::chrono_literals;
using tarn::MediaEngine;

namespace {

/// Every report of an engine, in order, with the last value of each.
struct Reports
{
    QStringList events;
    QStringList errors;
    QStringList warnings;
    microseconds position{-1};
    microseconds duration{-1};
    bool playing = false;
    bool buffering = false;
    int loaded = 0;
    QString subtitle;

    explicit Reports(MediaEngine *engine)
    {
        QObject::connect(engine, &MediaEngine::positionChanged, engine, [this](microseconds v) {
            position = v;
            events << QStringLiteral("position %1").arg(v.count());
        });
        QObject::connect(engine, &MediaEngine::durationChanged, engine, [this](microseconds v) {
            duration = v;
            events << QStringLiteral("duration %1").arg(v.count());
        });
        QObject::connect(engine, &MediaEngine::playingChanged, engine, [this](bool v) {
            playing = v;
            events << QStringLiteral("playing %1").arg(v);
        });
        QObject::connect(engine, &MediaEngine::completedChanged, engine,
                         [this](bool v) { events << QStringLiteral("completed %1").arg(v); });
        QObject::connect(engine, &MediaEngine::bufferingChanged, engine, [this](bool v) {
            buffering = v;
            events << QStringLiteral("buffering %1").arg(v);
        });
        QObject::connect(engine, &MediaEngine::fileLoaded, engine, [this] {
            ++loaded;
            events << QStringLiteral("loaded");
        });
        QObject::connect(engine, &MediaEngine::errorOccurred, engine, [this](const QString &v) {
            errors << v;
            events << QStringLiteral("error ") + v;
        });
        QObject::connect(engine, &MediaEngine::warningOccurred, engine, [this](const QString &v) {
            warnings << v;
            events << QStringLiteral("warning ") + v;
        });
        QObject::connect(engine, &MediaEngine::subtitleTextChanged, engine,
                         [this](const QString &v) { subtitle = v; });
        QObject::connect(engine, &MediaEngine::rendererFailed, engine,
                         [this](const QString &v) { events << QStringLiteral("renderer ") + v; });
    }
};

// Engines are given addresses and not bare paths, so local files and web addresses go through the
// same open().
QString fileUri(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

// QCoro 0.8's waitFor() never returns when the task throws: catch inside a coroutine instead.
QCoro::Task<QString> failureOf(QCoro::Task<void> task)
{
    // Turns a TarnException into its text, so a test can compare strings. Other exceptions pass
    // through to the caller. The task is taken by value and therefore lives as long as this
    // coroutine.
    try {
        co_await std::move(task);
    } catch (const tarn::TarnException &e) {
        co_return e.text();
    }
    // An empty text means that the task succeeded.
    co_return QString();
}

} // namespace

class EngineContractTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_logDir;                               // the server's request log, outside what it serves
    QString m_clip;                                       // 6 s, 160x90 at 25 fps
    QString m_tracksClip;                                 // two audio and two subtitle tracks (clips.h)
    std::unique_ptr<tarn::test::LoopbackServer> m_server; // serves m_dir

    // Only builds the name; several tests use it for files that do not exist.
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    std::unique_ptr<MediaEngine> makeEngine(milliseconds loadTimeout = tarn::MpvEngine::defaultLoadTimeout)
    {
        QFETCH_GLOBAL(QString, engine);
        if (engine == QLatin1String("libmpv")) {
            tarn::MpvEngine::Options options;
            options.tempFolder = m_dir.path();
            options.extraOptions = {{QStringLiteral("ao"), QStringLiteral("null")}};
            options.loadTimeout = loadTimeout;
            return std::make_unique<tarn::MpvEngine>(options);
        }
        auto fake = std::make_unique<tarn::test::FakeEngine>();
        fake->loadTimeout = loadTimeout;
        fake->addMedia(m_clip, 6s, {{160, 90, 25.0}}); // what libmpv learns from the file itself
        using Kind = tarn::MediaTrack::Kind;
        fake->addMedia(m_tracksClip, 4s, {{160, 90, 25.0}});
        fake->addMedia(m_server->url(QStringLiteral("/tracks.mkv")), 4s, {{160, 90, 25.0}});
        fake->setTracks(m_tracksClip, {{Kind::video, 1, {}, {}, true, false, false},
                                       {Kind::audio, 1, "English", "eng", true, false, false},
                                       {Kind::audio, 2, "Commentary", "jpn", false, false, false},
                                       {Kind::subtitle, 1, "简体中文", "chi", false, false, false},
                                       {Kind::subtitle, 2, {}, "eng", false, false, false}});
        return fake;
    }

private Q_SLOTS:
    // Data attached to initTestCase is global: the test functions are repeated for both rows
    // without naming the engine themselves.
    void initTestCase_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("libmpv") << QStringLiteral("libmpv");
        QTest::newRow("double") << QStringLiteral("double");
    }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = path("clip with space.mp4");
        QVERIFY(tarn::test::makeClip(m_clip, {.seconds = 6, .width = 160, .height = 90, .fps = 25}));
        m_tracksClip = path("tracks.mkv");
        QVERIFY(tarn::test::makeMultiTrackClip(m_tracksClip));
        QFile garbage(path("garbage.mp4"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        for (int i = 0; i < 4096; ++i)
            garbage.putChar(char((i * 7919) % 251));
        garbage.close();
        QFile good(path("good.srt"));
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.write("1\n00:00:00,000 --> 00:00:09,000\nHello subtitle\n");
        good.close();
        QFile bad(path("bad.srt"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        for (int i = 0; i < 3000; ++i)
            bad.putChar(char((i * 104729) % 256));
        bad.close();

        // Local HLS playlists as a user may have them: a segment that is gone, a segment that is
        // not media, a master playlist that names itself, and one that plays after a gone entry.
        const QByteArray head = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n";
        writeFile(path("missing-segment.m3u8"), head + "seg.ts\n#EXT-X-ENDLIST\n");
        writeFile(path("garbage-segment.m3u8"), head + "garbage.mp4\n#EXT-X-ENDLIST\n");
        writeFile(path("self.m3u8"), "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nself.m3u8\n");
        writeFile(path("gone-then-clip.m3u8"),
                  "#EXTM3U\n#EXTINF:2.0,\ngone.mp4\n#EXTINF:6.0,\nclip with space.mp4\n");
        // Network playlists as a user may meet them: one that names itself (in each format libmpv
        // reads), two that name each other, one nested playlist that ends in a clip, and two HLS
        // masters that name each other as their variant.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("lists")));
        writeFile(path("lists/self.m3u"), "#EXTM3U\n#EXTINF:10,Self\nself.m3u\n");
        writeFile(path("lists/self.m3u8"), "#EXTM3U\nself.m3u8\n");
        writeFile(path("lists/self.pls"), "[playlist]\nFile1=self.pls\nNumberOfEntries=1\nVersion=2\n");
        writeFile(path("lists/ping.m3u"), "#EXTM3U\npong.m3u\n");
        writeFile(path("lists/pong.m3u"), "#EXTM3U\nping.m3u\n");
        writeFile(path("lists/outer.m3u"), "#EXTM3U\ninner.pls\n");
        writeFile(path("lists/inner.pls"), "[playlist]\nFile1=../tracks.mkv\nNumberOfEntries=1\n");
        const QByteArray master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n";
        writeFile(path("lists/variant-ping.m3u8"), master + "variant-pong.m3u8\n");
        writeFile(path("lists/variant-pong.m3u8"), master + "variant-ping.m3u8\n");
        QVERIFY(m_logDir.isValid());
        m_server = std::make_unique<tarn::test::LoopbackServer>(
            m_dir.path(), false, QString(), m_logDir.filePath(QStringLiteral("requests.log")));
        QVERIFY(m_server->isRunning());
    }

    /// How many requests for a playlist the server has had.
    int playlistRequests() const
    {
        QFile log(m_logDir.filePath(QStringLiteral("requests.log")));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        static const QRegularExpression request(QStringLiteral(R"(^GET \S+\.(m3u8?|pls) )"));
        int count = 0;
        for (const QByteArray &line : log.readAll().split('\n'))
            count += request.match(QString::fromUtf8(line)).hasMatch() ? 1 : 0;
        return count;
    }

    /// After a load failed: libmpv holds nothing more to play, nothing fetches a playlist any more,
    /// and the next file plays.
    void expectStoppedAndNextFilePlays(MediaEngine *engine, Reports &r)
    {
        if (auto *mpv = qobject_cast<tarn::MpvEngine *>(engine))
            QCOMPARE(QCoro::waitFor(mpv->readProperty(QStringLiteral("playlist-count"))).value_or(QString()),
                     QStringLiteral("0"));
        const int fetched = playlistRequests();
        QTest::qWait(1000);
        QCOMPARE(playlistRequests(), fetched);

        const int loaded = r.loaded;
        const auto errors = r.errors.size();
        engine->open(fileUri(m_clip));
        QTRY_VERIFY_WITH_TIMEOUT(r.loaded == loaded + 1 && r.duration > 5900ms, 10000);
        QTest::qWait(300);
        QCOMPARE(r.errors.size(), errors);
        QVERIFY(r.playing);
    }

    void openReportsStoppedThenPlayingThenLoads()
    {
        auto engine = makeEngine();
        Reports r(engine.get());
        // Lets reports from starting the engine arrive before the list is cleared, so that the
        // list begins with what open() does.
        QTest::qWait(100);
        r.events.clear();
        engine->open(fileUri(m_clip));
        // Compared without waiting, so both engines must send these five before open() returns and
        // in this order. A screen can thus drop the state of the old file at once.
        QCOMPARE(r.events.mid(0, 5),
                 (QStringList{"playing 0", "completed 0", "position 0", "duration 0", "playing 1"}));
        QTRY_COMPARE_WITH_TIMEOUT(r.loaded, 1, 10000);
        // The container may round the length a little, so 100 ms either way is accepted.
        QTRY_VERIFY_WITH_TIMEOUT(r.duration > 5900ms && r.duration < 6100ms, 10000);
        QTRY_VERIFY(!r.buffering);
        QVERIFY(r.playing);
        QVERIFY(r.errors.isEmpty());
        QVERIFY(r.warnings.isEmpty());
    }

    void failedOpenGivesOneErrorNamingTheFile_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("named");
        QTest::newRow("missing file") << QStringLiteral("missing.mp4") << QStringLiteral("missing.mp4");
        QTest::newRow("not a media file") << QStringLiteral("garbage.mp4") << QStringLiteral("garbage.mp4");
        QTest::newRow("connection refused")
            << QStringLiteral("http://127.0.0.1:9/clip.mp4") << QStringLiteral("127.0.0.1:9");
        // The status is what tells the user why.
        QTest::newRow("HTTP 404") << QStringLiteral("/missing.m3u8") << QStringLiteral("HTTP error 404");
        // libmpv replaces a playlist by its entries, under new ids: their failure is the load's.
        QTest::newRow("playlist of a missing segment")
            << QStringLiteral("missing-segment.m3u8") << QStringLiteral("missing-segment.m3u8");
        QTest::newRow("playlist of a segment that is not media")
            << QStringLiteral("garbage-segment.m3u8") << QStringLiteral("garbage-segment.m3u8");
        // libmpv would load it again and again, without bound, and could not be stopped.
        QTest::newRow("playlist that names itself")
            << QStringLiteral("self.m3u8") << QStringLiteral("self.m3u8");
    }
    void failedOpenGivesOneErrorNamingTheFile()
    {
        QFETCH(QString, address);
        QFETCH(QString, named);
        if (address.startsWith(u'/'))
            address = m_server->url(address);
        else if (!address.startsWith(QLatin1String("http")))
            address = fileUri(m_dir.filePath(address));
        auto engine = makeEngine();
        Reports r(engine.get());
        engine->open(address);
        QTRY_VERIFY_WITH_TIMEOUT(!r.errors.isEmpty(), 5000);
        QTest::qWait(600); // libmpv logs several lines for one failure: they make one report
        QCOMPARE(r.errors.size(), 1);
        QVERIFY2(r.errors.first().contains(named), qPrintable(r.errors.first()));
        QVERIFY(!r.playing);
        QVERIFY(!r.buffering);
        QCOMPARE(r.loaded, 0);

        // The next file plays with no stale report.
        engine->open(fileUri(m_clip));
        QTRY_VERIFY_WITH_TIMEOUT(r.loaded == 1 && r.duration > 0us, 10000);
        QTest::qWait(300);
        QCOMPARE(r.errors.size(), 1);
        QVERIFY(r.playing);
    }

    // What the failed output/restored source flow does: a handler of the error opens the next file
    // at once. Whatever else libmpv logs about the failed file must not land on the new one.
    void errorsOfAnEarlierLoadNeverReachALaterOne()
    {
        auto engine = makeEngine();
        Reports r(engine.get());
        // Single-shot, so the handler reopens the clip once; otherwise an error of the clip itself
        // would start it over and over.
        QObject::connect(
            engine.get(), &MediaEngine::errorOccurred, engine.get(), [&] { engine->open(fileUri(m_clip)); },
            Qt::SingleShotConnection);
        engine->open(fileUri(path("missing-ai-2x.mp4")));
        QTRY_VERIFY_WITH_TIMEOUT(r.loaded == 1 && r.duration > 0us, 15000);
        // Gives late messages about the missing file time to arrive before the errors are counted.
        QTest::qWait(500);
        QCOMPARE(r.errors.size(), 1);
        QVERIFY(r.errors.first().contains(QLatin1String("missing-ai-2x.mp4")));
        QVERIFY(r.playing);

        // A failing open replaced at once by a good one reports nothing at all.
        r.errors.clear();
        // No events are processed between the two calls, so the failure of the first can only
        // surface after the second has replaced it.
        engine->open(fileUri(path("missing-again.mp4")));
        engine->open(fileUri(m_clip));
        // One load comes from the first half of the test and one from the clip here; the missing
        // file adds none.
        QTRY_COMPARE_WITH_TIMEOUT(r.loaded, 2, 15000);
        QTest::qWait(500);
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(u'\n')));
    }

    void playlistPlaysOnPastAnEntryThatFails()
    {
        auto engine = makeEngine();
        Reports r(engine.get());
        engine->open(fileUri(path("gone-then-clip.m3u8")));
        QTRY_VERIFY_WITH_TIMEOUT(r.loaded == 1 && r.duration > 5900ms, 10000);
        QTest::qWait(500);
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(u'\n')));
        QVERIFY(r.playing);
    }

    // A master playlist that leads back to itself through its variants makes ffmpeg request them
    // again and again, for ever: only the load timeout ends it.
    void loadThatNeitherPlaysNorFailsEndsAfterTheTimeout_data()
    {
        QTest::addColumn<QString>("playlist");
        QTest::newRow("HLS master naming itself") << QStringLiteral("/self.m3u8");
        QTest::newRow("HLS masters naming each other") << QStringLiteral("/lists/variant-ping.m3u8");
    }
    void loadThatNeitherPlaysNorFailsEndsAfterTheTimeout()
    {
        QFETCH(QString, playlist);
        auto engine = makeEngine(3000ms);
        Reports r(engine.get());
        QElapsedTimer waited;
        waited.start();
        engine->open(m_server->url(playlist));
        QTRY_VERIFY_WITH_TIMEOUT(!r.errors.isEmpty(), 10000);
        // Not before the time-out (timers may fire a little early).
        QVERIFY2(waited.elapsed() >= 2700, qPrintable(QString::number(waited.elapsed())));
        QTest::qWait(500);
        QCOMPARE(r.errors.size(), 1);
        QVERIFY2(r.errors.first().contains(playlist) && r.errors.first().contains(QStringLiteral("3 秒")),
                 qPrintable(r.errors.first()));
        QVERIFY(!r.playing);
        QVERIFY(!r.buffering);
        QCOMPARE(r.loaded, 0);
        expectStoppedAndNextFilePlays(engine.get(), r);
    }

    // libmpv replaces an m3u or pls playlist by its entries and loads an entry that is a playlist in
    // turn, from the network each time: one that comes back to itself must fail at once, with a
    // report of its own, leave nothing fetching, and let the next file play.
    void networkPlaylistThatComesBackToItselfFailsAtOnce_data()
    {
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<bool>("plays");
        QTest::newRow("m3u naming itself") << QStringLiteral("self.m3u") << false;
        QTest::newRow("m3u8 naming itself") << QStringLiteral("self.m3u8") << false;
        QTest::newRow("pls naming itself") << QStringLiteral("self.pls") << false;
        QTest::newRow("two playlists naming each other") << QStringLiteral("ping.m3u") << false;
        QTest::newRow("playlist of a playlist of a clip") << QStringLiteral("outer.m3u") << true;
    }
    void networkPlaylistThatComesBackToItselfFailsAtOnce()
    {
        QFETCH(QString, playlist);
        QFETCH(bool, plays);
        auto engine = makeEngine();
        Reports r(engine.get());
        bool busyAtReport = false;
        QObject::connect(engine.get(), &MediaEngine::errorOccurred, engine.get(),
                         [&] { busyAtReport = r.buffering; });
        const int before = playlistRequests();
        engine->open(m_server->url(QStringLiteral("/lists/") + playlist));
        if (plays) {
            QTRY_VERIFY_WITH_TIMEOUT(r.loaded == 1 && r.duration > 3900ms, 10000);
            QVERIFY(r.playing);
            QVERIFY(r.errors.isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!r.errors.isEmpty(), 30000);
        QTest::qWait(500);
        QCOMPARE(r.errors.size(), 1);
        // Its own report, not the load timeout's.
        QVERIFY2(r.errors.first().contains(playlist) &&
                     r.errors.first().contains(QStringLiteral("可能引用了它自身")),
                 qPrintable(r.errors.first()));
        QVERIFY(!r.playing);
        QVERIFY(!r.buffering);
        QCOMPARE(r.loaded, 0);
        // Nothing of it is loading when the report comes, nor starts again after it.
        const QStringList after = r.events.mid(r.events.indexOf(QStringLiteral("error ") + r.errors.first()));
        QVERIFY2(!busyAtReport && !after.contains(QStringLiteral("buffering 1")),
                 qPrintable(r.events.join(u',')));
        // One fetch for each level followed, and the few libmpv made while the stop was on its way
        // (unstopped, it fetches hundreds a second).
        const int fetched = playlistRequests() - before;
        QVERIFY2(fetched < 50, qPrintable(QString::number(fetched)));
        expectStoppedAndNextFilePlays(engine.get(), r);
    }

    void startPositionTravelsWithTheOpenButAnEarlySeekIsDropped()
    {
        auto engine = makeEngine();
        Reports r(engine.get());
        engine->open(fileUri(m_clip), 3500ms);
        // open() reports position 0 first, so a position above zero shows that playback has really
        // begun.
        QTRY_VERIFY_WITH_TIMEOUT(r.loaded == 1 && r.position > 0us, 10000);
        // A second either side of 3.5 s allows for where the engine lands and for playing on
        // during the wait.
        QVERIFY2(r.position > 2500ms && r.position < 4500ms, qPrintable(QString::number(r.position.count())));

        engine->open(fileUri(m_clip));
        engine->seek(4000ms); // before the file has loaded
        QTRY_COMPARE_WITH_TIMEOUT(r.loaded, 2, 10000);
        QTest::qWait(200);
        // Starting from zero, the clip has played only briefly by now. Had the early seek been
        // kept, the position would be near 4 s.
        QVERIFY2(r.position < 1500ms, qPrintable(QString::number(r.position.count())));

        engine->seek(4000ms); // once loaded it works
        QTRY_VERIFY_WITH_TIMEOUT(r.position >= 3900ms, 10000);
    }

    void subtitleThatCannotBeReadFailsItsCommandOnly_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("not subtitles") << QStringLiteral("bad.srt");
        QTest::newRow("missing") << QStringLiteral("nosuch.srt");
    }
    void subtitleThatCannotBeReadFailsItsCommandOnly()
    {
        QFETCH(QString, file);
        auto engine = makeEngine();
        Reports r(engine.get());
        engine->open(fileUri(m_clip));
        QTRY_COMPARE_WITH_TIMEOUT(r.loaded, 1, 10000);
        // A working subtitle shows its line first.
        QCOMPARE(QCoro::waitFor(
                     failureOf(engine->addSubtitle(fileUri(path("good.srt")), QStringLiteral("好字幕")))),
                 QString());
        if (auto *fake = dynamic_cast<tarn::test::FakeEngine *>(engine.get()))
            fake->setSubtitleText(QStringLiteral("Hello subtitle")); // what libmpv draws at 0:01
        QTRY_COMPARE_WITH_TIMEOUT(r.subtitle, QStringLiteral("Hello subtitle"), 5000);

        const QString reason = QCoro::waitFor(
            failureOf(engine->addSubtitle(fileUri(m_dir.filePath(file)), QStringLiteral("坏字幕"))));
        QVERIFY2(reason.contains(file), qPrintable(reason));
        QCOMPARE(r.subtitle, QStringLiteral("Hello subtitle")); // its line is back at once
        QTest::qWait(500);
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(u'\n')));
        QVERIFY2(r.warnings.isEmpty(), qPrintable(r.warnings.join(u'\n')));
        QVERIFY(r.playing);

        // A readable one is taken.
        QCOMPARE(QCoro::waitFor(
                     failureOf(engine->addSubtitle(fileUri(path("good.srt")), QStringLiteral("好字幕")))),
                 QString());
        QVERIFY(r.errors.isEmpty());
    }

    // The file's own tracks as the engine lists them, the choice of another audio and subtitle
    // track, subtitles off, and an added subtitle file joining the list as the shown one.
    void tracksAreListedAndChosen()
    {
        QFETCH_GLOBAL(QString, engine);
        using Kind = tarn::MediaTrack::Kind;
        auto player = makeEngine();
        tarn::MediaTracks tracks;
        QObject::connect(player.get(), &MediaEngine::tracksChanged, player.get(),
                         [&](const tarn::MediaTracks &list) { tracks = list; });
        Reports r(player.get());
        player->open(fileUri(m_tracksClip));
        QTRY_COMPARE_WITH_TIMEOUT(r.loaded, 1, 10000);
        const tarn::MediaTracks listed{{Kind::video, 1, {}, {}, true, false, false},
                                       {Kind::audio, 1, "English", "eng", true, false, false},
                                       {Kind::audio, 2, "Commentary", "jpn", false, false, false},
                                       {Kind::subtitle, 1, "简体中文", "chi", false, false, false},
                                       {Kind::subtitle, 2, {}, "eng", false, false, false}};
        QTRY_VERIFY_WITH_TIMEOUT(tracks == listed, 5000);

        auto selected = [&](Kind kind) {
            for (const tarn::MediaTrack &track : tracks)
                if (track.kind == kind && track.selected)
                    return track.id;
            return 0;
        };
        auto readBack = [&](const QString &name) -> QString {
            if (auto *mpv = qobject_cast<tarn::MpvEngine *>(player.get()))
                return QCoro::waitFor(mpv->readProperty(name)).value_or(QString());
            return static_cast<tarn::test::FakeEngine *>(player.get())->properties.value(name);
        };
        player->selectTrack(Kind::audio, 2);
        player->selectTrack(Kind::subtitle, 2);
        QTRY_VERIFY_WITH_TIMEOUT(selected(Kind::audio) == 2 && selected(Kind::subtitle) == 2, 5000);
        QCOMPARE(readBack(QStringLiteral("aid")), QStringLiteral("2"));
        QCOMPARE(readBack(QStringLiteral("sid")), QStringLiteral("2"));
        player->selectTrack(Kind::audio, 7); // not the file's: nothing changes
        player->selectTrack(Kind::subtitle, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(selected(Kind::subtitle), 0, 5000);
        QCOMPARE(selected(Kind::audio), 2);
        QCOMPARE(readBack(QStringLiteral("sid")), QStringLiteral("no"));

        QCOMPARE(
            QCoro::waitFor(failureOf(player->addSubtitle(fileUri(path("good.srt")), QStringLiteral("外挂")))),
            QString());
        QTRY_VERIFY_WITH_TIMEOUT(tracks.size() == 6, 5000);
        QCOMPARE(tracks.last().title, QStringLiteral("外挂"));
        QVERIFY(tracks.last().external);
        QTRY_COMPARE_WITH_TIMEOUT(selected(Kind::subtitle), 3, 5000);
        QVERIFY(r.errors.isEmpty());
    }

    // A frame step moves one frame (40 ms at 25 fps) and leaves playback paused.
    void frameStepsMoveOneFrame()
    {
        auto engine = makeEngine();
        Reports r(engine.get());
        engine->open(fileUri(m_clip));
        QTRY_COMPARE_WITH_TIMEOUT(r.loaded, 1, 10000);
        engine->pause();
        engine->seek(2000ms);
        QTRY_COMPARE_WITH_TIMEOUT(r.position, microseconds(2000ms), 5000);
        engine->stepFrame(true);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs((r.position - 2040ms).count()) < 2000, 5000);
        engine->stepFrame(false);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs((r.position - 2000ms).count()) < 2000, 5000);
        QVERIFY(!r.playing);
        QVERIFY(r.errors.isEmpty());
    }

    void pictureSettingsGiveTheSameOutcome_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("disposed");
        QTest::addColumn<int>("outcome");
        // The outcomes travel through the table as int and are converted back for the comparison
        // in the same way.
        const int applied = int(tarn::SettingOutcome::applied);
        const int unavailable = int(tarn::SettingOutcome::unavailable);
        // These names must match those tested in pictureSettingsGiveTheSameOutcome(); an unknown
        // one would fall through to switching interpolation off. Eight names with two rows each
        // make 16.
        for (const char *setting :
             {"standard", "lanczos", "one shader", "three shaders", "interpolation 60",
              "interpolation at display rate", "interpolation automatic", "interpolation off"}) {
            QTest::addRow("%s", setting) << QString::fromLatin1(setting) << false << applied;
            QTest::addRow("%s after dispose", setting) << QString::fromLatin1(setting) << true << unavailable;
        }
    }
    void pictureSettingsGiveTheSameOutcome()
    {
        QFETCH(QString, setting);
        QFETCH(bool, disposed);
        QFETCH(int, outcome);
        auto engine = makeEngine();
        Reports r(engine.get());
        engine->open(fileUri(m_clip));
        QTRY_COMPARE_WITH_TIMEOUT(r.loaded, 1, 10000);
        // Disposing comes after the load, so only the missing engine can explain the outcome.
        // Settings then answer unavailable, while open() throws.
        if (disposed)
            engine->dispose();

        // libmpv keeps a shader list without loading the files while nothing draws.
        const QStringList shaders{path("a.glsl"), path("b.glsl"), path("c.glsl")};
        // The lambda is called on the spot and hands on the engine's task. It is not a coroutine
        // itself, so its captured references are not needed once it has returned.
        QCoro::Task<tarn::SettingOutcome> task = [&]() -> QCoro::Task<tarn::SettingOutcome> {
            using Kind = tarn::ScalingProfile::Kind;
            if (setting == QLatin1String("standard"))
                return engine->applyScaling({Kind::standard, {}});
            if (setting == QLatin1String("lanczos"))
                return engine->applyScaling({Kind::lanczos, {}});
            if (setting == QLatin1String("one shader"))
                return engine->applyScaling({Kind::shaders, shaders.mid(0, 1)});
            if (setting == QLatin1String("three shaders"))
                return engine->applyScaling({Kind::shaders, shaders});
            if (setting == QLatin1String("interpolation 60"))
                return engine->applyInterpolation({true, 60.0, 144.0});
            // This row leaves out the second value and keeps 144, the automatic row leaves out
            // both, and the row for 60 gives both.
            if (setting == QLatin1String("interpolation at display rate"))
                return engine->applyInterpolation({true, std::nullopt, 144.0});
            if (setting == QLatin1String("interpolation automatic"))
                return engine->applyInterpolation({true, std::nullopt, std::nullopt});
            return engine->applyInterpolation({false, std::nullopt, std::nullopt});
        }();
        QCOMPARE(int(QCoro::waitFor(std::move(task))), outcome);
        // Even a setting that is unavailable must be told by the outcome alone, without an error
        // report.
        QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(u'\n')));
    }

    void videoFrameRateIsTheClips()
    {
        auto engine = makeEngine();
        QCOMPARE(QCoro::waitFor(engine->videoFrameRate()), std::nullopt); // nothing loaded
        Reports r(engine.get());
        engine->open(fileUri(m_clip));
        QTRY_COMPARE_WITH_TIMEOUT(r.loaded, 1, 10000);
        // The rate may become known only after the load is reported, so it is asked for
        // repeatedly, with a new task each time.
        QTRY_VERIFY_WITH_TIMEOUT(QCoro::waitFor(engine->videoFrameRate()).has_value(), 5000);
        const std::optional<double> rate = QCoro::waitFor(engine->videoFrameRate());
        // The -1 is only for the failure message when there is no rate.
        QVERIFY2(rate && std::abs(*rate - 25.0) < 0.01, qPrintable(QString::number(rate.value_or(-1))));
        engine->dispose();
        QCOMPARE(QCoro::waitFor(engine->videoFrameRate()), std::nullopt);
    }

    void telemetryIsReportedOnlyWhileObserved()
    {
        auto engine = makeEngine();
        Reports r(engine.get());
        QList<tarn::TelemetrySample> samples;
        QObject::connect(engine.get(), &MediaEngine::telemetryChanged, engine.get(),
                         [&](const tarn::TelemetrySample &sample) { samples << sample; });
        engine->open(fileUri(m_clip));
        QTRY_COMPARE_WITH_TIMEOUT(r.loaded, 1, 10000);
        // The clip plays during this wait, so there would be something to report if observing were
        // not off.
        QTest::qWait(300);
        QVERIFY(samples.isEmpty());
        QCOMPARE(engine->telemetry(), tarn::TelemetrySample{});

        engine->setTelemetryObserved(true);
        // The values may arrive one by one, so the test waits until a sample holds all three.
        const auto complete = [&] {
            const tarn::TelemetrySample t = engine->telemetry();
            return t.width == 160.0 && t.height == 90.0 && t.containerFps == 25.0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(complete(), 5000);
        QVERIFY(!samples.isEmpty());
        // The signal and the getter must agree: the last sample sent is the current one.
        QCOMPARE(samples.last(), engine->telemetry());
        // A missing estimate passes as 25; one that is present has to be above 24.
        QVERIFY(samples.last().estimatedFps.value_or(25.0) > 24.0);
        // Consecutive reports always differ: an unchanged sample is not reported again.
        for (qsizetype i = 1; i < samples.size(); ++i)
            QVERIFY(!(samples.at(i) == samples.at(i - 1)));

        engine->setTelemetryObserved(false);
        // Switching off clears the sample at once, so old numbers are not shown when observing
        // starts again.
        QCOMPARE(engine->telemetry(), tarn::TelemetrySample{});
        // Counted after switching off, so a report sent by the switch itself would not matter.
        qsizetype seen = samples.size();
        engine->seek(1000ms); // changes libmpv reports while playing, observed or not
        QTest::qWait(600);
        QCOMPARE(samples.size(), seen);

        // Observed again, then the engine goes: nothing after dispose.
        engine->setTelemetryObserved(true);
        // Proves that observing can be resumed, and makes sure reports are flowing when the engine
        // is disposed of.
        QTRY_VERIFY_WITH_TIMEOUT(complete(), 5000);
        engine->dispose();
        seen = samples.size();
        QTest::qWait(400);
        QCOMPARE(samples.size(), seen);
        QCOMPARE(engine->telemetry(), tarn::TelemetrySample{});
    }

    void disposeEndsAllReports()
    {
        auto engine = makeEngine();
        Reports r(engine.get());
        engine->open(fileUri(m_clip));
        QTRY_COMPARE_WITH_TIMEOUT(r.loaded, 1, 10000);
        engine->dispose();
        // Taken once dispose() has returned: reports sent during the call are allowed, later ones
        // are not.
        const int seen = int(r.events.size());
        QVERIFY(!engine->isAlive());
        QTest::qWait(400);
        QCOMPARE(r.events.size(), seen);
        // Opening on a disposed engine is an error of the caller and throws, whereas the setting
        // below answers quietly with unavailable.
        QVERIFY_THROWS_EXCEPTION(tarn::StateException, engine->open(fileUri(m_clip)));
        QCOMPARE(QCoro::waitFor(engine->applyInterpolation(tarn::InterpolationSetting{})),
                 tarn::SettingOutcome::unavailable);
        // The refused calls must not add reports either.
        QCOMPARE(r.events.size(), seen);
    }
};

// A core application is enough, as nothing is drawn in these tests.
QTEST_GUILESS_MAIN(EngineContractTest)
#include "tst_engine_contract.moc"
