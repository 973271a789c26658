// The Linux registration: a desktop entry in a temporary XDG data folder, checked with the
// desktop-file-utils tools and launched through GIO as a file manager would.
#include "common/errors.h"
#include "core/file_associations_xdg.h"
#include "core/process_runner.h"

#include "file_associations_support.h"

#include <QCoroTask>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarn;

namespace {

// The name doubles as the desktop file ID: xdg-mime answers with it, mimeinfo.cache lists it after
// each type, and entryPath() appends it to the applications folder.
const QString entryName = QStringLiteral("tarn-player-media.desktop");

// The map is copied into the lambda, so the lookup outlives the caller's temporary. An absent name
// gives nullopt while a name mapped to "" gives an empty string; the "unset" and "empty" rows of
// the data home test depend on that difference.
EnvironmentLookup environmentWith(QMap<QString, QString> variables)
{
    return [variables](const QString &name) -> std::optional<QString> {
        if (variables.contains(name))
            return variables.value(name);
        return std::nullopt;
    };
}

QString readText(const QString &path)
{
    // A file that cannot be opened reads as empty text, just like an empty file. A caller that
    // must tell the two apart checks for existence itself.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The value of a key of the main group, as written.
QString entryValue(const QString &text, const QString &key)
{
    // The first matching line wins, without looking at group headers, so the main group has to
    // come first in the text. Matching on the key plus "=" keeps a longer key with the same
    // beginning out: for "Exec", the line "Exec=/opt/x %f" gives "/opt/x %f".
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    // A marker rather than an empty string, so a failed comparison shows whether the key was
    // absent or had no value.
    return QStringLiteral("<missing>");
}

// Runs a tool to completion; its exit code and both streams.
std::pair<int, QString> runTool(const QString &program, const QStringList &arguments)
{
    // Waiting here keeps the local runner alive until the process has ended. Standard output comes
    // first in the joined text and standard error after it, so empty text means that both streams
    // were silent.
    ProcessRunner runner;
    const ProcessResult result = test::wait(runner.run(program, arguments));
    return {result.exitCode, (result.stdoutLines + result.stderrLines).join(QLatin1Char('\n'))};
}

QString requiredTool(const QString &name)
{
    const QString path = QStandardPaths::findExecutable(name);
    // QVERIFY returns without a value and so cannot be used in a function that returns a string.
    // qFatal ends the whole test program instead of failing one test.
    if (path.isEmpty())
        qFatal("%s is missing: run scripts/setup.sh", qPrintable(name));
    return path;
}

} // namespace

// Runs the real service against a throwaway set of XDG folders. init() makes a fresh tree,
// folders() maps the four XDG locations into it, service() builds the service on them, and
// desktopTool() starts real desktop tools with the same locations in their environment, so both
// sides look at the same files. The tests then compare the entry's text, the type cache and
// mimeapps.list with what those tools answer.
class XdgAssociationsTest : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that init() can replace it; the previous test's tree is deleted together
    // with the old object.
    std::unique_ptr<QTemporaryDir> m_dir;

    // xdg-mime splits the data folders at blanks: the tests that ask it use a home without them.
    bool m_plainDataHome = false;
    QString dataHome() const
    {
        // The usual name contains a blank, so the ordinary tests also cover paths with one. The
        // flag is read at each call: set it before the first use of a path in a test, or later
        // calls point to a different folder.
        return m_dir->filePath(m_plainDataHome ? QStringLiteral("data-home") : QStringLiteral("data home"));
    }
    QString entryPath() const { return dataHome() + QStringLiteral("/applications/") + entryName; }
    // The desktop's folders, all inside the test's own.
    XdgFolders folders() const
    {
        // Filled by position: data home, data folders, config home, config folders. These are only
        // paths; a test that needs one of the folders beforehand has to create it.
        return {dataHome(),
                {m_dir->filePath(QStringLiteral("system-data"))},
                m_dir->filePath(QStringLiteral("config")),
                {m_dir->filePath(QStringLiteral("system-config"))}};
    }
    QString systemApplications() const
    {
        return folders().dataDirs.first() + QStringLiteral("/applications");
    }

