// The shader presets through the application's own video path: libmpv's render API drawing into
// the video item's framebuffer inside a Qt Quick window (OpenGL in software under Xvfb). Each preset
// must change the picture, keep it intact (no dark seams, no colour shift), and switching off must
// bring back the standard picture.

#include "clips.h"
#include "engine/mpv_engine.h"
#include "engine/mpv_properties.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "mpv_engine_factory.h"
#include "screen_settle.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"
#include "screens/shader_super_resolution_controller.h"
#include "video/mpv_video_item.h"

#include <QCoroTask>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>

using namespace std::chrono_literals;
using namespace tarn;
using namespace tarn::test;

namespace {

constexpr int kViewWidth = 800;
constexpr int kViewHeight = 450; // a 16:9 clip fills the view exactly

double luma(QRgb c)
{
    return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
}

struct Comparison
{
    double meanDifference = 0; // per pixel and channel, 0..255
    double brokenShare = 0;    // share of pixels far darker than anything near them in the reference
};

// A scaler moves edges and sharpens them, but cannot make a pixel much darker than every pixel
// around the same place in the standard picture; seams and grids of broken texels do exactly that.
// The neighbourhood (11x11) is wider than one source pixel at this scale, so ringing stays inside.
Comparison compare(const QImage &picture, const QImage &reference)
{
    constexpr int radius = 5;
    constexpr double darker = 48;
    const int w = picture.width();
    const int h = picture.height();
    std::vector<double> rowMin(size_t(w) * h), localMin(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double m = 255;
            for (int i = std::max(0, x - radius); i <= std::min(w - 1, x + radius); ++i)
                m = std::min(m, luma(reference.pixel(i, y)));
            rowMin[size_t(y) * w + x] = m;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double m = 255;
            for (int j = std::max(0, y - radius); j <= std::min(h - 1, y + radius); ++j)
                m = std::min(m, rowMin[size_t(j) * w + x]);
            localMin[size_t(y) * w + x] = m;
        }

    Comparison result;
    double total = 0;
    int broken = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb a = picture.pixel(x, y);
            const QRgb b = reference.pixel(x, y);
            total +=
                std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            broken += luma(a) < localMin[size_t(y) * w + x] - darker ? 1 : 0;
        }
    result.meanDifference = total / (3.0 * w * h);
    result.brokenShare = double(broken) / (double(w) * h);
    return result;
}

QString describe(const Comparison &c)
{
    return QStringLiteral("mean difference %1, %2% broken pixels")
        .arg(c.meanDifference, 0, 'f', 2)
        .arg(c.brokenShare * 100, 0, 'f', 3);
}

// The standard picture with a grid of black lines every 16 pixels, as a broken shader draws it.
QImage withGrid(const QImage &picture)
{
    QImage result = picture;
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x)
            if (x % 16 == 0 || y % 16 == 0)
                result.setPixel(x, y, qRgb(0, 0, 0));
    return result;
}

} // namespace

class RealtimeEnhancementRenderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;

    // The item's picture, the frame the view shows now.
    static QImage grab(QQuickView &view)
    {
        return view.grabWindow().convertToFormat(QImage::Format_RGB32).copy(0, 0, kViewWidth, kViewHeight);
    }

    // Waits until the view shows something other than `previous` and then keeps still, i.e. the
    // engine has redrawn with the new settings and no further redraw is on its way.
    static QImage settledPictureOtherThan(QQuickView &view, const QImage &previous)
    {
        QImage current = grab(view);
        QElapsedTimer timer;
        timer.start();
        while (current == previous && timer.elapsed() < 15000) {
            QTest::qWait(100);
            current = grab(view);
        }
        for (;;) {
            QTest::qWait(300);
            QImage next = grab(view);
            if (next == current || timer.elapsed() > 20000)
                return next;
            current = next;
        }
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("Needs an X server (run under Xvfb)");
        if (!QFile::exists(QStringLiteral(":/assets/shaders/FSRCNNX_x2_8-0-4-1.glsl")))
            QSKIP("The shader files were not supplied to the build (TARN_SHADER_DIR)");
        MpvVideoItem::useOpenGl();
        m_clip = m_dir.filePath(QStringLiteral("small.mp4"));
        // 160x90 in an 800x450 item: a 5x upscale, where both shader presets run.
        QVERIFY(makeClip(m_clip, ClipSpec{4, 160, 90, 24, false, 24}));
    }

    void presetsRenderIntactPictures()
    {
        FakeClock clock;
        FakePlatform platform;
        platform.temp = m_dir.path();
        PlayerScreenState state(mpvEngineFactory(), &platform, &clock);
        state.initialize(std::nullopt);
        QStringList errors;
        connect(state.engine(), &MediaEngine::errorOccurred, this,
                [&](const QString &text) { errors << text; });

        const QString qml = m_dir.filePath(QStringLiteral("view.qml"));
        QFile file(qml);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Nothing opaque over the item: its picture is drawn into the window under the scene.
        file.write("import QtQuick\nItem { width: 800; height: 450 }\n");
        file.close();
        QQuickView view;
        view.setColor(QColor(0x80, 0x80, 0x80));
        view.setSource(QUrl::fromLocalFile(qml));
        QCOMPARE(view.status(), QQuickView::Ready);
        auto *item = new MpvVideoItem(view.rootObject());
        item->setSize(QSizeF(kViewWidth, kViewHeight));
        item->setEngine(state.engine());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY_WITH_TIMEOUT(item->isReady(), 10000);

        QCoro::waitFor(state.openMedia(MediaEntry{"small", m_clip, MediaKind::local}));
        QTRY_VERIFY_WITH_TIMEOUT(item->isVideoShown(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(state.playback()->property("positionMs").toDouble() > 800, 15000);
        QCoro::waitFor(flowOf(
            [&] { state.playback()->togglePlayback(); })); // one still frame to compare every preset on
        QTRY_VERIFY_WITH_TIMEOUT(!state.playback()->isPlaying(), 5000);
        const QImage standard = settledPictureOtherThan(view, QImage());
        // The picture is the clip, not the grey window or a black frame.
        QImage black(standard.size(), QImage::Format_RGB32);
        black.fill(Qt::black);
        QVERIFY2(compare(standard, black).meanDifference > 40,
                 qPrintable(describe(compare(standard, black))));
        // The comparison sees a grid of seams over an otherwise right picture.
        QVERIFY2(compare(withGrid(standard), standard).brokenShare > 0.03,
                 qPrintable(describe(compare(withGrid(standard), standard))));

        struct Case
        {
            int preset;
            const char *scale;
            bool shaders;
        };
        for (const Case &c :
             {Case{0, "ewa_lanczossharp", false}, Case{1, "bilinear", true}, Case{2, "bilinear", true}}) {
            const QString label = QStringLiteral("preset %1").arg(c.preset);
            QCoro::waitFor(flowOf([&] { state.superResolution()->setPreset(c.preset); }));
            QCoro::waitFor(flowOf([&] { state.superResolution()->toggle(); }));
            QVERIFY2(state.superResolution()->property("enabled").toBool(),
                     qPrintable(label + ": " + state.message()));
            QCOMPARE(mpvProperty(state, "scale"), std::optional<QString>(QString::fromLatin1(c.scale)));
            QCOMPARE(!mpvProperty(state, "glsl-shaders").value_or(QString()).isEmpty(), c.shaders);

            const QImage enhanced = settledPictureOtherThan(view, standard);
            const Comparison diff = compare(enhanced, standard);
            qInfo("%s: %s", qPrintable(label), qPrintable(describe(diff)));
            QVERIFY2(enhanced != standard, qPrintable(label + ": the picture did not change"));
            QVERIFY2(diff.meanDifference < 12, qPrintable(label + ": " + describe(diff)));
            QVERIFY2(diff.brokenShare < 0.002, qPrintable(label + ": " + describe(diff)));

            QCoro::waitFor(flowOf([&] { state.superResolution()->toggle(); }));
            QVERIFY(!state.superResolution()->property("enabled").toBool());
            const QImage back = settledPictureOtherThan(view, enhanced);
            QVERIFY2(compare(back, standard).meanDifference < 1,
                     qPrintable(label + ": " + describe(compare(back, standard))));
        }
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        state.dispose();
        QTRY_VERIFY_WITH_TIMEOUT(!item->isReady(), 10000);
    }
};

QTEST_MAIN(RealtimeEnhancementRenderTest)
#include "tst_realtime_enhancement_render.moc"
