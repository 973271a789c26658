// The player's command line and how outside sources (arguments, dropped URLs, URIs handed over by
// another start) become what the screen opens.
#include "command_line.h"
#include "core/source_arguments.h"

#include <QtTest>

using namespace tarn;

class CommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    void printsAndExits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("toStandardError");
        QTest::addColumn<QString>("contains");
        QTest::newRow("help") << QStringList{"--help"} << 0 << false << "--new-window";
        // Help is honoured wherever it stands: the file before it does not lead to a run.
        QTest::newRow("short help after a file") << QStringList{"a.mp4", "-h"} << 0 << false << "用法";
        // The literals around TARN_VERSION are joined by the compiler, so the macro has to expand
        // to a string literal. The line break belongs to the expected output.
        QTest::newRow("version") << QStringList{"--version"} << 0 << false
                                 << "Tarn Player " TARN_VERSION "\n";
        // An unknown option ends the start with code 1 and is quoted on standard error, even
        // though a usable file follows it.
        QTest::newRow("unknown long option")
            << QStringList{"--foo", "a.mp4"} << 1 << true << "未知选项“--foo”";
        QTest::newRow("unknown short option") << QStringList{"-x"} << 1 << true << "未知选项“-x”";
        // The option itself is known, but its value is missing, so the row only asks for the
        // program prefix of the message.
        QTest::newRow("Qt option without its value")
            << QStringList{"-platform"} << 1 << true << "tarn-player：";
    }
    void printsAndExits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(bool, toStandardError);
        QFETCH(QString, contains);
        // The second argument is the folder against which relative names are resolved. A fixed one
        // keeps the rows independent of where the test runs.
        const CommandLine line = parseCommandLine(arguments, QStringLiteral("/home/u"));
        QCOMPARE(line.action, CommandLine::Action::printAndExit);
        QCOMPARE(line.exitCode, exitCode);
        QCOMPARE(line.toStandardError, toStandardError);
        QVERIFY2(line.output.contains(contains), qPrintable(line.output));
    }

    void runsWithSources_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<bool>("newWindow");
        QTest::newRow("none") << QStringList{} << QStringList{} << false;
        // The parent step is resolved as well: ../c.webm seen from /home/u becomes /home/c.webm.
        QTest::newRow("files in order, relative made absolute")
            << QStringList{"a.mp4", "/v/b.mkv", "../c.webm"}
            << QStringList{"/home/u/a.mp4", "/v/b.mkv", "/home/c.webm"} << false;
        QTest::newRow("new window") << QStringList{"--new-window", "a.mp4"} << QStringList{"/home/u/a.mp4"}
                                    << true;
        // The value xcb has to be consumed together with -platform, or it would be opened as a
        // file. -reverse takes no value, so a.mp4 after it is still a source.
        QTest::newRow("Qt's own options are left to Qt")
            << QStringList{"-platform", "xcb", "-reverse", "a.mp4"} << QStringList{"/home/u/a.mp4"} << false;
        // Everything after the double dash is a name, so -odd.mp4 is resolved like a file instead
        // of being refused as an unknown option.
        QTest::newRow("lone dash skipped, names after -- kept")
            << QStringList{"-", "--", "-odd.mp4"} << QStringList{"/home/u/-odd.mp4"} << false;
        // The empty argument keeps its place and is not joined with the folder, which would turn
        // it into /home/u.
        QTest::newRow("empty argument kept")
            << QStringList{"", "b.mp4"} << QStringList{"", "/home/u/b.mp4"} << false;
    }
    void runsWithSources()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, sources);
        QFETCH(bool, newWindow);
        const CommandLine line = parseCommandLine(arguments, QStringLiteral("/home/u"));
        QCOMPARE(line.action, CommandLine::Action::run);
        QCOMPARE(line.sources, sources);
        QCOMPARE(line.newWindow, newWindow);
    }

    void sourceFromArgument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("source");
        // The percent escapes are decoded as UTF-8, and %20 becomes a space.
        QTest::newRow("file URI, encoded UTF-8")
            << "file:///home/u/%E8%A7%86%E9%A2%91%20a.mp4" << QString::fromUtf8("/home/u/视频 a.mp4");
        QTest::newRow("file URI with one slash")
            << "file:/home/u/%E8%A7%86.mp4" << QString::fromUtf8("/home/u/视.mp4");
        // The scheme is matched without regard to case, and localhost means this machine, so just
        // the path remains.
        QTest::newRow("file URI of localhost") << "FILE://localhost/v/a.mkv"
                                               << "/v/a.mkv";
        // A file on another host has no local path, so the text is passed on unchanged.
        QTest::newRow("file URI of another host stays") << "file://nas/v/a.mkv"
                                                        << "file://nas/v/a.mkv";
        QTest::newRow("https address stays") << "https://example.invalid/live/index.m3u8?t=1"
                                             << "https://example.invalid/live/index.m3u8?t=1";
        QTest::newRow("relative path") << "clips/a.mp4"
                                       << "/work/clips/a.mp4";
        // The part before the colon looks like a scheme, yet the text must still be resolved as a
        // relative file name.
        QTest::newRow("colon in a file name is no scheme") << "a:b.mp4"
                                                           << "/work/a:b.mp4";
        // An absolute path is returned as it was given, including the redundant dot step.
        QTest::newRow("absolute path") << "/v/./a.mp4"
                                       << "/v/./a.mp4";
        QTest::newRow("blank stays blank") << "  "
                                           << "  ";
    }
    void sourceFromArgument()
    {
        QFETCH(QString, argument);
        QFETCH(QString, source);
        // The namespace has to be written out because the test method of the same name hides the
        // function inside this class.
        QCOMPARE(tarn::sourceFromArgument(argument, QStringLiteral("/work")), source);
    }

    void sourcesTravelAsUris()
    {
        // A start hands its files over as URIs; the running player turns them back into the same sources.
        const QString local = QString::fromUtf8("/home/u/视频 #1%.mp4");
        const QString uri = sourceUri(local);
        // A bare # would start a fragment and cut the path short, so it has to be escaped along
        // with the space.
        QVERIFY2(uri.startsWith(QStringLiteral("file:///")) && !uri.contains(u' ') && !uri.contains(u'#'),
                 qPrintable(uri));
        // The base folder may be empty because the URI already holds a complete path.
        QCOMPARE(tarn::sourceFromArgument(uri, QString()), local);
        const QString address = QStringLiteral("https://h.invalid/v.m3u8?t=1#x");
        QCOMPARE(sourceUri(address), address);
        QCOMPARE(tarn::sourceFromArgument(address, QString()), address);
        // The scheme decides the kind, not the suffix: the same .m3u8 ending is local when it
        // comes with a plain path.
        QCOMPARE(mediaEntryForSource(QStringLiteral("https://h.invalid/v.m3u8")).kind, MediaKind::network);
        QCOMPARE(mediaEntryForSource(QStringLiteral("/v/a.m3u8")).kind, MediaKind::local);
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