    std::unique_ptr<XdgFileAssociationService> service(const QString &program,
                                                       std::optional<QString> refresh = std::nullopt,
                                                       std::optional<QString> defaultQuery = std::nullopt)
    {
        // The program reaches the service through the launcher variable alone, so
        // "/unused/tarn-player" in an Exec line would mean the variable was ignored. For the two
        // tools, nullopt leaves the choice to the service, while a given string, even an empty
        // one, is passed on as the tool.
        return std::make_unique<XdgFileAssociationService>(
            environmentWith({{QStringLiteral("TARN_PLAYER_LAUNCHER_PATH"), program}}),
            QStringLiteral("/unused/tarn-player"), folders(), std::move(refresh), std::move(defaultQuery));
    }

    // A desktop tool run on the test's folders.
    std::pair<int, QString> desktopTool(const QString &name, const QStringList &arguments)
    {
        const XdgFolders f = folders();
        // Going through env sets the variables for this one run and leaves the test process as it
        // is. Replacing XDG_DATA_DIRS and XDG_CONFIG_DIRS hides the machine's own players and
        // defaults, which would otherwise change the answers.
        return runTool(requiredTool(QStringLiteral("env")),
                       QStringList{QStringLiteral("XDG_DATA_HOME=") + f.dataHome,
                                   QStringLiteral("XDG_DATA_DIRS=") + f.dataDirs.join(u':'),
                                   QStringLiteral("XDG_CONFIG_HOME=") + f.configHome,
                                   QStringLiteral("XDG_CONFIG_DIRS=") + f.configDirs.join(u':'),
                                   requiredTool(name)} +
                           arguments);
    }

    QString desktopDefault(const QString &mimeType)
    {
        // The exit code is dropped, but a complaint on standard error becomes part of the returned
        // text and so fails the caller's comparison. Trimming removes the line end after the ID.
        return desktopTool(QStringLiteral("xdg-mime"),
                           {QStringLiteral("query"), QStringLiteral("default"), mimeType})
            .second.trimmed();
    }

    // Another player, installed system-wide for these types, as a package installs one.
    void installOtherPlayer(const QString &id, const QString &mimeTypes)
    {
        // Set before any path is used, because the tests that install another player go on to ask
        // xdg-mime. From here to the end of the test dataHome() means "data-home".
        m_plainDataHome = true;
        QVERIFY(QDir().mkpath(systemApplications()));
        QFile entry(systemApplications() + QLatin1Char('/') + id);
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // Only a percent sign followed by a digit is a place for arg(), so "%f" stays in the Exec
        // line as the field code it is meant to be.
        entry.write(
            QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=/bin/true %f\nMimeType=%2\n")
                .arg(id, mimeTypes)
                .toUtf8());
        // Closing flushes the entry to disk; the tool below reads it from there.
        entry.close();
        // This rebuilds mimeinfo.cache, the index from types to entries, for the whole folder.
        // Installing a second player therefore keeps the first one listed.
        const auto [code, output] =
            runTool(requiredTool(QStringLiteral("update-desktop-database")), {systemApplications()});
        QVERIFY2(code == 0, qPrintable(output));
    }

    // A failed QVERIFY in a helper returns from the helper only: the test counts as failed, but
    // its remaining lines still run.
    void validate(const QString &path)
    {
        const auto [code, output] = runTool(requiredTool(QStringLiteral("desktop-file-validate")), {path});
        // The validator can exit with 0 and still print warnings or hints, so silence is required
        // as well.
        QVERIFY2(code == 0 && output.isEmpty(), qPrintable(output));
    }

private slots:
    void init()
    {
        // Qt Test calls init() before each test function and again before each data row, so a row
        // does not see the entry or the lists of the row before it.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The flag lives in the test object, which is shared by the tests, so a value set by an
        // earlier one has to be cleared.
        m_plainDataHome = false;
    }

    void writesValidEntryAndReadsItBack()
    {
        auto associations = service(QStringLiteral("/opt/tarn/tarn-player"));
        // With no entry on disk, reading gives an empty set and not an error.
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>());

