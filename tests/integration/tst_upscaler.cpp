// tarn-upscaler as the player runs it: its command line, progress lines and failures, and its
// pictures compared with an independent NumPy computation of the same network.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "frame_reuse.h"

#include <functional>

namespace {

// Drives the tarn-upscaler binary as a child process, feeding it pictures generated with ffmpeg
// and judging its exit code, its two output streams and the files it leaves. Most cases go through
// runProgram, which turns a run into a Result; the reuse plan is tested in-process by calling
// planReuse directly. Expected pictures come either from a Python reference script or from a
// second run of the upscaler under other settings, and compare measures the distance. The tests
// share one temporary folder, where the source picture, the tiny model and the reference pictures
// are made on first need and then reused, so file names must differ wherever contents do.
const QString kBinDir = QStringLiteral(TARN_BIN_DIR);
// Built from kBinDir, which is safe to read here because constants in one source file are
// initialised from top to bottom. Keep kBinDir above its users.
const QString kUpscaler = kBinDir + QStringLiteral("/tarn-upscaler");
const QString kModels = kBinDir + QStringLiteral("/models");
const QString kPython = QStringLiteral(TARN_NUMPY_PYTHON);
// The macro has to expand to a string literal, since the script name is joined to it at compile
// time.
const QString kReference = QStringLiteral(TARN_TEST_SUPPORT_DIR "/upscaler_reference.py");
const QString kModelName = QStringLiteral("realesr-animevideov3");

struct Result
{
    // Stays at -1 when a run gives no exit code, so that tests expecting 0 or 1 fail instead of
    // mistaking it for a result.
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
    // Empty parts are dropped, so the newline that ends a message does not count as a second line;
    // failsWithOneClearLine relies on that when it asks for exactly one.
    QStringList errLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

Result runProgram(const QString &program, const QStringList &args, const QString &workDir = {},
                  const QString &kernels = {})
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    // setProcessEnvironment replaces the whole inherited environment, so the variable is added to
    // a copy of the system one. With empty kernels nothing is set, and a TARN_UPSCALER_KERNELS
    // already present in the environment of the test run reaches the child.
    if (!kernels.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARN_UPSCALER_KERNELS"), kernels);
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    Result r;
    // The limit is five minutes. The wait also returns false when the program could not be
    // started, so both cases come back with exit code -1 and the same text.
    if (!p.waitForFinished(300000)) {
        p.kill();
        // Waits again after the kill, so the child is gone before its QProcess object is
        // destroyed.
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    // Kept apart from the exit code because that number means nothing after a crash.
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Mind the order of the optional arguments: kernels come before the working folder here, the other
// way round from runProgram. Both are strings, so swapping them compiles.
Result upscale(const QStringList &args, const QString &kernels = {}, const QString &workDir = {})
{
    return runProgram(kUpscaler, args, workDir, kernels);
}

bool ffmpeg(const QStringList &args)
{
    // With -nostdin ffmpeg does not try to read keys from the terminal, and -y lets it overwrite a
    // file of the same name where it would otherwise ask or give up.
    QStringList all{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-y")};
    const Result r = runProgram(QStringLiteral("ffmpeg"), all + args);
    return r.exitCode == 0 && !r.crashed;
}

// testsrc2 frames as ffmpeg extracts them for the player: JPEG, 00000000.jpg upwards.
bool makeFrames(const QString &dir, int width, int height, int count)
{
    // ffmpeg does not create missing folders for its output.
    QDir().mkpath(dir);
    // Asking for quality 1 is not enough, because the encoder clamps the value to its qmin, which
    // is 2 by default; hence both limits are set to 1. Numbering from 0 gives count files: a count
    // of 3 yields 00000000.jpg to 00000002.jpg.
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("testsrc2=size=%1x%2:rate=24").arg(width).arg(height),
                   QStringLiteral("-frames:v"), QString::number(count), QStringLiteral("-qscale:v"),
                   QStringLiteral("1"), QStringLiteral("-qmin"), QStringLiteral("1"), QStringLiteral("-qmax"),
                   QStringLiteral("1"), QStringLiteral("-start_number"), QStringLiteral("0"),
                   dir + QStringLiteral("/%08d.jpg")});
}

// One lossless testsrc2 frame to cut test pictures from.
QImage testPicture(const QString &tempDir)
{
    const QString path = tempDir + QStringLiteral("/source.png");
    // The frame is made once per test run and read back on later calls. If ffmpeg fails, the
    // result is a null picture, and saving that or a crop of it returns false, which the callers
    // that check save will notice.
    if (!QFile::exists(path))
        ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=320x180:rate=24"), QStringLiteral("-frames:v"),
                QStringLiteral("1"), path});
    return QImage(path).convertToFormat(QImage::Format_RGB888);
}

// Brings a picture into the layout compare needs, three bytes a pixel, whatever format the file
// had. An alpha channel is dropped on the way.
QImage readRgb(const QString &path)
{
    return QImage(path).convertToFormat(QImage::Format_RGB888);
}

struct Difference
{
    // The largest gap between two channel values at the same place, in grey levels from 0 to 255.
    int maximum = 0;
    // Averaged over the channel values of the picture, equal ones included, so a few large errors
    // in a big picture hardly move it.
    double mean = 0;
    double share = 0;    // of values that differ at all
    double farShare = 0; // of values more than 4 levels off
};

// Both pictures must be RGB888 and b at least as large as a, because the loops take their bounds
// from a alone. Red, green and blue count as separate values, so one pixel can add three
// differences.
Difference compare(const QImage &a, const QImage &b)
{
    Difference d;
    qint64 differing = 0;
    qint64 far = 0;
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *pa = a.constScanLine(y);
        const uchar *pb = b.constScanLine(y);
        // Stops at the last colour byte and leaves out the padding that brings a row to a multiple
        // of four bytes. A row 3 pixels wide has 9 bytes to compare out of 12 stored.
        for (int i = 0; i < a.width() * 3; ++i) {
            const int diff = std::abs(int(pa[i]) - int(pb[i]));
            d.maximum = std::max(d.maximum, diff);
            // The comparison yields 0 or 1, so adding it counts the values that differ; the next
            // line does the same for the far ones.
            differing += diff != 0;
            far += diff > 4;
            sum += diff;
        }
    }
    // A 64x48 crop enlarged twice is 128x96, which makes 36864 values. The shares are fractions of
    // this number, not percentages.
    const double values = double(a.width()) * a.height() * 3;
    d.share = double(differing) / values;
    d.farShare = double(far) / values;
    d.mean = double(sum) / values;
    return d;
}

