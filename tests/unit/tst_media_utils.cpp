/*
 * Checks the rules for media sources: which typed addresses are accepted, what title and host are
 * shown, what counts as HLS, how durations read, and how paths turn into file URIs and back. Most
 * tests are tables, where a _data slot adds rows and the slot of the same name runs once for each,
 * fetching columns by name and type. The URI conversions are checked directly in one slot. No
 * state is kept in the test class, so rows can be added or reordered freely.
 */
#include "core/media_utils.h"
#include "core/uri.h"

#include <QtTest>

using namespace std::chrono;
using namespace tarn;

class MediaUtilsTest : public QObject
{
    Q_OBJECT
private slots:
    // The messages tell apart four failures: blank input, text that does not parse or has no
    // scheme, a scheme other than http and https, and a missing host.
    void validate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message"); // empty = valid
        QTest::newRow("blanks") << "   "
                                << "请输入播放地址";
        QTest::newRow("empty") << ""
                               << "请输入播放地址";
        QTest::newRow("no scheme") << "example.com/video.mp4"
                                   << "地址需要以 http:// 或 https:// 开头";
        QTest::newRow("absolute path") << "/videos/a.mp4"
                                       << "地址需要以 http:// 或 https:// 开头";
        // The scheme is right, but a port of letters makes the whole address unparsable, so it
        // gets the same message as one without a scheme.
        QTest::newRow("bad port") << "http://example.com:abc/a.mp4"
                                  << "地址需要以 http:// 或 https:// 开头";
        QTest::newRow("bad ipv6") << "http://[zz::1]/a.mp4"
                                  << "地址需要以 http:// 或 https:// 开头";
        QTest::newRow("rtsp") << "rtsp://example.com/live"
                              << "当前只支持 http:// 或 https:// 地址";
        QTest::newRow("ftp") << "ftp://example.com/a.mp4"
                             << "当前只支持 http:// 或 https:// 地址";
        // The drive letter before the colon reads as a scheme, so this is reported as unsupported
        // rather than as missing its scheme.
        QTest::newRow("windows path") << "C:\\Videos\\a.mkv"
                                      << "当前只支持 http:// 或 https:// 地址";
        QTest::newRow("empty authority") << "http:///path/a.mp4"
                                         << "播放地址缺少有效的主机名";
        QTest::newRow("capital scheme") << "HTTPS://Example.com/a.m3u8"
                                        << "";
        // Outer blanks are ignored, and a blank inside the path does not make the address invalid.
        QTest::newRow("blanks around") << "  https://example.com/a b.mp4?x=1#t  "
                                       << "";
        QTest::newRow("ipv6 host") << "http://[::1]:8080/a.mp4"
                                   << "";
    }
    void validate()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        // No value means the address is valid; value_or turns that into an empty string, which
        // matches the empty message in the table.
        QCOMPARE(validateNetworkMediaAddress(text).value_or(QString()), message);
    }

    // The title is the last path segment, decoded and without its query. The host stands in when
    // there is no such segment, and a fixed title when the source is blank.
    void title_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("title");
        QTest::newRow("windows path") << "C:\\Videos\\Movie.mkv"
                                      << "Movie.mkv";
        QTest::newRow("posix path") << "/home/u/My Clip.mp4"
                                    << "My Clip.mp4";
        QTest::newRow("encoded segment and query") << "https://cdn.example.com/a/My%20Clip.mp4?token=1"
                                                   << "My Clip.mp4";
        QTest::newRow("trailing slash") << "https://Example.com/videos/"
                                        << "example.com";
        QTest::newRow("no path") << "https://example.com"
                                 << "example.com";
        // The first decode turns %25 into a percent sign, giving 100%.mp4. That is no longer valid
        // encoding, so the text from the first decode is kept.
        QTest::newRow("second decode fails") << "https://h.example/100%25.mp4"
                                             << "100%.mp4";
        // The first decode gives a%20b and the second gives "a b".
        QTest::newRow("decoded twice") << "https://h.example/a%2520b"
                                       << "a b";
        QTest::newRow("file uri") << "file:///home/u/a%20b.mkv"
                                  << "a b.mkv";
        QTest::newRow("file uri with query") << "file:///home/u/clip.mkv?x"
                                             << "clip.mkv";
        QTest::newRow("chinese") << "https://h.example/%E8%A7%86%E9%A2%91.mp4"
                                 << "视频.mp4";
        QTest::newRow("empty") << ""
                               << "未命名媒体";
        QTest::newRow("blanks") << "   "
                                << "未命名媒体";
    }
    void title()
    {
        QFETCH(QString, source);
        QFETCH(QString, title);
        QCOMPARE(mediaTitleFromSource(source), title);
    }

    void hlsAndHost_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("hls");
        QTest::addColumn<QString>("host");
        QTest::newRow("capital playlist")
            << "https://CDN.example.com/live/INDEX.M3U8" << true << "cdn.example.com";
        QTest::newRow("query after playlist") << "https://h.example/a.m3u8?t=1" << true << "h.example";
        // Only the path decides; a playlist name inside the query does not make the source HLS.
        QTest::newRow("playlist only in query") << "https://h.example/play?u=a.m3u8" << false << "h.example";
        // The port cannot be parsed, so both answers fall back, even though the text ends in
        // .m3u8.
        QTest::newRow("unparsable") << "http://h.example:x/a.m3u8" << false << "网络媒体";
        QTest::newRow("local path") << "D:\\a.mp4" << false << "网络媒体";
    }
    void hlsAndHost()
    {
        QFETCH(QString, source);
        QFETCH(bool, hls);
        QFETCH(QString, host);
        QCOMPARE(isHlsSource(source), hls);
        QCOMPARE(sourceHost(source), host);
    }

    // Hours appear only from 3600 seconds on and are not padded, while minutes and seconds take
    // two digits.
    void duration_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00";
        // Parts of a second are cut off, not rounded; rounding would show 01:00.
        QTest::newRow("59.999 s") << qint64(59'999'000) << "00:59";
        QTest::newRow("4:05") << qint64(245'000'000) << "04:05";
        QTest::newRow("3599 s") << qint64(3'599'000'000LL) << "59:59";
        QTest::newRow("3600 s") << qint64(3'600'000'000LL) << "1:00:00";
        QTest::newRow("1:02:03") << qint64(3'723'000'000LL) << "1:02:03";
        // Hours run on past 24 instead of turning into days. The LL suffix keeps the product in 64
        // bits.
        QTest::newRow("125 h") << qint64(125 * 3'600'000'000LL) << "125:00:00";
        // A negative length is shown as zero, without a minus sign.
        QTest::newRow("negative") << qint64(-5'000'000) << "00:00";
    }
    void duration()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(formatDuration(microseconds(micros)), text);
    }

    // Both path styles are expected to work whatever system runs the test, since the form is told
    // from the text itself.
    void fileUris()
    {
        QCOMPARE(fileUriFromPath(QStringLiteral("C:\\Videos\\a b.mkv")),
                 QStringLiteral("file:///C:/Videos/a%20b.mkv"));
        // The hash must become %23, or it would start a fragment and cut the path short.
        QCOMPARE(fileUriFromPath(QStringLiteral("/home/u/a b#1.mkv")),
                 QStringLiteral("file:///home/u/a%20b%231.mkv"));
        // A drive letter after the first slash selects the Windows form: that slash is dropped and
        // the others become backslashes.
        QCOMPARE(parseUri(QStringLiteral("file:///C:/Videos/a%20b.mkv"))->toLocalFilePath().value(),
                 QStringLiteral("C:\\Videos\\a b.mkv"));
        QCOMPARE(parseUri(QStringLiteral("file:///home/u/a%20b%231.mkv"))->toLocalFilePath().value(),
                 QStringLiteral("/home/u/a b#1.mkv"));
    }
};

QTEST_GUILESS_MAIN(MediaUtilsTest)
#include "tst_media_utils.moc"