        test::wait(associations->setAssociatedExtensions({QStringLiteral("mkv"), QStringLiteral("mp4")}));
        QCOMPARE(associations->desktopEntryPath(), entryPath());
        validate(entryPath());
        const QString text = readText(entryPath());
        // A QSet has no order of its own, yet the list must come out in a fixed one to be
        // comparable: video/mp4 before video/x-matroska, with a semicolon after the last type too.
        QCOMPARE(entryValue(text, QStringLiteral("MimeType")), QStringLiteral("video/mp4;video/x-matroska;"));
        QCOMPARE(entryValue(text, QStringLiteral("Exec")), QStringLiteral("/opt/tarn/tarn-player %f"));
        // NoDisplay keeps the entry out of application menus while file managers can still open
        // files with it.
        QCOMPARE(entryValue(text, QStringLiteral("NoDisplay")), QStringLiteral("true"));
        QCOMPARE(entryValue(text, QStringLiteral("Icon")), QStringLiteral("tarn-player"));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()),
                 (QSet<QString>{QStringLiteral("mkv"), QStringLiteral("mp4")}));
        // A new service (the dialog opened again later) sees the same.
        QCOMPARE(test::wait(service(QStringLiteral("/other"))->loadAssociatedExtensions()),
                 (QSet<QString>{QStringLiteral("mkv"), QStringLiteral("mp4")}));

        // The desktop database was refreshed for exactly those types.
        const QString cache = readText(dataHome() + QStringLiteral("/applications/mimeinfo.cache"));
        // A cache line starts with the type and an equals sign, followed by the entries. Searching
        // for both as one string ties this entry to this type.
        QVERIFY2(cache.contains(QStringLiteral("video/x-matroska=") + entryName), qPrintable(cache));
        QVERIFY2(cache.contains(QStringLiteral("video/mp4=") + entryName), qPrintable(cache));
        QVERIFY2(!cache.contains(QStringLiteral("video/webm")), qPrintable(cache));

        // Every type at once, then a smaller set replaces the list rather than adding to it.
        test::wait(associations->setAssociatedExtensions(
            QSet<QString>(associableExtensions().begin(), associableExtensions().end())));
        validate(entryPath());
        // Ten is the number of associable extensions, so adding one means changing this number. An
        // extension whose types were only partly written would also lower the count.
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()).size(), 10);
        test::wait(associations->setAssociatedExtensions({QStringLiteral("m3u8")}));
        // A single extension can stand for two types. The exact comparison also shows that the
        // types of the full set written just before are gone.
        QCOMPARE(entryValue(readText(entryPath()), QStringLiteral("MimeType")),
                 QStringLiteral("application/vnd.apple.mpegurl;audio/x-mpegurl;"));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>{QStringLiteral("m3u8")});
    }

    void applyingNoneRemovesTheEntry()
    {
        auto associations = service(QStringLiteral("/opt/tarn/tarn-player"));
        test::wait(associations->setAssociatedExtensions({QStringLiteral("webm")}));
        // Shows that there is something to remove; the checks after the removal would otherwise
        // hold without it.
        QVERIFY(QFile::exists(entryPath()));

        test::wait(associations->setAssociatedExtensions({}));
        QVERIFY(!QFile::exists(entryPath()));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>());
        // The cache has to be refreshed on removal too, or it would go on naming an entry whose
        // file is gone.
        const QString cache = readText(dataHome() + QStringLiteral("/applications/mimeinfo.cache"));
        QVERIFY2(!cache.contains(entryName), qPrintable(cache));
        // Again with nothing there: still no error.
        test::wait(associations->setAssociatedExtensions({}));
    }

    void readsOnlyCompleteTypesOfTheMainGroup()
    {
        // No service has written anything in this test yet, so the folder for the handmade entry
        // has to be created.
        QVERIFY(QDir().mkpath(dataHome() + QStringLiteral("/applications")));
        QFile f(entryPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Traced through the reader: VIDEO/WEBM counts as webm despite case and the blanks around
        // "=", audio/x-mpegurl alone is half of m3u8, video/mpeg gives no extension, the empty
        // item is skipped, and video/x-flv counts without a closing semicolon. The action group's
        // video/mp4 would add mp4 if groups were ignored.
        f.write("[Desktop Entry]\nType=Application\nName=Tarn Player\nExec=tarn %f\n"
                "MimeType = VIDEO/WEBM;audio/x-mpegurl;video/mpeg;;video/x-flv\n"
                "[Desktop Action other]\nMimeType=video/mp4;\n");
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
        // Two layers of escaping meet here. Quoting an argument puts a backslash before a quote,
        // dollar, backtick or backslash; writing it as a string value then doubles each backslash.
        // So a quote ends up with two backslashes before it, and one backslash becomes four.
        QTest::newRow("quote, dollar, backtick, backslash")
            << "/home/u/a\"b$c`d\\e/tarn"
            << "\"/home/u/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/tarn\" %f";
        // A single percent sign would start a field code such as %f, so it is doubled. It is no
        // reason for quotes by itself.
        QTest::newRow("percent") << "/home/u/100%/tarn"
                                 << "/home/u/100%%/tarn %f";
        // Both rules at once: the blank forces the quotes, and the percent sign is doubled inside
        // them as well.
        QTest::newRow("percent quoted") << "/home/u/100% x/tarn"
                                        << "\"/home/u/100%% x/tarn\" %f";
        // These characters are reserved outside quotes, so the argument has to be quoted, but
        // inside double quotes they need no backslash.
        QTest::newRow("apostrophe and semicolon") << "/home/u/it's;x/tarn"
                                                  << "\"/home/u/it's;x/tarn\" %f";
        QTest::newRow("non-ascii") << "/home/u/视频/tarn"
                                   << "/home/u/视频/tarn %f";
    }

    void execQuoting()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        // The program does not have to exist, since only the text of the entry is examined here.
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
        // The script prints one argument per line into a side file and then renames it. A rename
        // makes the record appear in one step, so the wait below cannot catch it half written. All
        // four uses of %1 receive the record's path.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                         .arg(record)
                         .toUtf8());
        // Linux refuses to execute a file that is still open for writing, so it has to be closed
        // before the launch.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        auto associations = service(program);
        test::wait(associations->setAssociatedExtensions({QStringLiteral("mkv")}));
        validate(entryPath());

        // If the path went through a shell or were split at blanks, the record would hold several
        // lines or lose the "$1".
        const QString media = m_dir->filePath(QStringLiteral("my clip 'one' $1.mkv"));
        QFile(media).open(QIODevice::WriteOnly);
        // The entry is named by its full path, so gio does not have to find it and the plain
        // runTool() is enough.
        const auto [code, output] =
            runTool(requiredTool(QStringLiteral("gio")), {QStringLiteral("launch"), entryPath(), media});
        QVERIFY2(code == 0, qPrintable(output));
        // gio starts the program and returns at once; wait for its record.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
        // A single line equal to the path shows that the program got exactly one argument and that
        // it arrived unchanged.
        QCOMPARE(readText(record), media + QLatin1Char('\n'));
    }

    void refreshFailuresAreIgnored_data()
    {
        QTest::addColumn<QString>("refresh");
        // The null string is still wrapped in a filled optional, so the service is told that there
        // is no tool. A nullopt would let it pick the real one.
        QTest::newRow("absent") << QString();
        QTest::newRow("cannot start") << QStringLiteral("/nonexistent/update-desktop-database");
        QTest::newRow("fails") << QStringLiteral("/bin/false");
    }

    void refreshFailuresAreIgnored()
    {
        QFETCH(QString, refresh);
        auto associations = service(QStringLiteral("/opt/tarn/tarn-player"), refresh);
        // A failing refresh would surface as an exception from wait(). Both the writing and the
        // removal are tried, as each touches the cache.
        test::wait(associations->setAssociatedExtensions({QStringLiteral("avi")}));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>{QStringLiteral("avi")});
        test::wait(associations->setAssociatedExtensions({}));
        QVERIFY(!QFile::exists(entryPath()));
    }

    void unwritableFolderFailsWithThePath()
    {
        // A file where the applications folder should be.
        QVERIFY(QDir().mkpath(dataHome()));
        // A plain file in the way blocks the folder for root too, whereas root could still write
        // into a folder marked read-only.
        QFile blocker(dataHome() + QStringLiteral("/applications"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto associations = service(QStringLiteral("/opt/tarn/tarn-player"));
        // Stays empty when nothing is thrown, so the comparison below also catches a write that
        // wrongly succeeds.
        QString text;
        try {
            test::wait(associations->setAssociatedExtensions({QStringLiteral("mp4")}));
        } catch (const StateException &e) {
            text = e.text();
        }
        // The message names the entry that could not be written, not the applications path that is
        // in the way.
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
        // Only the marker leaves the variable out. The "empty" row does insert it, with an empty
        // value, and has to end at the same fallback below HOME.
        if (xdgDataHome != QLatin1String("<unset>"))
            variables.insert(QStringLiteral("XDG_DATA_HOME"), xdgDataHome);
        QCOMPARE(XdgFileAssociationService::dataHomeFrom(environmentWith(variables)), expected);
    }

    // With another player installed and no mimeapps.list anywhere, the desktop keeps opening the
    // types with that player, and offers this one beside it. Asked through xdg-mime, and worked out
    // from the folders alone where xdg-mime is missing; also when an entry written before this rule
    // already made the player the desktop's answer.
    void neverTakesTheDefault_data()
    {
        QTest::addColumn<QString>("defaultQuery"); // "xdg-mime": the one on the search path
        QTest::addColumn<bool>("registeredBefore");
        QTest::newRow("xdg-mime") << "xdg-mime" << false;
        QTest::newRow("folders alone") << "" << false;
        QTest::newRow("xdg-mime fails") << "/bin/false" << false;
        QTest::newRow("xdg-mime cannot start") << "/nonexistent/xdg-mime" << false;
        QTest::newRow("registered before") << "xdg-mime" << true;
    }

    void neverTakesTheDefault()
    {
        QFETCH(QString, defaultQuery);
        QFETCH(bool, registeredBefore);
        installOtherPlayer(QStringLiteral("other-player.desktop"),
                           QStringLiteral("video/mp4;video/x-matroska;"));
        // The starting point: without this answer, finding the other player again after the
        // registration would prove nothing.
        QCOMPARE(desktopDefault(QStringLiteral("video/mp4")), QStringLiteral("other-player.desktop"));
        if (registeredBefore) {
            // As the player used to register: the entry and its cache, nothing else.
            QVERIFY(QDir().mkpath(dataHome() + QStringLiteral("/applications")));
            QFile old(entryPath());
            QVERIFY(old.open(QIODevice::WriteOnly));
            // The service's own text function writes the old entry, and the service itself is
            // bypassed so that no default is written down with it.
            old.write(xdgDesktopEntryText(QStringLiteral("/bin/true"), {QStringLiteral("mp4")}).toUtf8());
            old.close();
            runTool(requiredTool(QStringLiteral("update-desktop-database")), {dataHome() + "/applications"});
            // The user's data folder is searched before the system ones, so a cached entry there
            // wins as long as no mimeapps.list says otherwise. This confirms that the situation to
            // be repaired really exists.
            QCOMPARE(desktopDefault(QStringLiteral("video/mp4")), entryName);
        }

        // Only the word "xdg-mime" becomes nullopt, which leaves the service to find the tool. The
        // empty string of "folders alone" is passed on as it is and stands for a desktop without
        // the tool.
        auto associations =
            service(QStringLiteral("/bin/true"), std::nullopt,
                    defaultQuery == QLatin1String("xdg-mime") ? std::nullopt : std::optional(defaultQuery));
        test::wait(associations->setAssociatedExtensions({QStringLiteral("mp4"), QStringLiteral("mkv")}));

        QCOMPARE(desktopDefault(QStringLiteral("video/mp4")), QStringLiteral("other-player.desktop"));
        QCOMPARE(desktopDefault(QStringLiteral("video/x-matroska")), QStringLiteral("other-player.desktop"));
        // gio names the default at the end of its first line and lists the registered players
        // below, indented by a tab. The check needs both: the other player as default, and this
        // one among the choices.
        const auto [code, gio] =
            desktopTool(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("video/mp4")});
        QVERIFY2(code == 0 && gio.contains(QStringLiteral("\t") + entryName) &&
                     gio.section(u'\n', 0, 0).endsWith(QStringLiteral("other-player.desktop")),
                 qPrintable(gio));
        // The default is kept by naming the other player for each of the two types. Without these
        // lines the entry in the user's data folder would win.
        QCOMPARE(readText(folders().userMimeappsList()),
                 QStringLiteral("[Default Applications]\nvideo/mp4=other-player.desktop;\n"
                                "video/x-matroska=other-player.desktop;\n"));
        // Applying again changes nothing more.
        test::wait(associations->setAssociatedExtensions({QStringLiteral("mp4"), QStringLiteral("mkv")}));
        // A second run that failed to recognise its own earlier line would add another one for the
        // same type.
        QCOMPARE(readText(folders().userMimeappsList()).count(QStringLiteral("video/mp4=")), 1);
    }

    // The user's own mimeapps.list: an explicit default stays as it is, every other line too, and
    // a type that nothing else opens gets no default written.
    void keepsTheUsersOwnChoices()
    {
        // Two players for video/mp4 but just one for video/x-matroska: the first type already has
        // a choice in the list, the second still needs its default written.
        installOtherPlayer(QStringLiteral("other-player.desktop"),
                           QStringLiteral("video/mp4;video/x-matroska;"));
        installOtherPlayer(QStringLiteral("chosen.desktop"), QStringLiteral("video/mp4;"));
        // The default group stands in the middle on purpose: a line appended to the end of the
        // file would land among the removed associations. The comment and the blank lines show
        // whether the file is edited in place or rebuilt.
        const QString before = QStringLiteral("# mine\n[Added Associations]\nvideo/mp4=chosen.desktop;\n\n"
                                              "[Default Applications]\nvideo/mp4=chosen.desktop;\n\n"
                                              "[Removed Associations]\ntext/plain=x.desktop;\n");
        QVERIFY(QDir().mkpath(folders().configHome));
        QFile list(folders().userMimeappsList());
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(before.toUtf8());
        list.close();

        test::wait(service(QStringLiteral("/bin/true"))
                       ->setAssociatedExtensions(
                           {QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("webm")}));
        // The expected text is the old one with a single line inserted at the end of the default
        // group. The pattern reaches as far as "[Removed" because the same video/mp4 line also
        // stands under the added associations and must not match.
        QCOMPARE(
            readText(folders().userMimeappsList()),
            QString(before).replace(QStringLiteral("video/mp4=chosen.desktop;\n\n[Removed"),
                                    QStringLiteral("video/mp4=chosen.desktop;\n"
                                                   "video/x-matroska=other-player.desktop;\n\n[Removed")));
        QCOMPARE(desktopDefault(QStringLiteral("video/mp4")), QStringLiteral("chosen.desktop"));
        QCOMPARE(desktopDefault(QStringLiteral("video/x-matroska")), QStringLiteral("other-player.desktop"));
        // webm: only the player opens it, so it is the desktop's answer without being written down.
        QCOMPARE(desktopDefault(QStringLiteral("video/webm")), entryName);
    }

    // The default cannot be written down: the entry is not written either, so the player never
    // becomes the default by accident.
    void unwritableMimeappsListStopsBeforeTheEntry()
    {
        installOtherPlayer(QStringLiteral("other-player.desktop"), QStringLiteral("video/mp4;"));
        QVERIFY(QDir().mkpath(folders().configHome + QStringLiteral("/mimeapps.list"))); // a folder there
        QString text;
        try {
            test::wait(
                service(QStringLiteral("/bin/true"))->setAssociatedExtensions({QStringLiteral("mp4")}));
        } catch (const StateException &e) {
            text = e.text();
        }
        // Only the beginning is compared, which is enough to tell this error from the one for the
        // entry file.
        QVERIFY2(text.startsWith(QStringLiteral("Bad state: 默认应用")), qPrintable(text));
        QVERIFY(!QFile::exists(entryPath()));
        QCOMPARE(desktopDefault(QStringLiteral("video/mp4")), QStringLiteral("other-player.desktop"));
    }

    void systemServiceWritesToXdgDataHome()
    {
        // This test goes through the real environment instead of a lookup made from a map, so the
        // variables have to be set before the service is created.
        qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
        // Applying can write mimeapps.list, so the config folder is redirected as well; otherwise
        // the list of the person running the test could be changed.
        qputenv("XDG_CONFIG_HOME", folders().configHome.toLocal8Bit());
        // An inherited launcher path would take the place of the program path passed below.
        qunsetenv("TARN_PLAYER_LAUNCHER_PATH");
        auto associations =
            createFileAssociationService(processEnvironmentVariable, QStringLiteral("/opt/tarn/tarn-player"));
        test::wait(associations->setAssociatedExtensions({QStringLiteral("ts")}));
        QCOMPARE(entryValue(readText(entryPath()), QStringLiteral("MimeType")),
                 QStringLiteral("video/mp2t;"));
        QCOMPARE(test::wait(associations->loadAssociatedExtensions()), QSet<QString>{QStringLiteral("ts")});
    }
};

QTEST_GUILESS_MAIN(XdgAssociationsTest)
#include "tst_file_associations_xdg.moc"
