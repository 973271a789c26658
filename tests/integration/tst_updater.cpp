// The updater program on real zip archives: installing, refusing unsafe or broken archives with the
// old installation left intact, and waiting for the player's process.

#include "core/update_service.h"
#include "small_disk.h"
#include "update_test_support.h"
#include "update_zip.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace tarn;
using namespace tarn::test;

namespace {

// The build must define TARN_BIN_DIR as a string literal, because it is joined with the file name
// at compile time.
const QString updaterProgram = QStringLiteral(TARN_BIN_DIR "/tarn-player-updater");

// The outcome of one finished run. The default of -1 differs from the 0 and 1 that the tests
// expect, so a run that hangs or crashes cannot pass for a success or a refusal.
struct RunResult
{
    int exitCode = -1;
    QString errorOutput;
};

// Every file, folder and link under `root` with its content or target.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // The map is ordered by name, so two equal trees compare equal whatever order the folder is
    // read in. Permission bits are not part of an entry.
    QMap<QString, QByteArray> entries;
    // Hidden and System bring in dot files and dangling links, so such leftovers show up in a
    // comparison too. Links to folders are listed but not followed, so a link cannot lead the walk
    // out of `root` or round in circles.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = QDir(root).relativeFilePath(info.filePath());
        // The link test has to come first: isDir() and reading a file both follow links, so a link
        // to a folder would otherwise be recorded as a plain folder.
        if (info.isSymLink())
            entries[name] = "-> " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            entries[name] = "<dir>";
        else
            entries[name] = readFile(info.filePath());
    }
    return entries;
}

