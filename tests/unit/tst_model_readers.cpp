// The upscaler's graph and weight readers on crafted files: counts near the largest int and sizes
// whose products would wrap are refused with a message, before anything is read or allocated.

#include "ncnn_param.h"
#include "ncnn_weights.h"
#include "upscaler_error.h"

#include <QTest>

#include <cstdint>
#include <limits>

using namespace tarn::upscaler;

// Both tests are table-driven and expect the readers to report bad input by throwing
// UpscalerError. An exception of another type is not caught here and does not count as a refusal.
class ModelReadersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusesCraftedGraphs_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // The small head that the rows start with; each row then adds just the one thing that is
        // to be refused.
        const QByteArray head = "7767517\n1 2\n";
        QTest::newRow("output count at the largest int") << head + "Input in 0 2147483647 data\n"
                                                         << "lists fewer blobs";
        // Each count fits an int by itself, but their sum, 4294967294, does not, so the row covers
        // a check that adds the two before comparing them with the names present.
        QTest::newRow("input and output counts adding past the largest int")
            << head + "Split s 2147483647 2147483647 a b\n"
            << "lists fewer blobs";
        // One more than the largest int, so the number itself is refused as a count, unlike the
        // first row, where the count is valid but the names are missing.
        QTest::newRow("count past the largest int") << head + "Input in 0 2147483648 data\n"
                                                    << "bad output count";
        QTest::newRow("array length at the largest int") << head + "Input in 0 1 data -23301=2147483647,1\n"
                                                         << "wrong length";
        QTest::newRow("value that is not finite") << head + "Input in 0 1 data 0=inf\n"
                                                  << "is not a number";
        // 5 << 20 is 5,242,880 spaces after the head: there is no bad token, so only the size can
        // be the reason for refusal.
        QTest::newRow("file far larger than a graph")
            << head + QByteArray(5 << 20, ' ') << "more than a graph file holds";
    }
    void refusesCraftedGraphs()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            parseParamText(text, QStringLiteral("crafted.param"));
            // QFAIL returns from the test function, so accepting the input ends the row here as a
            // failure.
            QFAIL("the graph was accepted");
        } catch (const UpscalerError &e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
            QVERIFY(e.message().contains(QStringLiteral("crafted.param")));
        }
    }

    // Counts whose byte sizes wrap around are refused as a file that ends early; a count that fits
    // is read exactly.
    void weightCountsCannotWrap_data()
    {
        QTest::addColumn<bool>("tagged");
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<quint64>("count");
        const quint64 largest = std::numeric_limits<std::size_t>::max();
        const QByteArray fp16("\x47\x6b\x30\x01", 4);
        // The explicit length is needed: built from the literal alone, the array would stop at the
        // first zero byte and be empty.
        const QByteArray fp32("\0\0\0\0", 4);
        QTest::newRow("fp16, largest count") << true << fp16 << largest;
        // With a 64-bit size, largest / 2 + 3 is 2^63 + 2; at two bytes per value that is 2^64 +
        // 4, which wraps to 4. Four bytes are present after the tag, so a check on the wrapped
        // size would let the count through.
        QTest::newRow("fp16, count whose byte size wraps to 4") << true << fp16 << (largest / 2 + 3);
        // largest / 4 + 1 is 2^62, and four bytes per value make exactly 2^64, which wraps to 0.
        // The raw row below uses one more value and wraps to 4.
        QTest::newRow("tagged fp32, count whose byte size wraps to 0") << true << fp32 << (largest / 4 + 1);
        QTest::newRow("raw fp32, count whose byte size wraps to 4")
            << false << QByteArray() << (largest / 4 + 2);
    }
    void weightCountsCannotWrap()
    {
        QFETCH(bool, tagged);
        QFETCH(QByteArray, tag);
        QFETCH(quint64, count);
        WeightReader reader(tag + QByteArray(8, '\0'), QStringLiteral("crafted.bin"));
        try {
            tagged ? reader.readTagged(std::size_t(count), QStringLiteral("weights"))
                   : reader.readRaw(std::size_t(count), QStringLiteral("bias"));
            QFAIL("the count was accepted");
        } catch (const UpscalerError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("ends early")), qPrintable(e.message()));
        }

        // A fresh reader over the same bytes, so nothing the refused read did can affect the read
        // that fits.
        WeightReader fits(tag + QByteArray(8, '\0'), QStringLiteral("crafted.bin"));
        // The eight bytes after the tag hold four fp16 values or two fp32 values; raw data has no
        // tag and is read as two floats.
        const std::vector<float> values =
            tagged ? fits.readTagged(tag == QByteArray("\0\0\0\0", 4) ? 2 : 4, QStringLiteral("weights"))
                   : fits.readRaw(2, QStringLiteral("bias"));
        QCOMPARE(values.size(), tagged && tag != QByteArray("\0\0\0\0", 4) ? 4u : 2u);
        // Passes only if the read consumed the tag and all eight bytes, so a count that is right
        // but a byte size that is wrong would still be noticed.
        fits.expectEnd();
    }
};

QTEST_GUILESS_MAIN(ModelReadersTest)
#include "tst_model_readers.moc"
