// MpvVideoItem in a real window (X server, OpenGL): frames arrive, the right way up, with the
// aspect kept, in the item's place in the window, counted once each, and the render context is
// handed back before the engine's instance goes.

#include "engine/mpv_engine.h"
#include "platform/start_up_memory.h"
#include "video/early_video_output.h"
#include "video/mpv_video_item.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cstdlib>
#include <memory>
#include <mpv/client.h>

using namespace std::chrono_literals;
using tarn::EarlyVideoOutput;
using tarn::MediaEngine;
using tarn::MpvEngine;
using tarn::MpvVideoItem;

namespace {

bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 70 && qBlue(c) < 70;
}

bool isGrey(QRgb c)
{
    return std::abs(qRed(c) - 128) < 8 && std::abs(qGreen(c) - 128) < 8 && std::abs(qBlue(c) - 128) < 8;
}

bool isBlack(QRgb c)
{
    return qRed(c) < 16 && qGreen(c) < 16 && qBlue(c) < 16;
}

// A property straight from libmpv, whatever the engine is doing; empty when unavailable.
QString mpvString(mpv_handle *handle, const char *name)
{
    char *value = mpv_get_property_string(handle, name);
    const QString text = value ? QString::fromUtf8(value) : QString();
    mpv_free(value);
    return text;
}

QString describe(QRgb c)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

double redShare(const QImage &image, const QRect &rect)
{
    int red = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            red += isRed(image.pixel(x, y)) ? 1 : 0;
    return double(red) / double(rect.width() * rect.height());
}

// A cheap fingerprint of a region, to tell whether the picture moved.
QByteArray region(const QImage &image, const QRect &rect)
{
    const QImage part = image.copy(rect).convertToFormat(QImage::Format_RGB32);
    return QByteArray(reinterpret_cast<const char *>(part.constBits()), part.sizeInBytes());
}

// What an engine reports while a clip starts: the latest position, the first one past the start,
// and any errors.
struct PlaybackWatch
{
    explicit PlaybackWatch(MediaEngine *engine)
    {
        QObject::connect(engine, &MediaEngine::positionChanged, engine, [this](auto p) {
            position = p;
            if (firstReported < 0us && p > 0us)
                firstReported = p;
        });
        QObject::connect(engine, &MediaEngine::errorOccurred, engine,
                         [this](const QString &e) { errors << e; });
    }
    std::chrono::microseconds position{0};
    std::chrono::microseconds firstReported{-1};
    QStringList errors;
};

} // namespace

