// The HLS playlist parser at the limits of its numbers: byte ranges and media sequence numbers
// near the largest 64-bit value are read exactly or refused, never wrapped.

#include "hls_playlist.h"

#include <QTest>

#include <limits>

using namespace tarn::hls;

namespace {

const QUrl base(QStringLiteral("https://media.example.test/live/index.m3u8"));

// Parses text that must be a media playlist. If the result holds another kind, std::get throws and
// the test fails instead of going on with an empty playlist.
MediaPlaylist media(const QByteArray &text)
{
    return std::get<MediaPlaylist>(parsePlaylist(text, base));
}

} // namespace

class HlsPlaylistTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsRangesAndSequenceNumbers()
    {
        // The sequence starts one below the largest value, so the second segment takes the largest
        // itself. The first range ends at 9223372036854775607 + 100 = 9223372036854775707; the
        // second starts there, and its 100 bytes end exactly at the largest value.
        const MediaPlaylist playlist = media("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:9223372036854775806\n"
                                             "#EXTINF:1,\n#EXT-X-BYTERANGE:100@9223372036854775607\na.ts\n"
                                             "#EXTINF:1,\n#EXT-X-BYTERANGE:100\na.ts\n");
        // A failed comparison leaves the method, so the indexing below runs only with both
        // segments present.
        QCOMPARE(playlist.segments.size(), 2);
        QCOMPARE(playlist.segments[0].sequence, std::numeric_limits<qint64>::max() - 1);
        QCOMPARE(playlist.segments[1].sequence, std::numeric_limits<qint64>::max());
        // The second range continues where the first ended, which is the largest offset there is.
        QCOMPARE(playlist.segments[1].range->offset, std::numeric_limits<qint64>::max() - 100);
        QCOMPARE(playlist.segments[1].range->length, 100);
    }

    void refusesNumbersOutOfRange_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // Both numbers fit in 64 bits, but their sum is 93 past the largest value.
        QTest::newRow("range end past the largest offset")
            << QByteArray("#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:100@9223372036854775800\na.ts\n")
            << "bad byte range";
        // The first range ends exactly at the limit and is valid by itself; the single byte
        // continued from there goes one past it.
        QTest::newRow("continued range past the largest offset")
            << QByteArray("#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:9223372036854775807@0\na.ts\n"
                          "#EXTINF:1,\n#EXT-X-BYTERANGE:1\na.ts\n")
            << "bad byte range";
        // The length is one more than a qint64 holds, so here the number fails, not the sum.
        QTest::newRow("range length too large to read")
            << QByteArray("#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:9223372036854775808@0\na.ts\n")
            << "bad byte range";
        QTest::newRow("init section range past the largest offset")
            << QByteArray("#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"9223372036854775807@1\"\n"
                          "#EXTINF:1,\na.ts\n")
            << "bad byte range";
        // The first segment can take the largest number, but the second would need one more.
        QTest::newRow("sequence numbers past the largest")
            << QByteArray("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXTINF:1,\na.ts\n"
                          "#EXTINF:1,\nb.ts\n")
            << "leaves no room";
        // This is 2 to the power of 64, which would wrap to 0 in unsigned 64-bit arithmetic.
        QTest::newRow("sequence number too large to read")
            << QByteArray("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:18446744073709551616\n#EXTINF:1,\na.ts\n")
            << "bad media sequence";
        // It would fit in a qint64, so reading the number is not enough: its sign counts too.
        QTest::newRow("negative sequence number")
            << QByteArray("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:-1\n#EXTINF:1,\na.ts\n") << "bad media sequence";
        QTest::newRow("sequence number that is not one")
            << QByteArray("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:ten\n#EXTINF:1,\na.ts\n") << "bad media sequence";
    }
    void refusesNumbersOutOfRange()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            parsePlaylist(text, base);
            QFAIL("the playlist was accepted");
        } catch (const PlaylistError &e) {
            // The row gives only a part of the message, so the wording around it may change. On a
            // mismatch the full message is printed.
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(HlsPlaylistTest)
#include "tst_hls_playlist.moc"