// Looks for the JPEG start marker FF D8 and the end marker FF D9. A file cut short lacks the
// second one, while a decoder may still open it and report the right size, so the size check alone
// would miss it.
bool isWholeJpeg(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    return data.startsWith("\xff\xd8") && data.endsWith("\xff\xd9");
}

} // namespace

// QtTest runs the private slots in the order they are declared, and calls a slot ending in _data
// first to fill the rows of the test it is named after. Helpers sit in the plain private section
// so that they are not taken for tests. A new test should work when it is run alone, which is why
// shared files are created by whichever test needs them first.
class TestUpscaler : public QObject
{
    Q_OBJECT

private:
    // Created with the test object and removed together with it. Files from one row or test stay
    // visible to later ones.
    QTemporaryDir m_temp;
    QMap<QString, QString> m_referenceCache; // reference output by model + input

    QString temp(const QString &name) const { return m_temp.filePath(name); }

    void requireModel()
    {
        // The x2 graph stands for the whole set of published models; rows that use x4 go through
        // the same check.
        if (!QFile::exists(kModels + QStringLiteral("/realesr-animevideov3-x2.param")))
            QSKIP("the realesr-animevideov3 model files are not configured (set TARN_MODEL_DIR)");
    }
    void requireNumpy()
    {
        if (kPython.isEmpty())
            QSKIP("no Python 3 with NumPy (install python3-numpy)");
    }

    // A small random x2 model written by the reference script, so graph handling is checked on
    // something other than the published model too.
    QString tinyModelDir()
    {
        const QString dir = temp(QStringLiteral("tiny-model"));
        if (!QFile::exists(dir + QStringLiteral("/tiny-x2.param"))) {
            QDir().mkpath(dir);
            const Result r =
                runProgram(kPython, {kReference, QStringLiteral("tiny-model"), dir, QStringLiteral("tiny")});
            // A failure is printed but not returned. The folder then lacks the graph, so later
            // uses of it fail, and the next call runs the script again because the existence check
            // still finds nothing.
            if (r.exitCode != 0)
                qWarning().noquote() << r.err;
        }
        return dir;
    }

    // The reference's picture for `input` (PPM), computed once per model and input.
    QString reference(const QString &modelDir, const QString &stem, const QString &inputPpm)
    {
        // Identifies the input by its path, not its contents, so callers must give different
        // pictures different names. The convolution path is left out on purpose: the rows for amx,
        // avx2 and the others share one expected picture.
        const QString key = modelDir + stem + inputPpm;
        if (!m_referenceCache.contains(key)) {
            // Entries are added and not removed, so the cache size works as a running number:
            // ref-0.ppm, ref-1.ppm and so on. A failed run adds no entry, and the next one takes
            // over its number.
            const QString out = temp(QStringLiteral("ref-%1.ppm").arg(m_referenceCache.size()));
            const Result r = runProgram(
                kPython, {kReference, QStringLiteral("run"),
                          modelDir + QLatin1Char('/') + stem + QStringLiteral(".param"),
                          modelDir + QLatin1Char('/') + stem + QStringLiteral(".bin"), inputPpm, out});
            if (r.exitCode != 0) {
                qWarning().noquote() << r.err;
                // An empty path signals failure to the caller. Nothing is cached, so the next row
                // with the same key tries again.
                return {};
            }
            m_referenceCache.insert(key, out);
        }
        return m_referenceCache.value(key);
    }

    // The paths -v says this processor runs, fastest first.
    QStringList availablePaths()
    {
        const QString in = temp(QStringLiteral("probe.png"));
        if (!QFile::exists(in))
            testPicture(m_temp.path()).copy(0, 0, 8, 8).save(in);
        const Result r =
            upscale({"-i", in, "-o", temp(QStringLiteral("probe-out.png")), "-s", "2", "-m", kModels, "-v"});
        // From "this processor runs: avx2, generic)" this captures "avx2, generic", which splits
        // into two names. Without a match the capture is empty, and skipping empty parts turns
        // that into an empty list instead of a list holding one empty name.
        static const QRegularExpression runs(QStringLiteral("this processor runs: ([\\w, ]+)\\)"));
        return runs.match(r.err).captured(1).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    }