class TestMpvVideoItem : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_clip;                          // 320x180: solid red top half over a moving test pattern
    static constexpr QPoint kOrigin{40, 20}; // where the item lies in the window

    std::unique_ptr<MpvEngine> makeEngine()
    {
        MpvEngine::Options options;
        options.tempFolder = m_dir.path();
        options.extraOptions = {{QStringLiteral("ao"), QStringLiteral("null")}};
        return std::make_unique<MpvEngine>(options);
    }

    // As in the player: the video item at (40, 20) in a larger window, an opaque grey page around
    // it and nothing over it. The window is grey too, so black bars can only come from the item.
    std::unique_ptr<QQuickView> makeView(MediaEngine *engine, EarlyVideoOutput *early = nullptr)
    {
        const QString qml = m_dir.filePath(QStringLiteral("view.qml"));
        QFile file(qml);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write("import QtQuick\nItem {\n width: 480; height: 440\n"
                       " Rectangle { width: 480; height: 20; color: \"#808080\" }\n"
                       " Rectangle { y: 420; width: 480; height: 20; color: \"#808080\" }\n"
                       " Rectangle { y: 20; width: 40; height: 400; color: \"#808080\" }\n"
                       " Rectangle { x: 440; y: 20; width: 40; height: 400; color: \"#808080\" }\n}\n");
        file.close();
        auto view = std::make_unique<QQuickView>();
        view->setColor(QColor(0x80, 0x80, 0x80));
        view->setSource(QUrl::fromLocalFile(qml));
        if (view->status() != QQuickView::Ready) {
            qWarning() << view->errors();
            return nullptr;
        }
        auto *item = new MpvVideoItem(view->rootObject());
        item->setObjectName(QStringLiteral("video"));
        item->setPosition(kOrigin);
        item->setSize(QSizeF(400, 400));
        item->setEngine(engine);
        if (early)
            early->adoptInto(view.get());
        view->show();
        return view;
    }

    static MpvVideoItem *videoOf(QQuickView *view)
    {
        return view->rootObject()->findChild<MpvVideoItem *>(QStringLiteral("video"));
    }

    // The item shows the clip, which plays on from its beginning, with its red half where it
    // belongs.
    static void verifyPlaysFromItsStartWithPicture(QQuickView *view, const PlaybackWatch &watch)
    {
        QTRY_VERIFY_WITH_TIMEOUT(videoOf(view)->isVideoShown(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(watch.position > 300ms, 15000);
        QVERIFY2(watch.firstReported < 300ms, qPrintable(QString::number(watch.firstReported.count())));
        const QImage image = view->grabWindow();
        QVERIFY2(isRed(image.pixel(kOrigin + QPoint(200, 100))),
                 qPrintable(describe(image.pixel(kOrigin + QPoint(200, 100)))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        MpvVideoItem::useOpenGl();
        QVERIFY(m_dir.isValid());
        m_clip = m_dir.filePath(QStringLiteral("halves.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin",
                                                "-loglevel",
                                                "error",
                                                "-y",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "color=c=red:s=320x90:r=24:d=4",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "testsrc2=s=320x90:r=24:d=4",
                                                "-filter_complex",
                                                "[0][1]vstack",
                                                "-c:v",
                                                "libx264",
                                                "-preset",
                                                "veryfast",
                                                "-g",
                                                "24",
                                                "-pix_fmt",
                                                "yuv420p",
                                                m_clip});
        QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    }

    // Before libmpv has drawn anything (here: no engine at all) the item's area is black, not the
    // window's colour, and nothing around it changes.
    void areaIsBlackBeforeAnyPicture()
    {
        auto view = makeView(nullptr);
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        const QImage image = view->grabWindow();
        for (const QPoint p : {QPoint(0, 0), QPoint(200, 200), QPoint(399, 399)})
            QVERIFY2(isBlack(image.pixel(kOrigin + p)), qPrintable(describe(image.pixel(kOrigin + p))));
        for (const QPoint p : {QPoint(20, 200), QPoint(460, 200), QPoint(240, 10), QPoint(240, 430)})
            QVERIFY2(isGrey(image.pixel(p)), qPrintable(describe(image.pixel(p))));
    }

    void framesRenderUprightWithBlackBars()
    {
        auto engine = makeEngine();
        auto view = makeView(engine.get());
        QVERIFY(view);
        MpvVideoItem *item = videoOf(view.get());
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_VERIFY_WITH_TIMEOUT(item->isReady(), 10000); // render context made on the first frame
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("vo"))),
                 std::optional<QString>(QStringLiteral("libmpv")));

        std::chrono::microseconds position{0};
        QStringList errors;
        connect(engine.get(), &MediaEngine::positionChanged, this, [&](auto p) { position = p; });
        connect(engine.get(), &MediaEngine::errorOccurred, this, [&](const QString &e) { errors << e; });
        engine->open(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(item->isVideoShown(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(position > 600ms, 15000);

        // 16:9 in a 400x400 item: 400x225 picture from y=87.5 to 312.5, black above and below;
        // the page around the item stays as it is.
        const QImage first = view->grabWindow();
        QCOMPARE(first.size(), QSize(480, 440));
        for (const QPoint p : {QPoint(200, 20), QPoint(5, 80), QPoint(200, 320), QPoint(395, 390)})
            QVERIFY2(isBlack(first.pixel(kOrigin + p)), qPrintable(describe(first.pixel(kOrigin + p))));
        for (const QPoint p : {QPoint(200, 100), QPoint(5, 150), QPoint(395, 190)})
            QVERIFY2(isRed(first.pixel(kOrigin + p)),
                     qPrintable(describe(first.pixel(kOrigin + p)))); // red on top
        for (const QPoint p : {QPoint(20, 200), QPoint(460, 200), QPoint(240, 10), QPoint(240, 430)})
            QVERIFY2(isGrey(first.pixel(p)), qPrintable(describe(first.pixel(p))));
        QVERIFY(redShare(first, QRect(kOrigin + QPoint(0, 95), QSize(400, 100))) > 0.95);
        QVERIFY(redShare(first, QRect(kOrigin + QPoint(0, 215), QSize(400, 90))) <
                0.5); // the pattern is below

        // The lower half moves, and each new frame is counted once: about 24 per second of video
        // (fewer when the machine drops some, never the window's repaints as well).
        const auto seen = position;
        const qint64 framesBefore = item->framesDrawn();
        QTRY_VERIFY_WITH_TIMEOUT(position > seen + 1000ms, 15000);
        const double expected = std::chrono::duration<double>(position - seen).count() * 24;
        const qint64 frames = item->framesDrawn() - framesBefore;
        QVERIFY2(frames > expected * 0.5 && frames < expected * 1.5 + 3,
                 qPrintable(QStringLiteral("%1 frames drawn for %2 of video").arg(frames).arg(expected)));
        const QImage later = view->grabWindow();
        const QRect pattern(kOrigin + QPoint(0, 210), QSize(400, 100));
        QVERIFY(region(first, pattern) != region(later, pattern));
        QVERIFY(isRed(later.pixel(kOrigin + QPoint(200, 100))));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));

        // Disposing the engine first makes the item give back its context; only then does the
        // instance (and its cache folder) go.
        const QString cache = engine->cacheFolder();
        engine->dispose();
        QTRY_VERIFY_WITH_TIMEOUT(!item->isReady(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(cache).exists(), 10000);
        const QImage after = view->grabWindow(); // no picture any more: the item's black backdrop
        QVERIFY2(isBlack(after.pixel(kOrigin + QPoint(200, 100))),
                 qPrintable(describe(after.pixel(kOrigin + QPoint(200, 100)))));
    }

    // Media opened before the item has its render context: the video moves over to the item.
    void itemAttachedWhilePlaying()
    {
        auto engine = makeEngine();
        std::chrono::microseconds position{0};
        QStringList errors;
        connect(engine.get(), &MediaEngine::positionChanged, this, [&](auto p) { position = p; });
        connect(engine.get(), &MediaEngine::errorOccurred, this, [&](const QString &e) { errors << e; });
        engine->open(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(position > 300ms, 15000);
        engine->playOrPause(); // paused, so that the clip cannot end before the window is up

        auto view = makeView(engine.get());
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(videoOf(view.get())->isVideoShown(), 15000);
        engine->playOrPause();
        const auto seen = position;
        QTRY_VERIFY_WITH_TIMEOUT(position > seen + 300ms, 15000);
        const QImage image = view->grabWindow();
        QVERIFY2(isRed(image.pixel(kOrigin + QPoint(200, 100))),
                 qPrintable(describe(image.pixel(kOrigin + QPoint(200, 100)))));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    }

    // The window lets go of its start-up resources while the clip plays: its next frames rebuild
    // what they draw, and the video goes on in its place, with the page around it as it was.
    void startUpMemoryReleasedWhilePlaying()
    {
        auto engine = makeEngine();
        const PlaybackWatch watch(engine.get());
        auto view = makeView(engine.get());
        QVERIFY(view);
        MpvVideoItem *item = videoOf(view.get());
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        engine->open(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(item->isVideoShown(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(watch.position > 300ms, 15000);

        QSignalSpy swapped(view.get(), &QQuickWindow::frameSwapped);
        tarn::releaseStartUpMemory(view.get());
        const qint64 framesBefore = item->framesDrawn();
        QTRY_VERIFY_WITH_TIMEOUT(item->framesDrawn() > framesBefore + 12, 15000);
        QVERIFY(swapped.count() > 12);
        const QImage image = view->grabWindow();
        for (const QPoint p : {QPoint(200, 20), QPoint(200, 320)})
            QVERIFY2(isBlack(image.pixel(kOrigin + p)), qPrintable(describe(image.pixel(kOrigin + p))));
        QVERIFY(redShare(image, QRect(kOrigin + QPoint(0, 95), QSize(400, 100))) > 0.95);
        for (const QPoint p : {QPoint(20, 200), QPoint(460, 200), QPoint(240, 10), QPoint(240, 430)})
            QVERIFY2(isGrey(image.pixel(p)), qPrintable(describe(image.pixel(p))));
        QVERIFY2(watch.errors.isEmpty(), qPrintable(watch.errors.join(u'\n')));
    }

    // The player's start: the first file is opened while the window is still being made. Nothing
    // reaches libmpv until the render context exists; then the file starts, with video, at its
    // beginning (not loaded twice, which would restart it from where the first load had got).
    void heldOpenStartsWithTheVideoOutput()
    {
        auto engine = makeEngine();
        const PlaybackWatch watch(engine.get());
        engine->holdRequestsUntilVideoOutput();
        engine->open(m_clip);
        QTest::qWait(500);
        QCOMPARE(watch.firstReported, -1us); // held: the clip has not started

        auto view = makeView(engine.get());
        QVERIFY(view);
        verifyPlaysFromItsStartWithPicture(view.get(), watch);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(QCoro::waitFor(engine->readProperty(QStringLiteral("vo"))),
                 std::optional<QString>(QStringLiteral("libmpv")));
        QVERIFY2(watch.errors.isEmpty(), qPrintable(watch.errors.join(u'\n')));
    }

    // The file starts before any window exists, as the player starts: the output is made on a
    // thread of its own, the file sent meanwhile waits for it and goes out from that thread, and
    // libmpv has opened it while there is no window (nobody waited for the output yet). The window
    // then draws in that output's context, the item takes its render context over, and the clip
    // plays from its beginning, with the picture, loaded once.
    void earlyOutputStartsTheFileBeforeTheWindow()
    {
        if (qgetenv("QSG_RENDER_LOOP") != "basic")
            QSKIP("an output is made ahead under the basic render loop only");
        auto engine = makeEngine();
        auto early = EarlyVideoOutput::start(engine->core());
        QVERIFY(early);
        const PlaybackWatch watch(engine.get());
        const QString address = QUrl::fromLocalFile(m_clip).toString();
        engine->preopen(address);
        mpv_handle *handle = engine->core()->handle();
        QTRY_VERIFY_WITH_TIMEOUT(!mpvString(handle, "duration").isEmpty(), 10000); // opened, no window
        QVERIFY(early->waitUntilMade());
        engine->open(address);

        auto view = makeView(engine.get(), early.get());
        QVERIFY(view);
        verifyPlaysFromItsStartWithPicture(view.get(), watch);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(mpvString(handle, "playlist/0/id"), QStringLiteral("1")); // not loaded again
        QVERIFY2(watch.errors.isEmpty(), qPrintable(watch.errors.join(u'\n')));
        view.reset();
    }

    // A picture decoded before the window exists is in the window's very first frame, in the
    // item's place: libmpv holds that frame until it is drawn and takes no video margins before.
    // With margins placed ahead for the item's area it draws there itself; placed ahead for
    // another area (the window came out otherwise), the item still shows the whole picture in
    // its own place.
    void firstFrameOfTheWindowShowsThePicture_data()
    {
        QTest::addColumn<QRectF>("ahead");
        const QSizeF window(480, 440);
        QTest::newRow("nothing placed ahead") << QRectF();
        QTest::newRow("the item's area placed ahead")
            << QRectF(kOrigin.x() / window.width(), kOrigin.y() / window.height(), 400 / window.width(),
                      400 / window.height());
        QTest::newRow("another area placed ahead") << QRectF(0.1, 0.1, 0.7, 0.8);
    }
    void firstFrameOfTheWindowShowsThePicture()
    {
        if (qgetenv("QSG_RENDER_LOOP") != "basic")
            QSKIP("an output is made ahead under the basic render loop only");
        QFETCH(QRectF, ahead);
        auto engine = makeEngine();
        auto early = EarlyVideoOutput::create(engine->core());
        QVERIFY(early);
        if (!ahead.isNull())
            engine->placeVideoAhead(ahead);
        const QString address = QUrl::fromLocalFile(m_clip).toString();
        engine->preopen(address);
        engine->open(address);
        mpv_handle *handle = engine->core()->handle();
        QTRY_COMPARE_WITH_TIMEOUT(mpvString(handle, "vo-configured"), QStringLiteral("yes"), 10000);
        QTest::qWait(50); // the first frame follows the output's configuration

        struct FirstFrame
        {
            qint64 framesDrawn = -1;
            QImage image;
        } first;
        auto view = makeView(engine.get(), early.get());
        QVERIFY(view);
        MpvVideoItem *item = videoOf(view.get());
        connect(
            view.get(), &QQuickWindow::frameSwapped, this,
            [&first, item, window = view.get()] {
                if (first.framesDrawn >= 0)
                    return;
                first.framesDrawn = item->framesDrawn();
                // What the window shows, before the next frame is drawn.
                first.image = window->screen()->grabWindow(window->winId()).toImage();
            },
            Qt::DirectConnection);
        QTRY_VERIFY_WITH_TIMEOUT(first.framesDrawn >= 0, 10000);
        QCOMPARE(first.framesDrawn, 1);
        QCOMPARE(first.image.size(), QSize(480, 440) * view->effectiveDevicePixelRatio());
        for (const QPoint p : {QPoint(200, 100), QPoint(5, 150), QPoint(395, 190)})
            QVERIFY2(isRed(first.image.pixel(kOrigin + p)),
                     qPrintable(describe(first.image.pixel(kOrigin + p))));
        for (const QPoint p : {QPoint(200, 20), QPoint(200, 320)})
            QVERIFY2(isBlack(first.image.pixel(kOrigin + p)),
                     qPrintable(describe(first.image.pixel(kOrigin + p))));
        for (const QPoint p : {QPoint(20, 200), QPoint(460, 200), QPoint(240, 10), QPoint(240, 430)})
            QVERIFY2(isGrey(first.image.pixel(p)), qPrintable(describe(first.image.pixel(p))));

        // Once libmpv has the margins it draws into the window itself, in the same place.
        QTRY_VERIFY_WITH_TIMEOUT(item->framesDrawn() > 12, 15000);
        const QImage later = view->grabWindow();
        QVERIFY(isRed(later.pixel(kOrigin + QPoint(200, 100))));
        QVERIFY(isGrey(later.pixel(QPoint(20, 200))));
        QVERIFY(redShare(later, QRect(kOrigin + QPoint(0, 95), QSize(400, 100))) > 0.95);
    }

    // No window ever takes the output: its render context is freed and the instance ends.
    void earlyOutputNobodyTakes()
    {
        if (qgetenv("QSG_RENDER_LOOP") != "basic")
            QSKIP("an output is made ahead under the basic render loop only");
        auto engine = makeEngine();
        auto early = EarlyVideoOutput::create(engine->core());
        QVERIFY(early);
        const std::weak_ptr<tarn::MpvCore> core = engine->core();
        const QString address = QUrl::fromLocalFile(m_clip).toString();
        engine->preopen(address);
        QTRY_VERIFY_WITH_TIMEOUT(!mpvString(engine->core()->handle(), "duration").isEmpty(), 10000);
        engine->open(address);
        engine.reset();
        QVERIFY(!core.expired()); // the output still holds the instance, with its render context
        early->releaseCore();
        QVERIFY(core.expired());
    }

    // No render context comes (the window never draws): released by hand, the file plays without
    // video, and a video item made later still gets the picture.
    void heldOpenReleasedWithoutVideoOutput()
    {
        auto engine = makeEngine();
        std::chrono::microseconds position{0};
        connect(engine.get(), &MediaEngine::positionChanged, this, [&](auto p) { position = p; });
        engine->holdRequestsUntilVideoOutput();
        engine->open(m_clip);
        engine->releaseHeldRequests();
        QTRY_VERIFY_WITH_TIMEOUT(position > 300ms, 15000);
        engine->playOrPause();

        auto view = makeView(engine.get());
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(videoOf(view.get())->isVideoShown(), 15000);
    }

    // The window goes first: the engine plays on without a video output and without errors.
    void viewClosedBeforeEngine()
    {
        auto engine = makeEngine();
        auto view = makeView(engine.get());
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(videoOf(view.get())->isReady(), 10000);
        QStringList errors;
        connect(engine.get(), &MediaEngine::errorOccurred, this, [&](const QString &e) { errors << e; });
        engine->open(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(videoOf(view.get())->isVideoShown(), 15000);
        view.reset();
        QTRY_COMPARE_WITH_TIMEOUT(QCoro::waitFor(engine->readProperty(QStringLiteral("vo"))),
                                  std::optional<QString>(QStringLiteral("null")), 10000);

        std::chrono::microseconds position{0};
        connect(engine.get(), &MediaEngine::positionChanged, this, [&](auto p) { position = p; });
        engine->open(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(position > 300ms, 15000);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    }
};

QTEST_MAIN(TestMpvVideoItem)
#include "tst_mpv_video_item.moc"
