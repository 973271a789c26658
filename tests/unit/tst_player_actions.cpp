/*
 * Checks the player's action table, as playerActions() returns it, against the texts and lookups
 * that depend on it. One data-driven test renders the table as README rows and as manual page
 * paragraphs, then compares each with the section cut from that file in the source tree under
 * TARN_SOURCE_DIR. The other tests walk the table for keys and names taken twice, and ask
 * playerActionForKey and playerMenuAction for chosen cases. The tests share no state.
 */
#include "screens/player_actions.h"

#include <QFile>
#include <QSet>
#include <QtTest>

using namespace tarn;

namespace {

QString keyList(const PlayerAction &action, const QString &separator, bool quotePunctuation)
{
    QStringList names;
    for (const PlayerShortcut &shortcut : action.shortcuts) {
        const QString name = QString::fromUtf8(shortcut.name);
        // Only a single character that is neither letter nor digit counts: "[" becomes `[` in the
        // README, while "F" and longer names stay bare.
        const bool punctuation = name.size() == 1 && !name.at(0).isLetterOrNumber();
        names << (quotePunctuation && punctuation ? u'`' + name + u'`' : name);
    }
    return names.join(separator);
}

// The README's table rows, one per action with keys.
QString markdownRows()
{
    QString rows;
    for (const PlayerAction &action : playerActions()) {
        if (!action.shortcuts.empty())
            rows += QStringLiteral("| %1 | %2 |\n")
                        .arg(keyList(action, QStringLiteral(", "), true), QString::fromUtf8(action.help));
    }
    return rows;
}

// The manual page's paragraphs, one per action with keys.
QString manPageParagraphs()
{
    QString text;
    for (const PlayerAction &action : playerActions()) {
        if (action.shortcuts.empty())
            continue;
        QString help = QString::fromUtf8(action.help);
        // Indexing the first character needs a text that is not empty. That holds for the actions
        // that get here, because keysAndNamesAreTakenOnce() ties having keys to having a help
        // text.
        help[0] = help[0].toUpper();
        // .B sets its whole line in bold; .BR alternates bold and roman between its arguments. Two
        // keys give A " or " B, so the keys come out bold and the quoted "or" between them roman.
        const QString keys =
            action.shortcuts.size() == 1
                ? QStringLiteral(".B ") + keyList(action, {}, false)
                : QStringLiteral(".BR ") + keyList(action, QStringLiteral(" \" or \" "), false);
        text += QStringLiteral(".TP\n%1\n%2.\n").arg(keys, help);
    }
    return text;
}

// A file that cannot be opened gives an empty text, which the calling test reports as a failure
// with the path.
QString readSourceFile(const QString &path)
{
    QFile file(QStringLiteral(TARN_SOURCE_DIR "/") + path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The text between `start` (excluded) and the first `end` after it.
QString section(const QString &text, const QString &start, const QString &end)
{
    const qsizetype from = text.indexOf(start);
    if (from < 0)
        return {};
    const qsizetype begin = from + start.size();
    const qsizetype until = text.indexOf(end, begin);
    // A length of -1 makes mid() take everything to the end, so a section that is the last one in
    // its file needs no end marker.
    return text.mid(begin, until < 0 ? -1 : until - begin);
}

} // namespace

class PlayerActionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The shortcut lists are written by hand and checked here: on a difference the expected text
    // is printed, to paste in.
    void documentationListsEveryShortcut_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("expected");
        // The table ends at the first blank line. The cut therefore also drops the last row's own
        // newline, which the test puts back before it compares.
        QTest::newRow("README") << QStringLiteral("README.md")
                                << QStringLiteral("| Key | Action |\n|---|---|\n") << QStringLiteral("\n\n")
                                << markdownRows();
        QTest::newRow("manual page") << QStringLiteral("packaging/tarn-player.1")
                                     << QStringLiteral(".SH KEYBOARD SHORTCUTS\n") << QStringLiteral(".SH ")
                                     << manPageParagraphs();
    }
    void documentationListsEveryShortcut()
    {
        QFETCH(QString, path);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, expected);
        const QString text = readSourceFile(path);
        QVERIFY2(!text.isEmpty(), qPrintable(path));
        QString written = section(text, start, end);
        if (!written.endsWith(u'\n'))
            written += u'\n';
        // Printed before the comparison, since a failing QCOMPARE leaves the function at once.
        // noquote() keeps the line breaks real, so that the text can be pasted.
        if (written != expected)
            qWarning().noquote().nospace() << "Expected in " << path << ":\n" << expected;
        QCOMPARE(written, expected);
    }

    // A second row for a key or a name would never be reached.
    void keysAndNamesAreTakenOnce()
    {
        QSet<QString> names;
        QSet<QPair<int, int>> keys;
        for (const PlayerAction &action : playerActions()) {
            const QString name = QString::fromLatin1(action.name);
            // Separator rows are left out of the name check, so several of them may share one
            // name.
            if (action.menuPlace != PlayerMenuPlace::Separator) {
                QVERIFY2(!names.contains(name), qPrintable(name));
                names.insert(name);
            }
            for (const PlayerShortcut &shortcut : action.shortcuts) {
                // The modifiers are part of the key: the same letter with and without Ctrl makes
                // two different pairs.
                const QPair<int, int> key{shortcut.key, shortcut.needs.toInt()};
                QVERIFY2(!keys.contains(key), shortcut.name);
                keys.insert(key);
                // Compares addresses, so the lookup has to return this very row and not merely an
                // equal one.
                QCOMPARE(playerActionForKey(shortcut.key, shortcut.needs.toInt()), &action);
            }
            // Holds in both directions: submenus and separators have nothing to run, and every
            // other row must have something.
            QCOMPARE(action.run == nullptr, action.menuPlace == PlayerMenuPlace::Submenu ||
                                                action.menuPlace == PlayerMenuPlace::Separator);
            QCOMPARE(action.shortcuts.empty(), QByteArray(action.help).isEmpty());
        }
    }

    void keysNeedTheirModifiersAndIgnoreOthers()
    {
        QCOMPARE(playerActionForKey(Qt::Key_O, Qt::NoModifier), nullptr);
        // Shift is not asked for by this shortcut, so holding it as well changes nothing; Ctrl is,
        // so O alone finds no action.
        QCOMPARE(QByteArray(playerActionForKey(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier)->name),
                 QByteArray("openFile"));
        QCOMPARE(QByteArray(playerActionForKey(Qt::Key_F, Qt::ControlModifier)->name),
                 QByteArray("toggleFullscreen"));
        QCOMPARE(playerActionForKey(Qt::Key_Q, Qt::NoModifier), nullptr);
        // Only menu entries are menu choices.
        QVERIFY(playerMenuAction(u"download"));
        QCOMPARE(playerMenuAction(u"togglePlayback"), nullptr);
        QCOMPARE(playerMenuAction(u"subtitleTracks"), nullptr);
        QCOMPARE(playerMenuAction(u"separator"), nullptr);
    }
};

QTEST_GUILESS_MAIN(PlayerActionsTest)
#include "tst_player_actions.moc"