    // Gives a test its own copy of the tiny model to damage, leaving the shared one intact.
    // QFile::copy does not overwrite, so the name has to be new in this run; reusing one would
    // hand back files that were already edited.
    QString copyModel(const QString &name)
    {
        const QString dir = temp(name);
        QDir().mkpath(dir);
        for (const QString &f : QDir(tinyModelDir()).entryList(QDir::Files))
            QFile::copy(tinyModelDir() + QLatin1Char('/') + f, dir + QLatin1Char('/') + f);
        return dir;
    }

private slots:
    // Runs before the tests, and QtTest does not go on to them when a check here fails.
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        QVERIFY2(QFileInfo(kUpscaler).isExecutable(), qPrintable(kUpscaler));
    }

    // The player's own invocation: a folder of JPEG frames becomes a folder of frames twice the
    // size under the same names, with one "[done/total]" line per frame.
    void upscalesFrameFolderAsThePlayerRunsIt()
    {
        requireModel();
        const QString frames = temp(QStringLiteral("player/frames"));
        const QString upscaled = temp(QStringLiteral("player/upscaled"));
        QVERIFY(makeFrames(frames, 160, 90, 3));
        // The output folder exists before the run here. Other tests, such as
        // findsModelsBesideTheProgram, leave it to the upscaler to create.
        QDir().mkpath(upscaled);
        const Result r = upscale({"-i", frames, "-o", upscaled, "-s", "2", "-m", kModels, "-n", kModelName,
                                  "-f", "jpg", "-j", "2:4:4"},
                                 {}, kBinDir);
        QVERIFY2(r.exitCode == 0 && !r.crashed, qPrintable(r.err));

        const QStringList names = QDir(upscaled).entryList(QDir::Files, QDir::Name);
        // Equal lists in name order mean that no frame is missing, none was added, and each kept
        // its name and extension.
        QCOMPARE(names, QDir(frames).entryList(QDir::Files, QDir::Name));
        for (const QString &name : names) {
            QVERIFY(isWholeJpeg(upscaled + QLatin1Char('/') + name));
            QCOMPARE(QImage(upscaled + QLatin1Char('/') + name).size(), QSize(320, 180));
        }

        // The player reads every line of both streams with this pattern.
        static const QRegularExpression progress(QStringLiteral("\\[(\\d+)/(\\d+)\\]"));
        QList<int> done;
        // Standard output is placed ahead of standard error, so the check does not depend on which
        // stream carries the progress, nor on how the two interleave.
        for (const QString &line : (r.out + r.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = progress.match(line);
            if (m.hasMatch()) {
                QCOMPARE(m.captured(2).toInt(), 3);
                done << m.captured(1).toInt();
            }
        }
        // Compares the order as well as the numbers: a count that is skipped, repeated or printed
        // out of turn fails.
        QCOMPARE(done, (QList<int>{1, 2, 3}));
    }

    // A relative model folder is found beside the program when the working folder lacks it.
    void findsModelsBesideTheProgram()
    {
        requireModel();
        const QString dir = temp(QStringLiteral("relative"));
        QVERIFY(makeFrames(dir + QStringLiteral("/in"), 40, 24, 1));
        // The child works in a folder that has no "models" in it, so the relative name can be
        // found only beside the program. Neither -n nor -f is given, which makes the run depend on
        // the default model name and format.
        const Result r = upscale({"-i", "in", "-o", "out", "-s", "4", "-m", "models"}, {}, dir);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // Four times 40x24. The file ends in .png although the input was a JPEG, because no format
        // was asked for.
        QCOMPARE(QImage(dir + QStringLiteral("/out/00000000.png")).size(), QSize(160, 96));
    }

    void matchesNumpyReference_data()
    {
        QTest::addColumn<QString>("model"); // "published" or "tiny"
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("kernels");
        QTest::addColumn<QRect>("crop");
        QTest::addColumn<int>("tile");
        const QRect crop(120, 40, 64, 48);
        // Both sides are odd, so rows and columns do not divide evenly into groups of pixels and
        // the code for the remainder has to run.
        const QRect odd(20, 30, 45, 37);
        // These rows force one path each, and those the processor lacks are skipped in the test.
        // Strips of 32 are narrower than the 64 pixel crop, so the picture really is cut.
        for (const char *path : {"amx", "avx512bf16", "avx512", "avx2", "generic"}) {
            QTest::addRow("x2 %s", path) << "published" << 2 << path << crop << 0;
            QTest::addRow("x2 %s strips of 32", path) << "published" << 2 << path << crop << 32;
            QTest::addRow("tiny model %s", path) << "tiny" << 2 << path << odd << 0;
        }
        // Empty kernels leave the choice to the upscaler; the tolerance is then picked from the
        // path it reports.
        QTest::newRow("x4") << "published" << 4 << "" << crop << 0;
        QTest::newRow("x4 avx512bf16") << "published" << 4 << "avx512bf16" << crop << 0;
        // In pictures this small nearly everything the network looks at lies beyond the border, so
        // mistakes in edge handling cannot hide among inner pixels.
        QTest::newRow("tiny model 3x2 picture") << "tiny" << 2 << "" << QRect(200, 100, 3, 2) << 0;
        QTest::newRow("tiny model 1x1 picture") << "tiny" << 2 << "" << QRect(200, 100, 1, 1) << 0;
    }

    // Against the NumPy computation in double precision: the FP32 paths within one grey level and
    // almost everywhere exact. The BF16 paths (amx, avx512bf16, and the fastest one when that is
    // one of them) within half a level on average, hardly a value in a thousand more than 4 levels
    // off and none more than 8: an 8-bit mantissa through 18 layers leaves single values 5 to 8
    // levels off on whole frames however many layers stay FP32 (bench/upscaler_accuracy.py).
    void matchesNumpyReference()
    {
        QFETCH(QString, model);
        QFETCH(int, scale);
        QFETCH(QString, kernels);
        QFETCH(QRect, crop);
        QFETCH(int, tile);
        requireNumpy();
        QString modelDir = kModels;
        QString name = kModelName;
        if (model == QLatin1String("published")) {
            requireModel();
        } else {
            modelDir = tinyModelDir();
            name = QStringLiteral("tiny");
        }
        // Follows the file names the upscaler derives from -n and -s, for example
        // realesr-animevideov3-x2, so that the reference script reads the same model.
        const QString stem = QStringLiteral("%1-x%2").arg(name).arg(scale);
        const QImage picture = testPicture(m_temp.path()).copy(crop);
        // The rectangle goes into the name, as in crop-120-40-64x48, because reference caches by
        // path. Two crops under one name would be compared with the wrong picture.
        const QString base = temp(QStringLiteral("crop-%1-%2-%3x%4")
                                      .arg(crop.x())
                                      .arg(crop.y())
                                      .arg(crop.width())
                                      .arg(crop.height()));
        QVERIFY(picture.save(base + QStringLiteral(".png")));
        // The reference script reads PPM and the upscaler gets the PNG. Both formats are lossless,
        // so the two start from the same pixels.
        QVERIFY(picture.save(base + QStringLiteral(".ppm")));

        const QString out = temp(QStringLiteral("%1.png").arg(
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))));
        const Result r =
            upscale({"-i", base + QStringLiteral(".png"), "-o", out, "-s", QString::number(scale), "-m",
                     modelDir, "-n", name, "-t", QString::number(tile), "-v"},
                    kernels);
        // Only a refusal for lack of processor support skips the row. Other failures fall through
        // to the exit code check and fail the test.
        if (r.exitCode != 0 && r.err.contains(QLatin1String("cannot run here")))
            QSKIP(qPrintable(QStringLiteral("this processor lacks the %1 instructions").arg(kernels)));
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        static const QRegularExpression pathLine(QStringLiteral("path (\\w+)"));
        const QString path = pathLine.match(r.err).captured(1);
        // A forced path must be the one that ran. Without this check a silent fallback to another
        // path would pass and the row would prove nothing about its own.
        QVERIFY2(kernels.isEmpty() || path == kernels, qPrintable(r.err));

        const QString expectedPath = reference(modelDir, stem, base + QStringLiteral(".ppm"));
        QVERIFY(!expectedPath.isEmpty());
        const QImage expected = readRgb(expectedPath);
        const QImage actual = readRgb(out);
        // Sizes are checked before the pixels because compare relies on them being equal.
        QCOMPARE(actual.size(), crop.size() * scale);
        QCOMPARE(expected.size(), actual.size());
        const Difference d = compare(actual, expected);
        const QString figures =
            QStringLiteral(
                "path %1: largest difference %2, mean %3, %4% of values differ, %5% by more than 4")
                .arg(path)
                .arg(d.maximum)
                .arg(d.mean)
                .arg(d.share * 100)
                .arg(d.farShare * 100);
        // Chosen by the path that ran, not the one asked for, so a row without forced kernels gets
        // the right limits too. For the 128x96 result with its 36864 values, a share below 0.001
        // allows at most 36 values to be more than 4 levels off.
        if (path == QLatin1String("amx") || path == QLatin1String("avx512bf16")) {
            QVERIFY2(d.maximum <= 8 && d.mean < 0.5 && d.farShare < 0.001, qPrintable(figures));
        } else {
            QVERIFY2(d.maximum <= 1, qPrintable(figures));
            // In the same 128x96 picture fewer than 1 percent means at most 368 values may differ,
            // and those by a single level.
            QVERIFY2(d.share < 0.01, qPrintable(figures));
        }
    }

    // Cutting the picture into strips must not change a single value (no seams).
    void stripsLeaveNoSeams_data()
    {
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("tile");
        QTest::addColumn<QString>("kernels");
        // The test picture is 110 pixels wide, a multiple of neither width: 3 strips of 32 leave
        // 14 over, and 2 of 45 leave 20. So an uneven cut is covered as well, and 45 also puts the
        // cuts at odd columns.
        QTest::newRow("x2, 32") << 2 << 32 << "avx512";
        QTest::newRow("x2, 45") << 2 << 45 << "avx512";
        QTest::newRow("x4, 32") << 4 << 32 << "avx512";
        QTest::newRow("x2, 45, avx512bf16") << 2 << 45 << "avx512bf16";
        QTest::newRow("x2, 45, amx") << 2 << 45 << "amx";
    }
    void stripsLeaveNoSeams()
    {
        QFETCH(int, scale);
        QFETCH(int, tile);
        QFETCH(QString, kernels);
        requireModel();
        if (!availablePaths().contains(kernels))
            QSKIP(qPrintable(QStringLiteral("this processor lacks the %1 instructions").arg(kernels)));
        const QString in = temp(QStringLiteral("seams.png"));
        if (!QFile::exists(in))
            QVERIFY(testPicture(m_temp.path()).copy(10, 20, 110, 40).save(in));
        // Named by path and scale but not by strip width, so the rows for 32 and 45 share one
        // uncut picture. The strips file does carry the width.
        const QString whole = temp(QStringLiteral("seams-%1-%2-whole.png").arg(kernels).arg(scale));
        const QString strips = temp(QStringLiteral("seams-%1-%2-%3.png").arg(kernels).arg(scale).arg(tile));
        const QString s = QString::number(scale);
        if (!QFile::exists(whole))
            QCOMPARE(upscale({"-i", in, "-o", whole, "-s", s, "-m", kModels, "-t", "0"}, kernels).exitCode,
                     0);
        QCOMPARE(
            upscale({"-i", in, "-o", strips, "-s", s, "-m", kModels, "-t", QString::number(tile)}, kernels)
                .exitCode,
            0);
        const QImage a = readRgb(whole);
        const QImage b = readRgb(strips);
        QCOMPARE(a.size(), QSize(110, 40) * scale);
        // No tolerance is needed because both pictures come from the same path with the same
        // rounding. A difference can come only from the cutting.
        QCOMPARE(compare(a, b).maximum, 0);
    }

    // Rows too: a picture computed by one worker equals the same picture that idle workers cut
    // into bands, on each path this processor runs.
    void bandsLeaveNoSeams_data()
    {
        QTest::addColumn<QString>("kernels");
        for (const char *path : {"amx", "avx512bf16", "avx512", "avx2", "generic"})
            QTest::newRow(path) << path;
    }
    void bandsLeaveNoSeams()
    {
        QFETCH(QString, kernels);
        requireModel();
        if (!availablePaths().contains(kernels))
            QSKIP(qPrintable(QStringLiteral("this processor lacks the %1 instructions").arg(kernels)));
        const QString in = temp(QStringLiteral("bands.png"));
        if (!QFile::exists(in))
            QVERIFY(testPicture(m_temp.path()).copy(30, 10, 96, 150).save(in));
        const QString one = temp(QStringLiteral("bands-%1-one.png").arg(kernels));
        const QString all = temp(QStringLiteral("bands-%1-all.png").arg(kernels));
        const QStringList args{"-s", "2", "-m", kModels, "-v"};
        // taskset limits the child to processor 0, which leaves the network a single worker.
        const Result single =
            runProgram(QStringLiteral("taskset"),
                       QStringList{"-c", "0", kUpscaler, "-i", in, "-o", one} + args, {}, kernels);
        QVERIFY2(single.exitCode == 0, qPrintable(single.err));
        // Proves that the limit took effect. If this run had several workers too, both pictures
        // could carry the same seams and still be equal.
        QVERIFY2(single.err.contains(QLatin1String(", 1 processing threads")), qPrintable(single.err));
        // Runs on whatever processors the test itself may use. The thread count is not checked
        // because it depends on the machine.
        const Result many = upscale(QStringList{"-i", in, "-o", all} + args, kernels);
        QVERIFY2(many.exitCode == 0, qPrintable(many.err));
        QCOMPARE(compare(readRgb(one), readRgb(all)).maximum, 0);
    }

    // The network runs on every core the process may use, whatever -j asks.
    void usesEveryCoreOfItsAffinity()
    {
        requireModel();
        const QString in = temp(QStringLiteral("probe.png"));
        if (!QFile::exists(in))
            testPicture(m_temp.path()).copy(0, 0, 8, 8).save(in);
        // Two processors are allowed while -j asks for 2:4:4, so a thread count taken from the 4s
        // would show up in the message checked below. The machine needs processors 0 and 1 for
        // taskset to succeed.
        const Result r = runProgram(QStringLiteral("taskset"), {"-c", "0,1", kUpscaler, "-i", in, "-o",
                                                                temp(QStringLiteral("cores.png")), "-s", "2",
                                                                "-m", kModels, "-j", "2:4:4", "-v"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(QLatin1String(", 2 processing threads")), qPrintable(r.err));
    }

    // The plan that decides what is reused: no reused tile has a changed pixel within the reach
    // around it, every other tile is computed, and the regions cover the picture exactly once.
    void reusePlanHonoursTheReach_data()
    {
        QTest::addColumn<QList<QPoint>>("changes");
        QTest::newRow("nothing changed") << QList<QPoint>{};
        QTest::newRow("one pixel in the middle") << QList<QPoint>{{100, 50}};
        // Tiles are 32 pixels wide and high, so (64, 32) is the first pixel of a tile. A reach of
        // 19 around it covers x 45 to 83 and y 13 to 51, which touches four tiles.
        QTest::newRow("one pixel on a tile corner") << QList<QPoint>{{64, 32}};
        // The last pixel of the 200x110 picture is (199, 109), inside tiles that are narrower and
        // lower than 32.
        QTest::newRow("the corners of the picture") << QList<QPoint>{{0, 0}, {199, 109}};
        // Exactly the reach left of the tile from x = 128, and above the tile from y = 64.
        QTest::newRow("at the reach of a tile") << QList<QPoint>{{128 - 19, 40}, {20, 64 - 19}};
        QTest::newRow("two far apart") << QList<QPoint>{{12, 12}, {180, 82}};
        QTest::newRow("a row of changes") << QList<QPoint>{{10, 70}, {40, 70}, {90, 70}, {150, 70}};
    }
    void reusePlanHonoursTheReach()
    {
        QFETCH(QList<QPoint>, changes);
        using namespace tarn::upscaler;
        // Passed to the plan and used again in the check below, so both work with the same
        // distance.
        constexpr int kReach = 19;
        QImage previous = testPicture(m_temp.path()).copy(0, 0, 200, 110);
        // The two share their pixels until the first setPixel, which gives current its own copy
        // and leaves previous untouched.
        QImage current = previous;
        // Flipping the colour bits makes the pixel differ whatever it was, for instance 0x10
        // becomes 0xEF. A fixed colour might happen to equal the original, and then there would be
        // no change to find.
        for (const QPoint &p : changes)
            current.setPixel(p, qRgb(255, 255, 255) ^ current.pixel(p));
        const ReusePlan plan = planReuse(current, previous, kReach);
        QCOMPARE(plan.identical, changes.isEmpty());
        // Partial tiles at the edges count: 200 / 32 rounds up to 7 and 110 / 32 rounds up to 4,
        // which makes 28.
        QCOMPARE(plan.tiles, 7 * 4);

        // A map with one value per pixel that records which list claimed it; 0 means not claimed
        // so far.
        QImage owner(current.size(), QImage::Format_Grayscale8); // 1 computed, 2 reused
        owner.fill(0);
        const auto mark = [&](const std::vector<QRect> &rects, int value) {
            for (const QRect &r : rects)
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x) {
                        // A pixel that already has a value was claimed by an earlier rectangle, of
                        // the same list or the other, so this catches overlaps.
                        QCOMPARE(qGray(owner.pixel(x, y)), 0);
                        owner.setPixel(x, y, qRgb(value, value, value));
                    }
        };
        mark(plan.compute, 1);
        mark(plan.reuse, 2);
        // Counted to rule out a plan that computes everything, which would satisfy the other
        // checks without reusing anything. With at most two changes, more than a third of the
        // 22000 pixels, that is over 7333, must be reused.
        int reusedPixels = 0;
        for (int y = 0; y < owner.height(); ++y)
            for (int x = 0; x < owner.width(); ++x) {
                const int value = qGray(owner.pixel(x, y));
                // Together with the overlap check in mark, this shows that each pixel belongs to
                // exactly one region.
                QVERIFY2(value != 0, qPrintable(QStringLiteral("%1,%2 left out").arg(x).arg(y)));
                if (value != 2)
                    continue;
                ++reusedPixels;
                // The reach is a square, so a distance above it on either axis is enough. For the
                // change at (109, 40), the tile from x = 128 starts exactly 19 away, which is not
                // more than 19, so that tile may not be reused.
                for (const QPoint &p : changes)
                    QVERIFY2(std::abs(p.x() - x) > kReach || std::abs(p.y() - y) > kReach,
                             qPrintable(QStringLiteral("%1,%2 reused within reach of %3,%4")
                                            .arg(x)
                                            .arg(y)
                                            .arg(p.x())
                                            .arg(p.y())));
            }
        // Most of the picture is far from every change, and is reused.
        QVERIFY2(changes.size() > 2 || reusedPixels > owner.width() * owner.height() / 3,
                 qPrintable(QString::number(reusedPixels)));
    }

    // Held frames and a still background: what did not change comes from the previous output,
    // and every picture is still exactly what upscaling it alone gives.
    void reusedPicturesEqualUpscalingEachAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("kernels");
        // Pictures identical to the one before them. Four held frames give 3, as the first has
        // nothing before it. In the resized row frames 0 and 1 match, frame 2 has a new size and
        // frame 3 repeats it, which gives 2.
        QTest::addColumn<int>("wholeReused");
        QTest::addColumn<bool>("tilesReused"); // beyond those of the whole pictures
        QTest::newRow("held frames") << "held"
                                     << "" << 3 << false;
        QTest::newRow("box moving over a still background") << "box"
                                                            << "" << 0 << true;
        QTest::newRow("box, generic path") << "box"
                                           << "generic" << 0 << true;
        QTest::newRow("size changes between held pictures") << "resized"
                                                            << "" << 2 << false;
    }
    void reusedPicturesEqualUpscalingEachAlone()
    {
        QFETCH(QString, kind);
        QFETCH(QString, kernels);
        QFETCH(int, wholeReused);
        QFETCH(bool, tilesReused);
        requireModel();
        const QString tag =
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString frames = temp(QStringLiteral("reuse/%1/frames").arg(tag));
        const QString out = temp(QStringLiteral("reuse/%1/out").arg(tag));
        QDir().mkpath(frames);
        const QImage background = testPicture(m_temp.path()).copy(0, 20, 256, 128);
        // The box covers x 20 to 43 in the first frame and 35 to 58 in the last, so everything to
        // the right of it stays still through the 256 pixel width and offers tiles to reuse.
        for (int i = 0; i < 4; ++i) {
            QImage frame = background;
            if (kind == QLatin1String("box")) {
                // 24x12, 5 pixels further right in each frame.
                for (int y = 60; y < 72; ++y)
                    for (int x = 20 + 5 * i; x < 44 + 5 * i; ++x)
                        frame.setPixel(x, y, qRgb(230, 40, 40));
            } else if (kind == QLatin1String("resized") && i >= 2) {
                frame = background.copy(10, 10, 150, 90);
            }
            // Zero-padded names keep the frames in sequence when the folder is sorted by name.
            // Another order would change which picture precedes which, and with it the expected
            // counts.
            QVERIFY(frame.save(frames + QStringLiteral("/%1.png").arg(i, 8, 10, QLatin1Char('0'))));
        }
        const Result r =
            upscale({"-i", frames, "-o", out, "-s", "2", "-m", kModels, "-f", "png", "-v"}, kernels);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        static const QRegularExpression reused(
            QStringLiteral("reused (\\d+) whole pictures and (\\d+) of (\\d+) tiles"));
        const QRegularExpressionMatch m = reused.match(r.err);
        QVERIFY2(m.hasMatch(), qPrintable(r.err));
        QCOMPARE(m.captured(1).toInt(), wholeReused);
        // The 256x128 background divides evenly into tiles of 32, 8 across and 4 down.
        const int tilesPerPicture = 8 * 4;
        // The resized row reuses one picture of each size: 32 tiles for 256x128, and 15 for
        // 150x90, since 150 / 32 rounds up to 5 and 90 / 32 to 3.
        const int wholeTiles = kind == QLatin1String("resized") ? 32 + 15 : wholeReused * tilesPerPicture;
        // The reported tile count is taken to include the tiles of whole reused pictures, so only
        // what exceeds them shows reuse of single tiles. Held frames must not go above 3 x 32 =
        // 96, while the box rows start from 0.
        QCOMPARE(m.captured(2).toInt() > wholeTiles, tilesReused);

        for (int i = 0; i < 4; ++i) {
            const QString name = QStringLiteral("%1.png").arg(i, 8, 10, QLatin1Char('0'));
            const QString alone = temp(QStringLiteral("reuse/%1/alone-%2").arg(tag, name));
            // A run with a single picture has no previous output to draw on, so its result is free
            // of reuse and serves as the standard. The same kernels are forced for both, as paths
            // may round differently.
            QCOMPARE(upscale({"-i", frames + QLatin1Char('/') + name, "-o", alone, "-s", "2", "-m", kModels},
                             kernels)
                         .exitCode,
                     0);
            const QImage a = readRgb(alone);
            const QImage b = readRgb(out + QLatin1Char('/') + name);
            QCOMPARE(b.size(), a.size());
            // The smallest difference fails. A reused tile that should have been computed again
            // would show up here as old pixels.
            QVERIFY2(compare(a, b).maximum == 0, qPrintable(name));
        }
    }

    // One picture in, one picture out; the format follows -f, else the output's extension.
    void singlePictureFormats_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("webp by extension") << "one.webp" << QStringList{} << QByteArray("webp");
        // The extension .out names no format, so -f has to decide. The expected name is "jpeg"
        // because that is what QImageReader calls it.
        QTest::newRow("jpg by -f") << "one.out" << QStringList{"-f", "jpg"} << QByteArray("jpeg");
        // With neither -f nor a known extension the default applies. The different ending keeps
        // this file apart from the one the row above writes.
        QTest::newRow("png by default") << "one.out2" << QStringList{} << QByteArray("png");
    }
    void singlePictureFormats()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, extra);
        QFETCH(QByteArray, format);
        requireModel();
        if (format == "webp" && !QImageWriter::supportedImageFormats().contains("webp"))
            QSKIP("Qt's WebP plugin is not installed (qt6-image-formats-plugins)");
        const QString in = temp(QStringLiteral("one.png"));
        QVERIFY(testPicture(m_temp.path()).copy(0, 0, 24, 16).save(in));
        const Result r = upscale(QStringList{"-i", in, "-o", temp(output), "-s", "2", "-m", kModels} + extra);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The reader cannot take a format from .out or .out2, so for those it goes by the file's
        // contents, which is what the test wants to know.
        QImageReader reader(temp(output));
        QCOMPARE(reader.format(), format);
        QCOMPARE(reader.size(), QSize(48, 32));
    }

    // A transparent picture keeps its transparency, enlarged on its own; the colours are those
    // of the same picture without it.
    void keepsTransparency()
    {
        requireModel();
        // Stores colour and alpha independently. A premultiplied format would round the colours in
        // the half-transparent part, and the exact comparison with the opaque picture would fail.
        QImage rgba(20, 12, QImage::Format_ARGB32);
        const QImage picture = testPicture(m_temp.path()).copy(60, 60, 20, 12);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x)
                rgba.setPixel(x, y, (picture.pixel(x, y) & 0xffffffu) | (x < 10 ? 0x80000000u : 0xff000000u));
        QVERIFY(rgba.save(temp(QStringLiteral("alpha-in.png"))));
        QVERIFY(picture.save(temp(QStringLiteral("opaque-in.png"))));
        // Both pictures run with the same options and differ in nothing but alpha, so a colour
        // difference in the results comes from how alpha was handled.
        for (const char *name : {"alpha", "opaque"})
            QCOMPARE(upscale({"-i", temp(QStringLiteral("%1-in.png").arg(QLatin1String(name))), "-o",
                              temp(QStringLiteral("%1-out.png").arg(QLatin1String(name))), "-s", "2", "-m",
                              kModels})
                         .exitCode,
                     0);
        const QImage withAlpha(temp(QStringLiteral("alpha-out.png")));
        const QImage opaque(temp(QStringLiteral("opaque-out.png")));
        QVERIFY(withAlpha.hasAlphaChannel());
        QCOMPARE(withAlpha.size(), QSize(40, 24));
        // Alpha changes between input columns 9 and 10, which is x = 20 at twice the size. Columns
        // 16 to 23 may hold blended alpha and are not checked for it, but their colours still are.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x) {
                QCOMPARE(withAlpha.pixel(x, y) & 0xffffffu, opaque.pixel(x, y) & 0xffffffu);
                // Away from the edge at x = 20, whose bicubic taps reach two pixels either way.
                if (x < 16)
                    QCOMPARE(qAlpha(withAlpha.pixel(x, y)), 128);
                else if (x >= 24)
                    QCOMPARE(qAlpha(withAlpha.pixel(x, y)), 255);
            }
    }

