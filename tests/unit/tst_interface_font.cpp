// The interface font built into the player: it draws the player's own texts with the system
// family's glyphs and metrics, and leaves every other character to the full system family.

#include "theme/interface_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

using tarn::interfaceFontFamily;

namespace {

// Serves two roles in the tests: the family expected for characters the built-in font lacks, and
// the reference its metrics and glyph images are compared with.
const QString kSystem = QString::fromLatin1(tarn::kSystemInterfaceFamily);

// Sizes are in pixels, not points, so the metrics compared later do not depend on the screen's
// resolution.
QFont fontOf(const QString &family, int pixelSize, int weight)
{
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Which family draws each character of the text (a missing glyph counts as none).
QStringList characterFamilies(const QString &text, const QFont &font)
{
    // Glyph runs exist only for lines that were laid out, so one line is created between
    // beginLayout and endLayout before any run is read.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    // Goes by UTF-16 unit, so the result has text.size() entries. The texts used here hold one
    // unit per character, which lets the tests index the list by character.
    for (int i = 0; i < text.size(); ++i) {
        QStringList drawnBy;
        for (const QGlyphRun &run : layout.glyphRuns(i, 1)) {
            const QList<quint32> glyphs = run.glyphIndexes();
            // Glyph index 0 is the font's missing-glyph entry, so a run that contains it counts as
            // not drawn, just like an empty run.
            const bool drawn = !glyphs.isEmpty() && !glyphs.contains(0);
            drawnBy << (drawn ? run.rawFont().familyName() : QStringLiteral("no glyph"));
        }
        // A character drawn by two fonts gives "A+B" and one without runs gives an empty string;
        // neither equals a single expected family name, so both show up as a mismatch.
        families << drawnBy.join(u'+');
    }
    return families;
}

} // namespace

class TestInterfaceFont : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first and skips the other tests if it fails. The second check matters
    // because, with both names equal, the later comparisons would compare the system family with
    // itself.
    void initTestCase()
    {
        QVERIFY2(QFontDatabase::hasFamily(kSystem), "the system family is not installed");
        QVERIFY2(interfaceFontFamily() != kSystem, "the built-in interface font was not registered");
    }

    void ownTextsAreDrawnByTheInterfaceFont_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("weight");
        QTest::newRow("empty stage") << QStringLiteral("本地视频") << 600;
        QTest::newRow("error") << QStringLiteral("无法播放此媒体") << 400;
        QTest::newRow("theme tooltip") << QStringLiteral("切换到深色皮肤") << 400;
        QTest::newRow("latin and digits") << QStringLiteral("Tarn Player 01:23 / 45:06 · 100%") << 700;
    }
    void ownTextsAreDrawnByTheInterfaceFont()
    {
        QFETCH(QString, text);
        QFETCH(int, weight);
        const QStringList families = characterFamilies(text, fontOf(interfaceFontFamily(), 13, weight));
        // Expects one family name per character, for instance four copies for the four characters
        // of the first row, so a single character that falls back fails the row and shows its
        // position.
        QCOMPARE(families, QStringList(text.size(), interfaceFontFamily()));
    }

    void otherCharactersComeFromTheSystemFamily()
    {
        // A file name with characters no text of the player's contains.
        const QString text = QStringLiteral("视频鬱龘.mp4");
        // The text has eight characters: two common ones, the two rare ones at indexes 2 and 3,
        // then ".mp4". Only those two entries are replaced by the system family.
        QStringList expected(text.size(), interfaceFontFamily());
        expected[2] = expected[3] = kSystem;
        QCOMPARE(characterFamilies(text, fontOf(interfaceFontFamily(), 13, 400)), expected);
    }

    void glyphsAndMetricsMatchTheSystemFamily_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        // The theme's sizes and weights; 600 is drawn by the bold face, as with the system family.
        QTest::newRow("caption") << 12 << 400;
        QTest::newRow("body") << 13 << 400;
        QTest::newRow("label") << 13 << 600;
        QTest::newRow("title") << 15 << 600;
        QTest::newRow("headline") << 22 << 700;
    }
    void glyphsAndMetricsMatchTheSystemFamily()
    {
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        const QFont ours = fontOf(interfaceFontFamily(), pixelSize, weight);
        const QFont system = fontOf(kSystem, pixelSize, weight);
        const QString sample = QStringLiteral("播放 Tarn 12:34 ，。");
        const QFontMetricsF a(ours), b(system);
        QCOMPARE(a.ascent(), b.ascent());
        QCOMPARE(a.descent(), b.descent());
        QCOMPARE(a.height(), b.height());
        QCOMPARE(a.horizontalAdvance(sample), b.horizontalAdvance(sample));
        // QFontInfo describes the font that was matched, not the one requested, so this catches
        // one family resolving a weight to its bold face while the other does not.
        QCOMPARE(QFontInfo(ours).bold(), QFontInfo(system).bold());

        const QRawFont rawOurs = QRawFont::fromFont(ours), rawSystem = QRawFont::fromFont(system);
        const QList<quint32> glyphsOurs = rawOurs.glyphIndexesForString(sample);
        const QList<quint32> glyphsSystem = rawSystem.glyphIndexesForString(sample);
        // The loop below pairs glyphs by position, which needs lists of equal length.
        QCOMPARE(glyphsOurs.size(), glyphsSystem.size());
        // Compares the rendered images, not the glyph indexes, because the same character may have
        // a different index in each font file.
        for (qsizetype i = 0; i < glyphsOurs.size(); ++i) {
            // Without this check, a character missing from both fonts could pass by comparing two
            // missing-glyph pictures.
            QVERIFY(glyphsOurs[i] != 0);
            QCOMPARE(rawOurs.alphaMapForGlyph(glyphsOurs[i], QRawFont::PixelAntialiasing),
                     rawSystem.alphaMapForGlyph(glyphsSystem[i], QRawFont::PixelAntialiasing));
        }
    }
};

QTEST_MAIN(TestInterfaceFont)
#include "tst_interface_font.moc"
