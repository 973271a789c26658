// MpvVideoItem in a real window (X server, OpenGL): frames arrive, the right way up, with the
// aspect kept, and the render context is handed back before the engine's instance goes.

#include "engine/mpv_engine.h"
#include "engine/mpv_video_item.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;
using tarn::MediaEngine;
using tarn::MpvEngine;
using tarn::MpvVideoItem;

namespace {

bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 70 && qBlue(c) < 70;
}

bool isBlack(QRgb c)
{
    return qRed(c) < 16 && qGreen(c) < 16 && qBlue(c) < 16;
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

} // namespace

class TestMpvVideoItem : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_clip; // 320x180: solid red top half over a moving test pattern

    std::unique_ptr<MpvEngine> makeEngine()
    {
        MpvEngine::Options options;
        options.tempFolder = m_dir.path();
        options.extraOptions = {{QStringLiteral("ao"), QStringLiteral("null")}};
        return std::make_unique<MpvEngine>(options);
    }

    // The root is grey, so black bars can only come from the item itself.
    std::unique_ptr<QQuickView> makeView(MediaEngine *engine)
    {
        const QString qml = m_dir.filePath(QStringLiteral("view.qml"));
        QFile file(qml);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write("import QtQuick\nRectangle { width: 400; height: 400; color: \"#808080\" }\n");
        file.close();
        auto view = std::make_unique<QQuickView>();
        view->setSource(QUrl::fromLocalFile(qml));
        if (view->status() != QQuickView::Ready) {
            qWarning() << view->errors();
            return nullptr;
        }
        auto *item = new MpvVideoItem(view->rootObject());
        item->setObjectName(QStringLiteral("video"));
        item->setSize(QSizeF(400, 400));
        item->setEngine(engine);
        view->show();
        return view;
    }

    static MpvVideoItem *videoOf(QQuickView *view)
    {
        return view->rootObject()->findChild<MpvVideoItem *>(QStringLiteral("video"));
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

    void framesRenderUprightWithBlackBars()
    {
        auto engine = makeEngine();
        auto view = makeView(engine.get());
        QVERIFY(view);
        MpvVideoItem *item = videoOf(view.get());
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_VERIFY_WITH_TIMEOUT(item->isReady(), 10000); // render context made on the first frame
        QCOMPARE(engine->getProperty(QStringLiteral("vo")), std::optional<QString>(QStringLiteral("libmpv")));

        std::chrono::microseconds position{0};
        QStringList errors;
        connect(engine.get(), &MediaEngine::positionChanged, this, [&](auto p) { position = p; });
        connect(engine.get(), &MediaEngine::errorOccurred, this, [&](const QString &e) { errors << e; });
        engine->open(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(item->isVideoShown(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(position > 600ms, 15000);

        // 16:9 in a 400x400 item: 400x225 picture from y=87.5 to 312.5, black above and below.
        const QImage first = view->grabWindow();
        QCOMPARE(first.size(), QSize(400, 400));
        for (const QPoint p : {QPoint(200, 20), QPoint(5, 80), QPoint(200, 320), QPoint(395, 390)})
            QVERIFY2(isBlack(first.pixel(p)), qPrintable(describe(first.pixel(p))));
        for (const QPoint p : {QPoint(200, 100), QPoint(5, 150), QPoint(395, 190)})
            QVERIFY2(isRed(first.pixel(p)), qPrintable(describe(first.pixel(p)))); // red is on top
        QVERIFY(redShare(first, QRect(0, 95, 400, 100)) > 0.95);
        QVERIFY(redShare(first, QRect(0, 215, 400, 90)) < 0.5); // the pattern is below

        // The lower half moves.
        const auto seen = position;
        QTRY_VERIFY_WITH_TIMEOUT(position > seen + 500ms, 15000);
        const QImage later = view->grabWindow();
        const QRect pattern(0, 210, 400, 100);
        QVERIFY(region(first, pattern) != region(later, pattern));
        QVERIFY(isRed(later.pixel(200, 100)));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));

        // Disposing the engine first makes the item give back its context; only then does the
        // instance (and its cache folder) go.
        const QString cache = engine->cacheFolder();
        engine->dispose();
        QTRY_VERIFY_WITH_TIMEOUT(!item->isReady(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(cache).exists(), 10000);
        const QImage after = view->grabWindow();
        QVERIFY2(isBlack(after.pixel(200, 200)), qPrintable(describe(after.pixel(200, 200))));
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
        QVERIFY2(isRed(image.pixel(200, 100)), qPrintable(describe(image.pixel(200, 100))));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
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
        QTRY_COMPARE_WITH_TIMEOUT(engine->getProperty(QStringLiteral("vo")),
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