#ifdef Q_OS_UNIX
    // Terminated midway, the upscaler stops with its message and leaves only whole pictures.
    void terminationLeavesOnlyWholePictures()
    {
        requireModel();
        const QString frames = temp(QStringLiteral("term/frames"));
        const QString out = temp(QStringLiteral("term/out"));
        QVERIFY(makeFrames(frames, 160, 90, 12));
        QProcess p;
        p.start(kUpscaler, {"-i", frames, "-o", out, "-s", "2", "-m", kModels, "-f", "png", "-j", "1:2:2"});
        QByteArray seen;
        // Waits for the first finished frame, so that the signal arrives with some output written
        // and more to do. If the program ends or stays silent for two minutes, the wait returns
        // false and the test fails.
        while (!seen.contains("[1/")) {
            QVERIFY(p.waitForReadyRead(120000));
            seen += p.readAllStandardOutput();
        }
        // Sends SIGTERM, which a program can catch, unlike the SIGKILL behind QProcess::kill.
        p.terminate();
        QVERIFY(p.waitForFinished(120000));
        // A regular exit code shows that the program handled the signal and ended by itself.
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QLatin1String("interrupted")));
        // Hidden files are listed too, so that a temporary file with a leading dot left behind
        // would be found and fail the name check.
        const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
        // The first frame was reported done, so there must be one at least. All 12 would mean the
        // signal came too late to interrupt anything.
        QVERIFY(!written.isEmpty() && written.size() < 12);
        static const QRegularExpression finalName(QStringLiteral("^\\d{8}\\.png$"));
        for (const QString &name : written) {
            QVERIFY2(finalName.match(name).hasMatch(), qPrintable(name));
            QImageReader reader(out + QLatin1Char('/') + name);
            // Decodes the pixels, where asking the reader for its size could be answered from the
            // header of a damaged file.
            QCOMPARE(reader.read().size(), QSize(320, 180));
        }
    }
