// The Linux registration: a desktop entry in a temporary XDG data folder, checked with the
// desktop-file-utils tools and launched through GIO as a file manager would.
#include "core/errors.h"
#include "core/file_associations_xdg.h"
#include "core/process_runner.h"

#include "file_associations_support.h"

#include <QCoroTask>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarn;

namespace {

// The tests build the expected path from this name and look for it in the cache, so a service that
// names its entry differently fails here.
const QString entryName = QStringLiteral("tarn-player-media.desktop");

// Returns a lookup over a fixed map. The lambda owns a copy, so it stays valid after the caller's
// map is gone. An unset name gives nullopt while a variable set to "" gives an empty string, and
// the base directory test relies on that difference.
EnvironmentLookup environmentWith(QMap<QString, QString> variables)
{
    return [variables](const QString &name) -> std::optional<QString> {
        if (variables.contains(name))
            return variables.value(name);
        return std::nullopt;
    };
}

// A file that cannot be opened reads as an empty string, so a check that some text is absent also
// passes when there is no file.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The value of a key of the main group, as written.
QString entryValue(const QString &text, const QString &key)
{
    // The first line that starts with the key directly followed by "=" wins, whichever group it is
    // in. For "Exec=/a %f" and the key "Exec" the value starts at position 5, giving "/a %f". A
    // blank before the "=" would not match.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    // A marker rather than an empty string, so that "MimeType=" and no such line at all look
    // different in a failed comparison.
    return QStringLiteral("<missing>");
}

// Runs a tool to completion; its exit code and both streams.
std::pair<int, QString> runTool(const QString &program, const QStringList &arguments)
{
    // Standard output comes first and standard error after it, whatever order the tool wrote them
    // in.
    ProcessRunner runner;
    const ProcessResult result = test::wait(runner.run(program, arguments));
    return {result.exitCode, (result.stdoutLines + result.stderrLines).join(QLatin1Char('\n'))};
}

// Ends the whole test program when the tool is not on the PATH, so a machine without it cannot
// pass by skipping. Callers can therefore use the result unchecked.
QString requiredTool(const QString &name)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        qFatal("%s is missing: run scripts/setup.sh", qPrintable(name));
    return path;
}

} // namespace

// Qt Test runs the private slots in order of declaration, calling init() before each one and
// before each data row. So no test sees an entry or cache that another one wrote.
class XdgAssociationsTest : public QObject
{
    Q_OBJECT

private:
    // Held by pointer because init() replaces it: assigning the new folder deletes the previous
    // one with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;

    // The blank in the folder name is deliberate: the entry's path and the argument of the refresh
    // tool both have to survive it.
    QString dataHome() const { return m_dir->filePath(QStringLiteral("data home")); }
    QString entryPath() const { return dataHome() + QStringLiteral("/applications/") + entryName; }

    // Builds a service on the temporary folder without writing anything yet. The refresh argument
    // is left at nullopt by the tests that expect a real cache file.
    std::unique_ptr<XdgFileAssociationService> service(const QString &program,
                                                       std::optional<QString> refresh = std::nullopt)
    {
        // The launcher variable has to win over the path in the second argument: if the service
        // used that one, "/unused/tarn-player" would turn up in the Exec value.
        return std::make_unique<XdgFileAssociationService>(
            environmentWith({{QStringLiteral("TARN_PLAYER_LAUNCHER_PATH"), program}}),
            QStringLiteral("/unused/tarn-player"), dataHome(), std::move(refresh));
    }

