// Naming and parsing rules of the media download service.

#include "core/download_names.h"
#include "core/download_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tarn;
using namespace tarn::download;

namespace {

// A failed QVERIFY returns from this helper only: the failure is recorded, but the calling test
// goes on to its next line. The file is closed when QFile leaves scope, so it exists on disk,
// empty, before the next name is asked for.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

// Qt Test pairs slots by name: each slot ending in _data fills a table, and its partner then runs
// once per row. QFETCH finds a column by its name and exact type, so both must change together in
// the two slots.
class TstDownloadNames : public QObject
{
    Q_OBJECT

private slots:
    // The rows fix the order of the steps: outer blanks go first, forbidden characters become
    // underscores, and one known ending is dropped. A fixed title replaces a result that is empty.
    void safeDownloadName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("forbidden characters and an upper-case ending") << "a/b:c.MP4"
                                                                       << "a_b_c";
        // Nine characters in give nine underscores out, so runs are replaced one for one and never
        // merged.
        QTest::newRow("all nine") << "\\/:*?\"<>|"
                                  << "_________";
        QTest::newRow("nine around text, with .mkv") << "  x\\y/z:w*v?u\"t<s>r|q.mkv  "
                                                     << "x_y_z_w_v_u_t_s_r_q";
        // Removing the ending leaves nothing, which leads to the same fallback title as blank
        // input.
        QTest::newRow("only an ending") << ".mp4"
                                        << "Tarn Player 视频";
        QTest::newRow("blank") << "   "
                               << "Tarn Player 视频";
        // Only .mp4 goes. Stripping endings repeatedly would give "clip" and lose part of the
        // title.
        QTest::newRow("one ending removed, in table order") << "clip.ts.mp4"
                                                            << "clip.ts";
        QTest::newRow("playlist ending") << "live.M3U8"
                                         << "live";
        QTest::newRow("unknown ending kept") << "song.flac"
                                             << "song.flac";
        // The blank before the ending is inside the text when trimming happens, so it survives as
        // the last character once .mp4 is gone.
        QTest::newRow("no second trim") << "name .mp4"
                                        << "name ";
        QTest::newRow("Chinese title") << "我的视频.webm"
                                       << "我的视频";
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc") << "a_b_c";
        QTest::newRow("dots stay") << ".."
                                   << "..";
    }
    void safeDownloadName()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(download::safeDownloadName(title), expected);
    }

    // A telling content type wins over the address, as the webm row shows against a path in .mp4.
    // Otherwise the ending of the path decides, and mp4 is the answer when neither helps.
    void guessExtension_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("webm type") << "video/webm; codecs=vp9"
                                   << "http://h/a.mp4"
                                   << "webm";
        QTest::newRow("matroska type") << "video/x-matroska"
                                       << "http://h/a"
                                       << "mkv";
        QTest::newRow("quicktime type") << "VIDEO/QUICKTIME"
                                        << "http://h/a"
                                        << "mov";
        QTest::newRow("mpegurl type") << "application/vnd.apple.mpegurl"
                                      << "http://h/a"
                                      << "m3u8";
        // The query also ends in .mp4 but is not looked at. The path gives MKV, which is returned
        // in lower case.
        QTest::newRow("path ending") << "application/octet-stream"
                                     << "http://h/dir/CLIP.MKV?x=1.mp4"
                                     << "mkv";
        QTest::newRow("ts path") << ""
                                 << "https://h/seg.ts"
                                 << "ts";
        // The type video/mp4 does not settle the matter, so the path can still refine the answer
        // to m4v.
        QTest::newRow("m4v path") << "video/mp4"
                                  << "https://h/a.m4v"
                                  << "m4v";
        QTest::newRow("no dot before ending") << ""
                                              << "http://h/clipmp4"
                                              << "mp4";
        QTest::newRow("unknown ending") << ""
                                        << "http://h/a.flv"
                                        << "mp4";
        QTest::newRow("bad address") << ""
                                     << "::"
                                     << "mp4";
    }
    void guessExtension()
    {
        QFETCH(QString, contentType);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(download::guessExtension(contentType, url), expected);
    }

    // Units step by 1024. Bytes are shown whole, KB and MB with one decimal, and GB with two.
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below a KiB") << qint64(1023) << "1023 B";
        QTest::newRow("one KiB") << qint64(1024) << "1.0 KB";
        QTest::newRow("KiB with decimal") << qint64(1536) << "1.5 KB";
        // The unit is chosen from the byte count before rounding: 1048575 / 1024 is 1023.999,
        // which prints as 1024.0 but stays in KB.
        QTest::newRow("just below a MiB") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one MiB") << qint64(1048576) << "1.0 MB";
        // 0.3 MiB is 314572.8 bytes, so the next whole byte count gives just over 5.3.
        QTest::newRow("MiB") << qint64(5 * 1048576 + 314573) << "5.3 MB";
        QTest::newRow("one GiB") << qint64(1073741824) << "1.00 GB";
        // The cast comes first so that the product, 3221225472, is computed in 64 bits. It would
        // not fit a 32-bit int.
        QTest::newRow("GiB") << qint64(1073741824) * 3 / 2 << "1.50 GB";
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(download::formatBytes(bytes), expected);
    }

    // A line has three possible outcomes: no report at all, a status alone, or a status with a
    // fraction from 0 to 1.
    void progressFromLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<double>("fraction"); // -1: no fraction
        QTest::addColumn<QString>("status");
        // The numbers in 1280x720 and 12/40 are passed over because no percent sign follows them;
        // 42.5 becomes 0.425. Trimming the status also takes off the trailing carriage return.
        QTest::newRow("percent among text") << "  Vid 1280x720 | 12/40 42.5% 3.2MB/s \r" << true << 0.425
                                            << "Vid 1280x720 | 12/40 42.5% 3.2MB/s";
        QTest::newRow("space before sign") << "done 7 %" << true << 0.07 << "done 7 %";
        // The fraction is capped at 1.0, while the status keeps the text as it was written.
        QTest::newRow("above 100") << "150 %" << true << 1.0 << "150 %";
        QTest::newRow("first match wins") << "10% of 90%" << true << 0.1 << "10% of 90%";
        QTest::newRow("sign without number")
            << "progress: % unknown" << true << -1.0 << "progress: % unknown";
        QTest::newRow("plain line") << "  正在合并  " << true << -1.0 << "正在合并";
        // Nothing is reported here, so the last two columns are never compared.
        QTest::newRow("blank line") << "   \t" << false << -1.0 << "";
    }
    void progressFromLine()
    {
        QFETCH(QString, line);
        QFETCH(bool, reported);
        QFETCH(double, fraction);
        QFETCH(QString, status);
        const auto progress = download::progressFromLine(line);
        QCOMPARE(progress.has_value(), reported);
        // The lines below read through the optional, which is undefined when it is empty.
        if (!progress)
            return;
        QCOMPARE(progress->status, status);
        if (fraction < 0) {
            QVERIFY(!progress->fraction);
        } else {
            QVERIFY(progress->fraction);
            // QCOMPARE allows doubles a small relative difference, so a value divided by 100 need
            // not match the literal bit for bit.
            QCOMPARE(*progress->fraction, fraction);
        }
    }

    // The steps build on one another: each file created here takes the name that was free before,
    // which pushes the counter on. Numbering starts at 2 and goes before the extension.
    void availablePath()
    {
        QTemporaryDir dir;
        const QString d = dir.path();
        QCOMPARE(download::availablePath(d, "Clip.mp4"), d + "/Clip.mp4");
        touch(d + "/Clip.mp4");
        QCOMPARE(download::availablePath(d, "Clip.mp4"), d + "/Clip (2).mp4");
        touch(d + "/Clip (2).mp4");
        QCOMPARE(download::availablePath(d, "Clip.mp4"), d + "/Clip (3).mp4");
        // Split at the last dot; no dot means no extension.
        touch(d + "/a.b.mp4");
        QCOMPARE(download::availablePath(d, "a.b.mp4"), d + "/a.b (2).mp4");
        touch(d + "/noext");
        QCOMPARE(download::availablePath(d, "noext"), d + "/noext (2)");
        // A folder of that name counts as taken too.
        QVERIFY(QDir(d).mkdir("Folder.mp4"));
        QCOMPARE(download::availablePath(d, "Folder.mp4"), d + "/Folder (2).mp4");
    }

    // Unlike availablePath, the result has neither folder nor ending, so a name must be free for
    // several endings at once.
    void availableBaseName()
    {
        QTemporaryDir dir;
        const QString d = dir.path();
        QCOMPARE(download::availableBaseName(d, "Show"), QString("Show"));
        touch(d + "/Show.ts");
        QCOMPARE(download::availableBaseName(d, "Show"), QString("Show (2)"));
        // The second candidate is blocked by .mkv although the first was blocked by .ts, so each
        // candidate is checked against both endings.
        touch(d + "/Show (2).mkv");
        QCOMPARE(download::availableBaseName(d, "Show"), QString("Show (3)"));
        // Other endings do not block a name.
        touch(d + "/Other.webm");
        QCOMPARE(download::availableBaseName(d, "Other"), QString("Other"));
    }

    // The whole list is compared, so order counts too. Each option's value is a separate entry
    // directly after it, and a path with blanks would need no quoting.
    void hlsDownloaderArguments()
    {
        const QStringList args = MediaDownloadService::hlsDownloaderArguments(
            "http://h/a.m3u8", "/tmp/tarn-hls-x", "/v", "Clip", "/usr/bin/ffmpeg");
        const QStringList expected{"http://h/a.m3u8",
                                   "--tmp-dir",
                                   "/tmp/tarn-hls-x",
                                   "--save-dir",
                                   "/v",
                                   "--save-name",
                                   "Clip",
                                   "--ffmpeg-binary-path",
                                   "/usr/bin/ffmpeg",
                                   "--no-log",
                                   "--no-ansi-color",
                                   "--auto-select",
                                   "--mux-after-done",
                                   "format=mp4:muxer=ffmpeg",
                                   "--use-ffmpeg-concat-demuxer",
                                   "--disable-update-check",
                                   "--del-after-done",
                                   "--check-segments-count",
                                   "false"};
        // Comparing the count first makes an added or dropped argument show up as a plain number.
        // A change to the arguments must update this 19 along with the list.
        QCOMPARE(args.size(), 19);
        QCOMPARE(args, expected);
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TstDownloadNames)
#include "tst_download_names.moc"
