/*
 * Writes a video rectangle to a file and reads it back, then gives the reader damaged, oversized
 * and absent files, each of which has to come back as no value at all. One temporary folder serves
 * the whole run, and the bad-file rows share a single path in it, so each row has to replace the
 * bytes of the row before.
 */
#include "core/remembered_video_area.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tarn;

class TestRememberedVideoArea : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString fileWith(const QByteArray &bytes)
    {
        // A failed or short write ends the run, because a reader given other bytes than the row's
        // could pass for the wrong reason.
        const QString path = m_dir.filePath(QStringLiteral("video-area"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write the fixture");
        return path;
    }

private Q_SLOTS:
    void keptAreaReadsBackAsWritten()
    {
        // Nothing here creates `deeper`, so the writer has to make the folder itself.
        const QString path = m_dir.filePath(QStringLiteral("deeper/video-area"));
        const QRectF area(QPointF(0.015625, 0.12), QPointF(0.726562, 0.975));
        rememberVideoArea(path, area);
        const auto read = readRememberedVideoArea(path);
        QVERIFY(read);
        QCOMPARE(*read, area);
        rememberVideoArea(path, QRectF(0, 0, 1, 1)); // replaced whole
        QCOMPARE(readRememberedVideoArea(path), std::optional<QRectF>(QRectF(0, 0, 1, 1)));
    }

    // Whatever the file holds, only four fractions that make an area count.
    void badFilesGiveNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("three numbers") << QByteArray("0.1 0.1 0.9\n");
        QTest::newRow("five numbers") << QByteArray("0.1 0.1 0.9 0.9 0.5\n");
        QTest::newRow("not numbers") << QByteArray("a b c d\n");
        QTest::newRow("outside the window") << QByteArray("-0.1 0.1 0.9 1.5\n");
        QTest::newRow("not a number") << QByteArray("nan 0.1 0.9 0.9\n");
        QTest::newRow("no width") << QByteArray("0.5 0.1 0.5 0.9\n");
        QTest::newRow("turned over") << QByteArray("0.9 0.9 0.1 0.1\n");
        // Four good fractions and 4096 spaces, 4111 bytes in all: the padding, not the numbers,
        // has to get this refused.
        QTest::newRow("too large") << QByteArray("0.1 0.1 0.9 0.9") + QByteArray(4096, ' ');
        // The explicit length keeps the leading zero byte, where a measured C string would end at
        // once.
        QTest::newRow("binary") << QByteArray("\x00\xff\x10\x20", 4);
    }
    void badFilesGiveNothing()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(readRememberedVideoArea(fileWith(bytes)), std::nullopt);
    }

    void missingFileGivesNothing()
    {
        QCOMPARE(readRememberedVideoArea(m_dir.filePath(QStringLiteral("none"))), std::nullopt);
        QCOMPARE(readRememberedVideoArea(QString()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestRememberedVideoArea)
#include "tst_remembered_video_area.moc"