QStringList listing(const QString &folder)
{
    // Lists one level, without descending. The callers compare it with a single expected name, so
    // a staging or backup folder left beside the installation makes them fail.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The id of a process that has ended.
qint64 endedProcessId()
{
    // The id is read while QProcess still holds it, since it is reset to 0 once the process has
    // finished. Waiting for the end also reaps the child, so no zombie keeps the id in use.
    QProcess process;
    process.start(QStringLiteral("true"), {});
    process.waitForStarted();
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

} // namespace

// Each test gets a fresh old installation (1.1) from init(), writes a 2.0 package outside it, runs
// the real updater program and then looks at the disk. Which player was started is read from the
// marker file that the player scripts write, so the tests need no connection to the started
// process.
class UpdaterTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_parent;  // holds only the installation folder
    std::unique_ptr<QTemporaryDir> m_outside; // archives, markers and would-be escape targets
    QString m_install;
    // Taken at the end of init(); the reference for every check that an update changed nothing.
    QMap<QString, QByteArray> m_before;

    // Absent until a player script runs, because init() makes a new outside folder for each test.
    // It lies outside the installation so that a started player does not alter the snapshot.
    QString marker() const { return m_outside->filePath(QStringLiteral("started.txt")); }

    // A player stand-in that records its version, working folder and arguments when started.
    QByteArray playerScript(const QByteArray &version) const
    {
        // The version and the marker path are fixed when the script is built, while the folder and
        // arguments are read when it runs. Started without arguments, 2.0 writes "2.0 <folder> "
        // with a trailing space and a newline. The redirection empties the file first, so it holds
        // the latest start, and the newline tells a reader that the line is complete.
        return "#!/bin/sh\nprintf '%s %s %s\\n' '" + version + "' \"$(pwd)\" \"$*\" > '" + marker().toUtf8() +
               "'\n";
    }

    QString archivePath() const { return m_outside->filePath(QStringLiteral("TarnPlayer-update-2.0.zip")); }

    RunResult runUpdater(const QStringList &arguments)
    {
        // The limit of 60 s is well above the 20 s that standardArguments() lets the updater wait.
        // On a timeout the default result is returned, and the destructor of `process` kills the
        // updater.
        QProcess process;
        process.start(updaterProgram, arguments);
        if (!process.waitForFinished(60000))
            return {};
        // exitCode() means nothing after a crash, so a crash is reported as -1 and stays distinct
        // from the exit code 1 of a refusal.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Flags and values alternate, and tests rely on the layout: waitTimesOut() overwrites the last
    // element, which must stay the value of --wait-seconds, and refusesPackageLargerThanTheDisk()
    // replaces the element after --install-dir.
    QStringList standardArguments(qint64 pid, const QString &executable = QStringLiteral("tarn-player"))
    {
        return {QStringLiteral("--pid"),          QString::number(pid),
                QStringLiteral("--archive"),      archivePath(),
                QStringLiteral("--install-dir"),  m_install,
                QStringLiteral("--executable"),   executable,
                QStringLiteral("--wait-seconds"), QStringLiteral("20")};
    }

    // For runs that end without starting any player, such as bad arguments or a wait that times
    // out. A failing check leaves this helper but not the calling test, which runs on although it
    // is already recorded as failed.
    void verifyUntouched()
    {
        QCOMPARE(snapshot(m_install), m_before);
        QCOMPARE(listing(m_parent->path()), QStringList{QStringLiteral("TarnPlayer")});
        QVERIFY(!QFileInfo::exists(marker()));
    }

    // A refused update leaves the installation as it was and starts the installed player again,
    // which is told why.
    void verifyRestartedAfterRefusal(const QString &reason = {})
    {
        QCOMPARE(snapshot(m_install), m_before);
        QCOMPARE(listing(m_parent->path()), QStringList{QStringLiteral("TarnPlayer")});
        // The player may start after the updater has exited, so its marker is polled for. The
        // shell creates the file before printf writes to it, hence the second wait for the closing
        // newline.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(marker()).endsWith('\n'), 20000);
        const QString started = QString::fromUtf8(readFile(marker()));
        // The script prints its working folder, so this also checks that the old player was
        // started from the installation folder. The path is made canonical because the temporary
        // folder may itself be reached through a link.
        QVERIFY2(started.startsWith("1.1 " + QDir(m_install).canonicalPath() + " --update-failed="),
                 qPrintable(started));
        // With the default empty reason this holds for any text, so callers that pass none check
        // just that some failure was reported.
        QVERIFY2(started.contains(reason), qPrintable(started));
    }

    // The package differs from the old installation on purpose: it has libtarn.so.2 instead of
    // libtarn.so.1 and no notes folder, so replacing can be told from merging. A non-empty prefix
    // must end with a slash, as in "TarnPlayer-2.0/", because it is put straight before each name.
    QList<ZipEntry> newVersion(const QByteArray &prefix = {})
    {
        return {zipFile(prefix + "tarn-player", playerScript("2.0"), 0755), zipFolder(prefix + "lib"),
                zipFile(prefix + "lib/libtarn.so.2", "new library"), zipFile(prefix + "说明.txt", "新版本")};
    }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the test functions, so a missing program gives one
    // clear message instead of a failure in each test.
    void initTestCase() { QVERIFY2(QFileInfo(updaterProgram).isExecutable(), qPrintable(updaterProgram)); }

    // Runs before every test and every data row. Assigning new QTemporaryDir objects deletes the
    // folders of the previous row.
    void init()
    {
        m_parent = std::make_unique<QTemporaryDir>();
        m_outside = std::make_unique<QTemporaryDir>();
        m_install = m_parent->filePath(QStringLiteral("TarnPlayer"));
        QVERIFY(QDir().mkpath(m_install + QStringLiteral("/lib")));
        QVERIFY(QDir().mkpath(m_install + QStringLiteral("/notes")));
        QVERIFY(writeFile(m_install + QStringLiteral("/tarn-player"), playerScript("1.1")));
        // After a refusal the updater has to start this old script again, so it must be
        // executable.
        QVERIFY(QFile::setPermissions(m_install + QStringLiteral("/tarn-player"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(writeFile(m_install + QStringLiteral("/lib/libtarn.so.1"), "old library"));
        QVERIFY(writeFile(m_install + QStringLiteral("/notes/mine.txt"), "the user's own file"));
        // Has to come after all files are in place, or the untouched checks would report the
        // missing ones as changes.
        m_before = snapshot(m_install);
    }

    // All rows must give the same installed files apart from the link: a wrapping folder is
    // dropped, not installed. The link row needs an empty prefix because the test writes the
    // link's name without one.
    void installsAndStarts_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<bool>("withLink");
        QTest::newRow("files at the top") << QByteArray() << false;
        QTest::newRow("wrapped in one folder") << QByteArray("TarnPlayer-2.0/") << false;
        QTest::newRow("with a link inside") << QByteArray() << true;
    }
    void installsAndStarts()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(bool, withLink);
        QList<ZipEntry> entries = newVersion(prefix);
        if (withLink)
            entries.append(zipLink("lib/libtarn.so", "libtarn.so.2"));
        QVERIFY(writeZip(archivePath(), entries));

        // The process has already ended, so the updater has nothing to wait for.
        const RunResult result = runUpdater(standardArguments(endedProcessId()));
        QVERIFY2(result.exitCode == 0, qPrintable(result.errorOutput));

        // The installation is the package's content and nothing else: the old library and the
        // folder the new version lacks are gone.
        QMap<QString, QByteArray> expected{{QStringLiteral("tarn-player"), playerScript("2.0")},
                                           {QStringLiteral("lib"), "<dir>"},
                                           {QStringLiteral("lib/libtarn.so.2"), "new library"},
                                           {QStringLiteral("说明.txt"), "新版本"}};
        // symLinkTarget() returns an absolute path, so the stored target "libtarn.so.2" appears in
        // the snapshot with the installation's lib folder in front.
        if (withLink)
            expected.insert(QStringLiteral("lib/libtarn.so"),
                            "-> " + QDir(m_install).canonicalPath().toUtf8() + "/lib/libtarn.so.2");
        QCOMPARE(snapshot(m_install), expected);
        if (withLink)
            QCOMPARE(readFile(m_install + QStringLiteral("/lib/libtarn.so")), QByteArray("new library"));
        // No staging or backup folder is left beside the installation, and the package is used up.
        QCOMPARE(listing(m_parent->path()), QStringList{QStringLiteral("TarnPlayer")});
        // Contrast with a refusal, after which the package is still there.
        QVERIFY(!QFileInfo::exists(archivePath()));

        // The new executable was started from the installation folder.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker()), 20000);
        // Retried because the file can exist before its line is written. Trimming removes the
        // newline and the space left by the empty argument list, so a player started with
        // arguments would fail here.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(marker()).trimmed(),
                                  "2.0 " + QDir(m_install).canonicalPath().toUtf8(), 20000);
    }

    void refusesAndKeepsInstallation_data()
    {
        // Rows are built before init() makes the folders: "@OUTSIDE@" stands for the outside folder.
        QTest::addColumn<bool>("withPlayer"); // the new version's files come first
        // It is put before the names from newVersion() alone, so the entries of a row have to
        // spell out the same folder themselves.
        QTest::addColumn<QByteArray>("root"); // the folder wrapping the new version, if any
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<QByteArray>("raw"); // when there are no entries: the archive's bytes

        // With the player's files present the archive would be installable, so the extra entry is
        // what must cause the refusal. The same holds for the other rows that set withPlayer.
        QTest::newRow("parent entry")
            << true << QByteArray() << QList{zipFile("../evil", "x")} << QByteArray();
        // From the top, "lib" goes one down and the two ".." go two up, so the path ends beside
        // the installation although it starts with a valid folder.
        QTest::newRow("parent inside a path")
            << true << QByteArray() << QList{zipFile("lib/../../evil", "x")} << QByteArray();
        // On Unix a backslash is an ordinary character in a file name, yet the name must be
        // refused here too.
        QTest::newRow("backslash parent")
            << true << QByteArray() << QList{zipFile("..\\evil", "x")} << QByteArray();
        QTest::newRow("absolute path")
            << true << QByteArray() << QList{zipFile("@OUTSIDE@/evil", "x")} << QByteArray();
        QTest::newRow("drive path") << true << QByteArray() << QList{zipFile("C:/evil", "x")} << QByteArray();
        // Targets count from the folder of the link: from lib, the first ".." reaches the top and
        // the second leaves it.
        QTest::newRow("link leading out")
            << true << QByteArray() << QList{zipLink("lib/up", "../../evil")} << QByteArray();
        QTest::newRow("absolute link")
            << true << QByteArray() << QList{zipLink("etc", "/etc")} << QByteArray();
        // Each name stays inside on its own; on disk the second resolves through the first.
        QTest::newRow("chain of links leading out")
            << true << QByteArray() << QList{zipLink("d/x", ".."), zipLink("a", "d/x/..")} << QByteArray();
        // Inside the folder that holds the package, but out of the one that becomes the installation.
        QTest::newRow("link from the wrapping folder to its parent")
            << true << QByteArray("TarnPlayer/") << QList{zipLink("TarnPlayer/up", "..")} << QByteArray();
        // d/x points to TarnPlayer itself. Read as text, "d/x/.." is just d, but on disk it is the
        // parent of TarnPlayer, so names cannot be judged without following the earlier link.
        QTest::newRow("chain of links out of the wrapping folder")
            << true << QByteArray("TarnPlayer/")
            << QList{zipLink("TarnPlayer/d/x", ".."), zipLink("TarnPlayer/a", "d/x/..")} << QByteArray();
        // The target leaves the wrapping folder and comes back by its name. That name is lost on
        // installation, where the folder is called TarnPlayer, so the link would then lead
        // outside.
        QTest::newRow("link chain back in through the parent")
            << true << QByteArray("TarnPlayer-2.0/")
            << QList{zipLink("TarnPlayer-2.0/self", "../TarnPlayer-2.0")} << QByteArray();
        // p leads to q and q back to p, so code that follows links needs an end condition; without
        // one the updater would hang and the result would be -1, not 1.
        QTest::newRow("link loop") << true << QByteArray() << QList{zipLink("p", "q"), zipLink("q", "p")}
                                   << QByteArray();
        // "here" stays inside the folder, so the link alone does no harm. The row demands that an
        // entry whose path runs through a link is refused regardless of where it would land.
        QTest::newRow("write through a link")
            << true << QByteArray() << QList{zipLink("here", "."), zipFile("here/x", "x")} << QByteArray();
        QTest::newRow("no executable")
            << false << QByteArray() << QList{zipFile("readme.txt", "x")} << QByteArray();
        // The expected name exists, so a check for mere existence would accept this archive.
        QTest::newRow("executable is a folder")
            << false << QByteArray() << QList{zipFolder("tarn-player"), zipFile("a", "x")} << QByteArray();
        QTest::newRow("not a zip") << false << QByteArray() << QList<ZipEntry>()
                                   << QByteArray("this is not an archive at all");
    }
    void refusesAndKeepsInstallation()
    {
        QFETCH(bool, withPlayer);
        QFETCH(QByteArray, root);
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(QByteArray, raw);
        // Only entry names are replaced, not link targets, so a row cannot use the placeholder in
        // a target.
        for (ZipEntry &entry : entries)
            entry.name.replace("@OUTSIDE@", m_outside->path().toUtf8());
        // The valid files come first, so the refusal has to leave no trace even if some entries
        // were already unpacked when the bad one is met.
        if (withPlayer)
            entries = newVersion(root) + entries;
        if (entries.isEmpty())
            QVERIFY(writeFile(archivePath(), raw));
        else
            QVERIFY(writeZip(archivePath(), entries));

        const RunResult result = runUpdater(standardArguments(endedProcessId()));
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.errorOutput.startsWith(QStringLiteral("tarn-player-updater: error: ")),
                 qPrintable(result.errorOutput));
        verifyRestartedAfterRefusal();
        // The absolute path would land in the outside folder, and "../evil" from a folder beside
        // or at the installation would land in its parent, so both places are checked.
        QVERIFY(!QFileInfo::exists(m_outside->filePath(QStringLiteral("evil"))));
        QVERIFY(!QFileInfo::exists(m_parent->filePath(QStringLiteral("evil"))));
        // A refused package stays on disk; checksThePackageAgain() depends on this when it runs
        // the updater a second time on the same archive.
        QVERIFY(QFileInfo::exists(archivePath()));
    }

    // A package that unpacks to more than the installation's disk holds is refused before anything is
    // written, however small it is packed.
    void refusesPackageLargerThanTheDisk()
    {
        SmallDisk disk(m_outside->filePath(QStringLiteral("disk")), QStringLiteral("24m"));
        if (!disk.isMounted())
            QSKIP("mounting a small tmpfs needs root");
        // The installation must lie on the small disk itself, so this test builds its own and
        // cannot use the helpers that compare m_install.
        const QString install = disk.path() + QStringLiteral("/TarnPlayer");
        QVERIFY(QDir().mkpath(install));
        QVERIFY(writeFile(install + QStringLiteral("/tarn-player"), playerScript("1.1")));
        QVERIFY(QFile::setPermissions(install + QStringLiteral("/tarn-player"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QMap<QString, QByteArray> before = snapshot(install);
        // 40 << 20 is 40 MiB of zeros against a 24 MiB disk. Zeros compress to very little, so the
        // size of the archive gives no hint of what it unpacks to.
        QVERIFY(writeZip(archivePath(), newVersion() << zipFile("lib/big.dat", QByteArray(40 << 20, '\0'))));
        // Guards the premise of the test: the packed file must be under 1 MiB.
        QVERIFY(QFileInfo(archivePath()).size() < 1 << 20);

        QStringList arguments = standardArguments(endedProcessId());
        arguments[arguments.indexOf(QStringLiteral("--install-dir")) + 1] = install;
        const RunResult result = runUpdater(arguments);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.errorOutput.contains(QStringLiteral("磁盘空间不足")), qPrintable(result.errorOutput));
        QCOMPARE(snapshot(install), before);
        QCOMPARE(listing(disk.path()), QStringList{QStringLiteral("TarnPlayer")});
        // The marker is on the ordinary disk, so the restarted player can write it however full
        // the small one is.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(marker()).endsWith('\n'), 20000);
        QVERIFY2(readFile(marker()).contains("1.1 " + install.toUtf8() + " --update-failed=磁盘空间不足"),
                 readFile(marker()).constData());
    }

    void refusesDamagedArchives_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("flipped byte in stored data") << "checksum";
        QTest::newRow("flipped byte in compressed data") << "inflate";
    }
    void refusesDamagedArchives()
    {
        QFETCH(QString, damage);
        // Half repeated text, half random bytes, so that the compressed entry is large too.
        QByteArray payload = QByteArray("payload ").repeated(2000);
        // Random bytes hardly compress, so of the 32000 bytes at least about 16000 remain in the
        // archive. The offset of 2000 used below relies on that.
        for (int i = 0; i < 16000; ++i)
            payload.append(char(QRandomGenerator::global()->bounded(256)));
        QList<ZipEntry> entries = newVersion();
        entries.append(zipFile("lib/big.dat", payload));
        // The last argument is set for the checksum case, where the payload must appear in the
        // archive as it is for the search below to find it.
        QVERIFY(writeZip(archivePath(), entries, damage == QLatin1String("checksum")));
        QByteArray bytes = readFile(archivePath());
        if (damage == QLatin1String("truncated")) {
            // A zip keeps its central directory at the end, so cutting off the second half removes
            // it.
            bytes.truncate(bytes.size() / 2);
        } else if (damage == QLatin1String("checksum")) {
            // The payload starts with "payload " repeated, eight bytes a time. Offset 100 is 12
            // repeats and 4 bytes, the letter "o", so writing "X" is a real change. The length
            // stays the same, which leaves the checksum to reveal it.
            const qsizetype at = bytes.indexOf(payload.left(64));
            QVERIFY(at > 0);
            bytes[at + 100] = 'X';
        } else {
            // The first match is the name in the entry's local header, directly before its data;
            // the central directory repeats the name later.
            const qsizetype at = bytes.indexOf("lib/big.dat");
            QVERIFY(at > 0);
            // XOR with a non-zero value changes the byte whatever it was, so the damage cannot
            // vanish by chance.
            bytes[at + 2000] = char(bytes[at + 2000] ^ 0x5a); // inside the compressed data after the header
        }
        QVERIFY(writeFile(archivePath(), bytes));

        const RunResult result = runUpdater(standardArguments(endedProcessId()));
        QCOMPARE(result.exitCode, 1);
        QVERIFY(!result.errorOutput.isEmpty());
        verifyRestartedAfterRefusal();
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // Rows are built before init() has made the folders, so ARCHIVE and INSTALL are filled in
        // by the test itself.
        const QString archive = QStringLiteral("ARCHIVE");
        QTest::newRow("no pid") << QStringList{QStringLiteral("--archive"),     archive,
                                               QStringLiteral("--install-dir"), QStringLiteral("INSTALL"),
                                               QStringLiteral("--executable"),  QStringLiteral("tarn-player")}
                                << "missing --pid";
        // "12a" starts with digits, so a parser that stops at the first bad character would take
        // it for 12.
        QTest::newRow("pid not a number")
            << QStringList{QStringLiteral("--pid"),         QStringLiteral("12a"),
                           QStringLiteral("--archive"),     archive,
                           QStringLiteral("--install-dir"), QStringLiteral("INSTALL"),
                           QStringLiteral("--executable"),  QStringLiteral("tarn-player")}
            << "invalid value for --pid";
        QTest::newRow("executable outside")
            << QStringList{QStringLiteral("--pid"),         QStringLiteral("1"),
                           QStringLiteral("--archive"),     archive,
                           QStringLiteral("--install-dir"), QStringLiteral("INSTALL"),
                           QStringLiteral("--executable"),  QStringLiteral("../tarn-player")}
            << "--executable must be a file name";
        // The required archive, folder and executable are missing as well, but the message must
        // still name the unknown argument.
        QTest::newRow("unknown argument") << QStringList{QStringLiteral("--pid"), QStringLiteral("1"),
                                                         QStringLiteral("--force"), QStringLiteral("yes")}
                                          << "unknown argument";
        QTest::newRow("missing archive")
            << QStringList{QStringLiteral("--pid"),         QStringLiteral("1"),
                           QStringLiteral("--archive"),     QStringLiteral("/nonexistent/update.zip"),
                           QStringLiteral("--install-dir"), QStringLiteral("INSTALL"),
                           QStringLiteral("--executable"),  QStringLiteral("tarn-player")}
            << "does not exist";
    }
    void badArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // A valid package is present, so the arguments are the one reason to fail.
        QVERIFY(writeZip(archivePath(), newVersion()));
        arguments.replaceInStrings(QStringLiteral("ARCHIVE"), archivePath());
        arguments.replaceInStrings(QStringLiteral("INSTALL"), m_install);
        const RunResult result = runUpdater(arguments);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.errorOutput.contains(message), qPrintable(result.errorOutput));
        // Unlike a refused package, bad arguments must not start the installed player.
        verifyUntouched();
    }

    void waitTimesOut()
    {
        QVERIFY(writeZip(archivePath(), newVersion()));
        QProcess player;
        // Stands for a player that keeps running: it outlasts the 1 s wait by far.
        player.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(player.waitForStarted());
        QStringList arguments = standardArguments(player.processId());
        arguments.last() = QStringLiteral("1");
        const RunResult result = runUpdater(arguments);
        player.kill();
        player.waitForFinished();
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.errorOutput.contains(QStringLiteral("did not end within 1 s")),
                 qPrintable(result.errorOutput));
        // No player may be started here, since the old one was still running when the updater gave
        // up.
        verifyUntouched();
    }

    // The package is checked again right before use: bytes changed after the player checked them
    // are refused; the right digest installs.
    void checksThePackageAgain()
    {
        QVERIFY(writeZip(archivePath(), newVersion()));
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(readFile(archivePath()), QCryptographicHash::Sha256).toHex());
        QStringList arguments = standardArguments(endedProcessId());
        // The operator appends to `arguments` itself, so the second run below also carries
        // --sha256 and its value is the last element. The wrong digest has the proper 64 digits,
        // so it cannot be refused for its length.
        const RunResult refused = runUpdater(arguments << QStringLiteral("--sha256") << QString(64, u'0'));
        QCOMPARE(refused.exitCode, 1);
        verifyRestartedAfterRefusal(QStringLiteral("更新包 SHA256 校验失败"));
        QVERIFY(QFile::remove(marker()));

        // toHex() gives lower case, so this also checks that the case of the digest does not
        // matter.
        arguments.last() = digest.toUpper();
        const RunResult installed = runUpdater(arguments);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.errorOutput));
        QCOMPARE(readFile(m_install + QStringLiteral("/tarn-player")), playerScript("2.0"));
    }

    void waitsForThePlayerToEnd()
    {
        QVERIFY(writeZip(archivePath(), newVersion()));
        QProcess player;
        player.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(player.waitForStarted());
        QProcess updater;
        // Started directly because runUpdater() blocks until the updater ends, and this test has
        // to act while it waits.
        updater.start(updaterProgram, standardArguments(player.processId()));
        QVERIFY(updater.waitForStarted());
        // While the player runs nothing is touched. (An updater that does not wait would most likely
        // have finished within this pause.)
        QTest::qWait(800);
        QCOMPARE(updater.state(), QProcess::Running);
        QCOMPARE(snapshot(m_install), m_before);

        player.kill();
        // Reaps the killed process. Until then it would remain as a zombie whose id still exists,
        // and the updater could take it for a running player.
        QVERIFY(player.waitForFinished());
        QVERIFY(updater.waitForFinished(30000));
        QVERIFY2(updater.exitCode() == 0, updater.readAllStandardError().constData());
        QCOMPARE(readFile(m_install + QStringLiteral("/tarn-player")), playerScript("2.0"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker()), 20000);
    }

    // The whole hand-over: the service copies the installed updater into the temporary folder and starts
    // it; once the "player" process ends the copy installs the package and starts the new player.
    void handOverFromService()
    {
        const QString installedUpdater = m_install + u'/' + UpdateService::updaterFileName();
        // The service copies the updater from the installation, so it is added here. From now on
        // the installation no longer matches m_before.
        QVERIFY(QFile::copy(updaterProgram, installedUpdater));
        // A real package brings its own updater: nothing of the old installation is kept.
        QVERIFY(writeZip(archivePath(), newVersion() << zipFile(UpdateService::updaterFileName().toUtf8(),
                                                                readFile(updaterProgram), 0755)));
        QTemporaryDir temp;

        QProcess player;
        player.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(player.waitForStarted());
        QNetworkAccessManager network;
        // The service gets the id of the sleep process instead of the test's own, so the "player"
        // can end while the test goes on to check the result.
        UpdateService service(QUrl(QStringLiteral("https://updates.example.test/latest.json")), &network,
                              temp.path(), m_install, player.processId(),
                              [](const QString &) { return std::optional<QString>(); });
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(readFile(archivePath()), QCryptographicHash::Sha256).toHex());
        // The call has to return while the player still runs, as the player is killed further
        // down: it completes once the updater is started, not once the package is installed.
        const auto outcome = QCoro::waitFor(capture(service.installUpdate(archivePath(), digest)));
        QCOMPARE(outcome.errorText(), QString());
        QCOMPARE(QDir(temp.path()).entryList({QStringLiteral("tarn-player-updater-*")}).size(), 1);

        player.kill();
        QVERIFY(player.waitForFinished());
        // The updater was started by the service, so the test has no QProcess to wait on and polls
        // for the marker.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker()), 30000);
        // The new player starts after the files are in place, so once its version is seen the
        // checks on the installation need no polling.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(marker()).left(4), QByteArray("2.0 "), 20000);
        QCOMPARE(readFile(m_install + QStringLiteral("/lib/libtarn.so.2")), QByteArray("new library"));
        QVERIFY(QFileInfo(installedUpdater).isExecutable()); // the package's own
        QVERIFY(!QFileInfo::exists(m_install + QStringLiteral("/lib/libtarn.so.1")));
        // Polled, because the package may be deleted after the player is started.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(archivePath()), 20000);
    }
};

// Gives the tests a QCoreApplication and so an event loop, without needing a display. The moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(UpdaterTest)
#include "tst_updater.moc"