    // Output counts as failure even with exit code 0, so warnings are caught too. A failed
    // QVERIFY2 returns only from this helper: the test is marked failed, but its next lines still
    // run.
    void validate(const QString &path)
    {
        const auto [code, output] = runTool(requiredTool(QStringLiteral("desktop-file-validate")), {path});
        QVERIFY2(code == 0 && output.isEmpty(), qPrintable(output));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void writesValidEntryAndReadsItBack()
    {
        auto associations = service(QStringLiteral("/opt/tarn/tarn-player"));
        // Neither the entry nor its folder exists yet, and that has to read as no associations,
        // not as an error.
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>());

        test::wait(associations->setAssociatedExtensions({QStringLiteral("mkv"), QStringLiteral("mp4")}));
        QCOMPARE(associations->desktopEntryPath(), entryPath());
        validate(entryPath());
        const QString text = readText(entryPath());
        // The extensions come from an unordered set, yet the list is compared as exact text. The
        // service must write the types in a fixed order, here mp4 before mkv, with a semicolon
        // after the last one too.
        QCOMPARE(entryValue(text, QStringLiteral("MimeType")), QStringLiteral("video/mp4;video/x-matroska;"));
        QCOMPARE(entryValue(text, QStringLiteral("Exec")), QStringLiteral("/opt/tarn/tarn-player %f"));
        // NoDisplay keeps the entry out of application menus while it can still be offered for
        // opening files.
        QCOMPARE(entryValue(text, QStringLiteral("NoDisplay")), QStringLiteral("true"));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()),
                 (QSet<QString>{QStringLiteral("mkv"), QStringLiteral("mp4")}));
        // A new service (the dialog opened again later) sees the same.
        QCOMPARE(test::wait(service(QStringLiteral("/other"))->loadAssociatedExtensions()),
                 (QSet<QString>{QStringLiteral("mkv"), QStringLiteral("mp4")}));

        // The desktop database was refreshed for exactly those types.
        const QString cache = readText(dataHome() + QStringLiteral("/applications/mimeinfo.cache"));
        // mimeinfo.cache is the output of update-desktop-database, which maps each type to the
        // entries that name it.
        QVERIFY2(cache.contains(QStringLiteral("video/x-matroska=") + entryName), qPrintable(cache));
        QVERIFY2(cache.contains(QStringLiteral("video/mp4=") + entryName), qPrintable(cache));
        QVERIFY2(!cache.contains(QStringLiteral("video/webm")), qPrintable(cache));

        // Every type at once, then a smaller set replaces the list rather than adding to it.
        test::wait(associations->setAssociatedExtensions(
            QSet<QString>(associableExtensions().begin(), associableExtensions().end())));
        validate(entryPath());
        // The full set has to read back whole, so this count changes with the list in
        // associableExtensions().
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()).size(), 10);
        test::wait(associations->setAssociatedExtensions({QStringLiteral("m3u8")}));
        // One extension can stand for several types: m3u8 writes two, and none of the earlier
        // video types may remain.
        QCOMPARE(entryValue(readText(entryPath()), QStringLiteral("MimeType")),
                 QStringLiteral("application/vnd.apple.mpegurl;audio/x-mpegurl;"));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>{QStringLiteral("m3u8")});
    }

    void applyingNoneRemovesTheEntry()
    {
        auto associations = service(QStringLiteral("/opt/tarn/tarn-player"));
        test::wait(associations->setAssociatedExtensions({QStringLiteral("webm")}));
        QVERIFY(QFile::exists(entryPath()));

        test::wait(associations->setAssociatedExtensions({}));
        QVERIFY(!QFile::exists(entryPath()));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>());
        // The refresh has to run after the removal as well, or the cache would go on naming a
        // deleted entry.
        const QString cache = readText(dataHome() + QStringLiteral("/applications/mimeinfo.cache"));
        QVERIFY2(!cache.contains(entryName), qPrintable(cache));
        // Again with nothing there: still no error.
        test::wait(associations->setAssociatedExtensions({}));
    }

    // Reads a hand-written entry, which is looser than what the service writes itself.
    void readsOnlyCompleteTypesOfTheMainGroup()
    {
        QVERIFY(QDir().mkpath(dataHome() + QStringLiteral("/applications")));
        QFile f(entryPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The key has blanks around its "=", VIDEO/WEBM is in capitals, an empty item sits between
        // two semicolons and the last type has no semicolon. webm and flv must still be found,
        // while video/mpeg adds no extension.
        f.write("[Desktop Entry]\nType=Application\nName=Tarn Player\nExec=tarn %f\n"
                "MimeType = VIDEO/WEBM;audio/x-mpegurl;video/mpeg;;video/x-flv\n"
                "[Desktop Action other]\nMimeType=video/mp4;\n");
        // Writes are buffered, so the file must be closed before the service reads it.
        f.close();
        // m3u8 needs both of its types; the other group is not the entry's.
        QCOMPARE(test::wait(service(QStringLiteral("tarn"))->loadAssociatedExtensions()),
                 (QSet<QString>{QStringLiteral("webm"), QStringLiteral("flv")}));
    }

    void execQuoting_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec"); // as it stands in the file
        QTest::newRow("plain") << "/opt/tarn/tarn-player"
                               << "/opt/tarn/tarn-player %f";
        QTest::newRow("blanks") << "/home/u/My Apps/tarn player"
                                << "\"/home/u/My Apps/tarn player\" %f";
        // Two layers of escaping apply. Quoting turns a double quote into \" and a backslash into
        // \\, then the string rules of the file double each backslash. The quote ends up with two
        // backslashes before it, and the single backslash becomes four.
        QTest::newRow("quote, dollar, backtick, backslash")
            << "/home/u/a\"b$c`d\\e/tarn"
            << "\"/home/u/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/tarn\" %f";
        // A lone "%" would start a field code such as %f, so it is doubled. It does not need
        // quotes by itself, unlike the blank in the next row.
        QTest::newRow("percent") << "/home/u/100%/tarn"
                                 << "/home/u/100%%/tarn %f";
        QTest::newRow("percent quoted") << "/home/u/100% x/tarn"
                                        << "\"/home/u/100%% x/tarn\" %f";
        // These characters force the quotes but are not escaped inside them.
        QTest::newRow("apostrophe and semicolon") << "/home/u/it's;x/tarn"
                                                  << "\"/home/u/it's;x/tarn\" %f";
        QTest::newRow("non-ascii") << "/home/u/视频/tarn"
                                   << "/home/u/视频/tarn %f";
    }

    void execQuoting()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        auto associations = service(program);
        test::wait(associations->setAssociatedExtensions({QStringLiteral("mp4")}));
        QCOMPARE(entryValue(readText(entryPath()), QStringLiteral("Exec")), exec);
        validate(entryPath());
    }

    void launchingTheEntryStartsTheProgramWithTheFile()
    {
        // A stand-in player in a folder whose name needs every kind of quoting; it records its
        // arguments. (No "%": GIO looks for the program before it turns "%%" back into "%".)
        const QString folder = m_dir->filePath(QStringLiteral("My \"Apps\" $HOME `x` \\ it's; (1)"));
        const QString program = folder + QStringLiteral("/tarn player");
        const QString record = m_dir->filePath(QStringLiteral("arguments.txt"));
        QVERIFY(QDir().mkpath(folder));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes one argument per line to a .part file and then renames it, so the
        // record appears only once it is complete. arg() fills in all three %1 and leaves the "%s"
        // of printf alone.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                         .arg(record)
                         .toUtf8());
        // Linux refuses to execute a file that is still open for writing, so the close must come
        // before the launch.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        auto associations = service(program);
        test::wait(associations->setAssociatedExtensions({QStringLiteral("mkv")}));
        validate(entryPath());

        // The quotes, blanks and "$1" would be changed or split if a shell ever interpreted the
        // path.
        const QString media = m_dir->filePath(QStringLiteral("my clip 'one' $1.mkv"));
        QFile(media).open(QIODevice::WriteOnly);
        const auto [code, output] =
            runTool(requiredTool(QStringLiteral("gio")), {QStringLiteral("launch"), entryPath(), media});
        QVERIFY2(code == 0, qPrintable(output));
        // gio starts the program and returns at once; wait for its record.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
        // Exactly one line means that the path arrived as a single, unchanged argument.
        QCOMPARE(readText(record), media + QLatin1Char('\n'));
    }

    void refreshFailuresAreIgnored_data()
    {
        QTest::addColumn<QString>("refresh");
        // This becomes an optional that holds a null string, not nullopt, so the service is told
        // that there is no tool.
        QTest::newRow("absent") << QString();
        QTest::newRow("cannot start") << QStringLiteral("/nonexistent/update-desktop-database");
        QTest::newRow("fails") << QStringLiteral("/bin/false");
    }

    // test::wait passes on what the service throws, so an error from the refresh would fail the
    // test. Both writing and removing are tried.
    void refreshFailuresAreIgnored()
    {
        QFETCH(QString, refresh);
        auto associations = service(QStringLiteral("/opt/tarn/tarn-player"), refresh);
        test::wait(associations->setAssociatedExtensions({QStringLiteral("avi")}));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>{QStringLiteral("avi")});
        test::wait(associations->setAssociatedExtensions({}));
        QVERIFY(!QFile::exists(entryPath()));
    }

    void unwritableFolderFailsWithThePath()
    {
        // A file where the applications folder should be.
        QVERIFY(QDir().mkpath(dataHome()));
        // A plain file blocks the folder even for root, who would pass permission bits.
        QFile blocker(dataHome() + QStringLiteral("/applications"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto associations = service(QStringLiteral("/opt/tarn/tarn-player"));
        QString text;
        // If nothing is thrown, the text stays empty and the comparison below fails.
        try {
            test::wait(associations->setAssociatedExtensions({QStringLiteral("mp4")}));
        } catch (const StateException &e) {
            text = e.text();
        }
        QCOMPARE(text, QStringLiteral("Bad state: 桌面文件写入失败：") + entryPath());
    }

    void dataHomeFollowsTheBaseDirectoryRules_data()
    {
        QTest::addColumn<QString>("xdgDataHome"); // "<unset>" when not set
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << "/srv/u/data"
                             << "/srv/u/data";
        QTest::newRow("unset") << "<unset>"
                               << "/home/u/.local/share";
        QTest::newRow("empty") << ""
                               << "/home/u/.local/share";
        QTest::newRow("relative is ignored") << "data"
                                             << "/home/u/.local/share";
    }

    void dataHomeFollowsTheBaseDirectoryRules()
    {
        QFETCH(QString, xdgDataHome);
        QFETCH(QString, expected);
        QMap<QString, QString> variables{{QStringLiteral("HOME"), QStringLiteral("/home/u")}};
        // A text column cannot say "not set", so the marker stands for leaving the variable out,
        // which differs from the row with an empty value.
        if (xdgDataHome != QLatin1String("<unset>"))
            variables.insert(QStringLiteral("XDG_DATA_HOME"), xdgDataHome);
        QCOMPARE(XdgFileAssociationService::dataHomeFrom(environmentWith(variables)), expected);
    }

    void systemServiceWritesToXdgDataHome()
    {
        // This changes the environment of the whole process and stays in force, and this is the
        // last test to run.
        qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
        // Keeps a launcher path from the developer's own shell out of the test.
        qunsetenv("TARN_PLAYER_LAUNCHER_PATH");
        auto associations =
            createFileAssociationService(processEnvironmentVariable, QStringLiteral("/opt/tarn/tarn-player"));
        test::wait(associations->setAssociatedExtensions({QStringLiteral("ts")}));
        QCOMPARE(entryValue(readText(entryPath()), QStringLiteral("MimeType")),
                 QStringLiteral("video/mp2t;"));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>{QStringLiteral("ts")});
    }
};

// Runs the tests under a QCoreApplication, so there is an event loop but no display is needed.
QTEST_GUILESS_MAIN(XdgAssociationsTest)
#include "tst_file_associations_xdg.moc"