#endif

    void failsWithOneClearLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // Run by the test after the fresh frames are made and before the upscaler starts, so it
        // can damage frames or models for its own row.
        QTest::addColumn<std::function<void(TestUpscaler *)>>("prepare");
        const auto none = std::function<void(TestUpscaler *)>([](TestUpscaler *) {});
        // Builds a prepare step that rewrites both files of a model copy. The returned function
        // captures by value because it is called after this data function has returned and its
        // locals are gone.
        const auto edit = [](const QString &model,
                             std::function<void(QByteArray & param, QByteArray & bin)> change) {
            return std::function<void(TestUpscaler *)>([model, change](TestUpscaler *t) {
                const QString dir = t->copyModel(model);
                QFile p(dir + QStringLiteral("/tiny-x2.param")), b(dir + QStringLiteral("/tiny-x2.bin"));
                QVERIFY(p.open(QIODevice::ReadWrite) && b.open(QIODevice::ReadWrite));
                QByteArray param = p.readAll(), bin = b.readAll();
                change(param, bin);
                // Both files are emptied before writing, so a shorter result, such as the chopped
                // weights, leaves no old bytes at the end. The data reaches the disk when the two
                // QFile objects close at the end of the step, ahead of the upscaler's start.
                p.resize(0);
                b.resize(0);
                p.write(param);
                b.write(bin);
            });
        };
        // A leading @ stands for the temporary folder; the test replaces it when it runs. Names
        // without the mark are passed on as they are.
        const QString in = QStringLiteral("@frames");
        const QString out = QStringLiteral("@out");
        auto tiny = [&](const QString &model) {
            return QStringList{"-i", in, "-o", out, "-s", "2", "-m", QLatin1Char('@') + model, "-n", "tiny"};
        };

        QTest::newRow("unknown option")
            << QStringList{"-i", in, "-o", out, "-q", "1"} << "unknown option" << none;
        QTest::newRow("no output") << QStringList{"-i", in} << "-o OUTPUT are required" << none;
        QTest::newRow("bad -j") << QStringList{"-i", in, "-o", out, "-j", "2:4"} << "-j takes" << none;
        QTest::newRow("tile too small") << QStringList{"-i", in, "-o", out, "-t", "8"} << "tile size" << none;
        QTest::newRow("bad format") << QStringList{"-i", in, "-o", out, "-f", "gif"}
                                    << "unsupported output format" << none;
        // No folder called "tiny" is created in the temporary folder, yet the message expected is
        // about the input. The row therefore also fixes the order: input is checked before the
        // model. The next row does the same for an empty folder.
        QTest::newRow("missing input")
            << QStringList{"-i", "@nowhere", "-o", out, "-m", "@tiny"} << "input not found" << none;
        QTest::newRow("empty input folder")
            << QStringList{"-i", "@empty", "-o", out, "-m", "@tiny", "-n", "tiny"} << "no pictures"
            << std::function<void(TestUpscaler *)>([](TestUpscaler *t) { QDir().mkpath(t->temp("empty")); });
        QTest::newRow("missing model folder")
            << QStringList{"-i", in, "-o", out, "-m", "@no-models"} << "model graph not found" << none;
        // The tiny model exists for x2 alone, and the message has to name the file that was looked
        // for.
        QTest::newRow("no model for that scale")
            << QStringList{"-i", in, "-o", out, "-s", "3", "-m", "@tiny-model", "-n", "tiny"}
            << "tiny-x3.param" << none;
        // The replaced text must appear in the graph exactly as the reference script writes it. If
        // the script's wording changes, replace finds nothing, the model stays valid and the row
        // fails. The same goes for the rows below that edit the graph.
        QTest::newRow("unknown layer type")
            << tiny("m1") << "layer type 'Deconvolution'"
            << edit("m1", [](QByteArray &p, QByteArray &) { p.replace("PixelShuffle", "Deconvolution"); });
        QTest::newRow("strided convolution")
            << tiny("m2") << "stride 1"
            << edit("m2", [](QByteArray &p, QByteArray &) { p.replace("4=1 5=0", "3=2 4=1 5=0"); });
        // The header promises 12 layers while the graph lists 10, so reading runs out of lines.
        QTest::newRow("wrong layer count")
            << tiny("m3") << "malformed graph"
            << edit("m3", [](QByteArray &p, QByteArray &) { p.replace("10 11", "12 11"); });
        QTest::newRow("count at the largest int")
            << tiny("m7") << "lists fewer blobs" << edit("m7", [](QByteArray &p, QByteArray &) {
                   // 2147483647 is the largest 32-bit int, so adding even 1 to it overflows. The
                   // count has to be held against the names really present on the line before it
                   // is used in sums or to reserve memory.
                   p.replace("Input in 0 1 data", "Input in 0 2147483647 data");
               });
        QTest::newRow("truncated weights")
            << tiny("m4") << "ends early" << edit("m4", [](QByteArray &, QByteArray &b) { b.chop(4); });
        // The expected text includes the exact number of bytes appended, so the row checks the
        // reported remainder as well as the refusal.
        QTest::newRow("weights left over")
            << tiny("m5") << "4 bytes left"
            << edit("m5", [](QByteArray &, QByteArray &b) { b.append(4, '\0'); });
        QTest::newRow("int8 weights") << tiny("m6") << "int8" << edit("m6", [](QByteArray &, QByteArray &b) {
            // Four bytes replace four, so the file keeps its length and the size checks cannot be
            // what refuses it. The length is passed explicitly because the data contains a zero
            // byte.
            b.replace(0, 4, QByteArray("\x38\x4b\x0d\x00", 4));
        });
        QTest::newRow("picture that is not one") << tiny("tiny-model") << "cannot read image"
                                                 << std::function<void(TestUpscaler *)>([](TestUpscaler *t) {
                                                        // Opening for writing empties the frame. It is the
                                                        // second of three, so another picture may already be
                                                        // finished when the failure occurs, and the test
                                                        // then checks that one for completeness.
                                                        QFile f(t->temp("frames/00000001.jpg"));
                                                        QVERIFY(f.open(QIODevice::WriteOnly));
                                                        f.write("not a picture");
                                                    });
        // The output names an existing input frame while the input is a folder, which calls for a
        // folder on the other side.
        QTest::newRow("output is a file")
            << QStringList{"-i",   in,   "-o", "@frames/00000000.jpg", "-m", "@tiny-model", "-n",
                           "tiny", "-s", "2"}
            << "is not a folder" << none;
        QTest::newRow("output name taken by a folder")
            << tiny("tiny-model") << "cannot write"
            << std::function<void(TestUpscaler *)>(
                   [](TestUpscaler *t) { QDir().mkpath(t->temp("out/00000001.png")); });
    }

    // Exit code 1, one line on standard error naming the problem, and no picture half-written
    // under a final name.
    void failsWithOneClearLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QFETCH(std::function<void(TestUpscaler *)>, prepare);
        requireNumpy(); // for the tiny model
        tinyModelDir();
        // Frames and output are rebuilt for each row, because a row may have overwritten a frame
        // or put a folder in the way of an output.
        QDir(temp(QStringLiteral("frames"))).removeRecursively();
        QDir(temp(QStringLiteral("out"))).removeRecursively();
        QVERIFY(makeFrames(temp(QStringLiteral("frames")), 32, 20, 3));
        // Has to follow makeFrames, which would otherwise overwrite the damaged frame, and come
        // before the run below.
        prepare(this);
        // Turns "@frames/00000000.jpg" into the path of that file in the temporary folder. Options
        // and plain values pass through unchanged.
        for (QString &a : args)
            if (a.startsWith(QLatin1Char('@')))
                a = temp(a.mid(1));

        const Result r = upscale(args);
        QVERIFY(!r.crashed);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY2(r.err.startsWith(QLatin1String("tarn-upscaler: ")) && r.err.contains(message),
                 qPrintable(r.err));
        // The list is empty when the run failed before creating the folder, which is fine. Folders
        // are not listed, so the one planted under an output name is left out.
        for (const QFileInfo &f : QDir(temp(QStringLiteral("out"))).entryInfoList(QDir::Files)) {
            QVERIFY2(f.fileName().endsWith(QLatin1String(".png")), qPrintable(f.fileName()));
            // Twice the 32x20 of the frames. A picture that cannot be read has no size and fails
            // here.
            QCOMPARE(QImage(f.filePath()).size(), QSize(64, 40));
        }
    }

    // Without a choice the fastest path runs and -v names it; a forced path runs and is named;
    // a path this processor lacks, or one that does not exist, is refused in one line.
    void choosesAndNamesThePath()
    {
        requireModel();
        const QStringList paths = availablePaths();
        // Generic must be last, as the list runs from fastest to slowest. This also catches an
        // empty list, which is what availablePaths returns when the -v line is not recognised.
        QVERIFY2(!paths.isEmpty() && paths.last() == QLatin1String("generic"), qPrintable(paths.join(',')));
        // Created by the availablePaths call above, so that call has to stay first.
        const QString in = temp(QStringLiteral("probe.png"));
        const QString out = temp(QStringLiteral("path-out.png"));
        static const QRegularExpression pathLine(QStringLiteral("path (\\w+)"));
        // Returns the path name on success and the error text otherwise, so one helper serves both
        // kinds of check and a failed comparison shows what the upscaler said.
        const auto chosen = [&](const QString &kernels) {
            const Result r = upscale({"-i", in, "-o", out, "-s", "2", "-m", kModels, "-v"}, kernels);
            return r.exitCode == 0 ? pathLine.match(r.err).captured(1) : r.err.trimmed();
        };
        QCOMPARE(chosen({}), paths.first());
        QCOMPARE(chosen(QStringLiteral("generic")), QStringLiteral("generic"));
        // Checked only for paths this processor lacks, so a machine that has both tests nothing
        // here.
        for (const QString &path : {QStringLiteral("amx"), QStringLiteral("avx512bf16")})
            if (!paths.contains(path))
                QVERIFY(chosen(path).contains(QLatin1String("cannot run here")));
        // An unknown name gets a different message from a known path that cannot run, so a typing
        // error is not mistaken for a missing processor feature.
        QVERIFY(chosen(QStringLiteral("avx1024")).contains(QLatin1String("unknown convolution kernels")));
    }

    void helpExitsZero()
    {
        const Result r = upscale({"-h"});
        QCOMPARE(r.exitCode, 0);
        // Help that was asked for belongs on standard output, so the text is looked for there and
        // not in the error stream.
        QVERIFY(r.out.contains(QLatin1String("-j L:P:S")));
    }
};

// Sets up a QCoreApplication without the GUI, so the tests run on a machine with no display;
// QImage works without one. The .moc include that follows is needed because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestUpscaler)
#include "tst_upscaler.moc"
