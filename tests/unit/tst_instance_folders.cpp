// Private working folders: per-user and owner-only, one per running player, and the clean-up after
// players that died. A player killed with SIGKILL is played by this test program itself, started
// again in "host" mode: it makes its instance folder, starts a helper through ProcessRunner (or
// begins a download's partial file) and waits to be killed.

#include "core/instance_folders.h"
#include "core/partial_download_file.h"
#include "core/process_runner.h"
#include "offline_tools_support.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace tarn;

namespace {

constexpr const char *hostVariable = "TARN_TEST_INSTANCE_HOST";
// With it, the host begins a partial download file in this folder instead of starting a helper.
constexpr const char *partialVariable = "TARN_TEST_INSTANCE_PARTIAL";

void printLine(const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QCoro::Task<void> hostHelper(ProcessRunner *runner, ProcessRunner::LineCallback onLine)
{
    // The helper tells its pid, then works for a minute.
    const QStringList arguments{QStringLiteral("-c"), QStringLiteral("echo $$; exec sleep 60")};
    co_await runner->run(QStringLiteral("sh"), arguments, QString(), onLine);
}

// Host mode: print the instance folder and the helper's pid, then wait to be killed.
int runHost(const QString &userFolder)
{
    InstanceFolder folder(userFolder);
    printLine(folder.path());
    if (qEnvironmentVariableIsSet(partialVariable)) {
        PartialDownloadFile partial(QDir(qEnvironmentVariable(partialVariable)).filePath("Video.mp4"),
                                    folder.path());
        partial.write(QByteArray(4096, 'x'));
        printLine(partial.partPath());
        return QCoreApplication::exec();
    }
    ProcessRunner runner;
    auto task = hostHelper(&runner, printLine);
    return QCoreApplication::exec();
}

// Starts this program in host mode for `userFolder` and gives its two lines of output.
QStringList startHost(QProcess &host, const QString &userFolder, const QString &partialFolder = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(hostVariable), userFolder);
    if (!partialFolder.isEmpty())
        environment.insert(QString::fromLatin1(partialVariable), partialFolder);
    host.setProcessEnvironment(environment);
    host.start(QCoreApplication::applicationFilePath(), {});
    QByteArray output;
    while (output.count('\n') < 2 && host.waitForReadyRead(20000))
        output += host.readAll();
    return QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
}

void makeOld(const QString &path)
{
    const qint64 twoDaysAgo = QDateTime::currentDateTime().addDays(-2).toSecsSinceEpoch();
    const struct utimbuf times
    {
        twoDaysAgo, twoDaysAgo
    };
    ::utime(QFile::encodeName(path).constData(), &times);
}

mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode;
}

} // namespace

class TstInstanceFolders : public QObject
{
    Q_OBJECT

private slots:
    void userFolderIsPrivate()
    {
        QTemporaryDir root;
        const QString folder = privateUserFolder(root.path());
        QCOMPARE(folder, root.filePath(QStringLiteral("tarn-player-%1").arg(::geteuid())));
        QCOMPARE(modeOf(folder) & 0777, mode_t(0700));
        // A folder of ours that others could enter is closed again.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        QCOMPARE(privateUserFolder(root.path()), folder);
        QCOMPARE(modeOf(folder) & 0777, mode_t(0700));
    }

    // Another user got there first: by a link to their own folder, or by a folder they own.
    void plantedNameIsNotUsed_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("link") << true;
        QTest::newRow("folder of another user") << false;
    }
    void plantedNameIsNotUsed()
    {
        QFETCH(bool, link);
        if (!link && ::geteuid() != 0)
            QSKIP("making a folder owned by another user needs root");
        QTemporaryDir root;
        QTemporaryDir theirs;
        const QString name = root.filePath(QStringLiteral("tarn-player-%1").arg(::geteuid()));
        if (link) {
            QVERIFY(QFile::link(theirs.path(), name));
        } else {
            QVERIFY(QDir().mkdir(name));
            QVERIFY(::chown(QFile::encodeName(name).constData(), 65534, 65534) == 0);
        }
        const QString folder = privateUserFolder(root.path());
        QVERIFY(!folder.isEmpty());
        QVERIFY(folder.startsWith(name + QLatin1Char('-')));
        QCOMPARE(modeOf(folder) & 0777, mode_t(0700));
        InstanceFolder instance(folder);
        QVERIFY(instance.isValid());
        QVERIFY(QDir(theirs.path()).isEmpty());
    }

    void folderGoesWithItsOwner()
    {
        QTemporaryDir user;
        QString path;
        {
            InstanceFolder folder(user.path());
            QVERIFY(folder.isValid());
            path = folder.path();
            QVERIFY(QFileInfo(path).fileName().startsWith("instance-"));
            QCOMPARE(modeOf(path) & 0777, mode_t(0700));
            QFile file(QDir(path).filePath("work.bin"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(!QFileInfo::exists(path));
    }

    // kill -9 of a player: its helper dies with it, and the next start removes its folder but
    // not the folder of a player that still runs.
    void killedPlayerLeavesNothingBehind()
    {
        QTemporaryDir user;
        InstanceFolder running(user.path());
        QVERIFY(running.isValid());

        QProcess host;
        const QStringList lines = startHost(host, user.path());
        QCOMPARE(lines.size(), 2);
        const QString killedFolder = lines[0];
        const qint64 helper = lines[1].toLongLong();
        QVERIFY(QFileInfo(killedFolder).isDir());
        QVERIFY(test::processAlive(helper));

        ::kill(pid_t(host.processId()), SIGKILL);
        QVERIFY(host.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!test::processAlive(helper), 2000);

        QCOMPARE(removeStaleInstanceFolders(user.path()), 1);
        QVERIFY(!QFileInfo::exists(killedFolder));
        QVERIFY(QFileInfo(running.path()).isDir());
        QCOMPARE(removeStaleInstanceFolders(user.path()), 0);
    }

    // kill -9 during a direct download: the next start removes the partial file it recorded, and
    // leaves alone the partial file of a player that still runs.
    void killedDownloadLeavesNoPartialFile()
    {
        QTemporaryDir user;
        QTemporaryDir saved;
        InstanceFolder running(user.path());
        PartialDownloadFile live(QDir(saved.path()).filePath("Live.mp4"), running.path());

        QProcess host;
        const QStringList lines = startHost(host, user.path(), saved.path());
        QCOMPARE(lines.size(), 2);
        const QString killedPart = lines[1];
        QCOMPARE(killedPart, QDir(saved.path()).filePath("Video.mp4.part"));
        QVERIFY(QFileInfo(killedPart).isFile());
        ::kill(pid_t(host.processId()), SIGKILL);
        QVERIFY(host.waitForFinished(10000));
        QVERIFY(QFileInfo(killedPart).isFile());

        QCOMPARE(removeStaleInstanceFolders(user.path()), 1);
        QVERIFY(!QFileInfo::exists(killedPart));
        QVERIFY(!QFileInfo::exists(lines[0]));
        QVERIFY(QFileInfo(live.partPath()).isFile());
        QVERIFY(QFileInfo(live.recordPath()).isFile());
    }

    // With the user's folder name planted, every start works in the same fallback folder, and the
    // fallback folders of players that no longer run are removed.
    void plantedNameUsesOneFallbackFolder()
    {
        QTemporaryDir root;
        QTemporaryDir theirs;
        const QString name = root.filePath(QStringLiteral("tarn-player-%1").arg(::geteuid()));
        QVERIFY(QFile::link(theirs.path(), name));
        const QString used = privateUserFolder(root.path());
        QVERIFY(used.startsWith(name + QLatin1Char('-')));
        QCOMPARE(privateUserFolder(root.path()), used);
        QCOMPARE(QDir(root.path()).entryList({"tarn-player-*-*"}, QDir::Dirs).size(), 1);

        // Two older fallback folders: one whose player died, one whose player still runs.
        const QString dead = name + QStringLiteral("-dead00");
        const QString alive = name + QStringLiteral("-alive0");
        for (const QString &folder : {dead, alive}) {
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        }
        QString diedInstance;
        {
            InstanceFolder died(dead);
            diedInstance = died.path();
            died.release();
        }
        makeOld(diedInstance); // unlocked and old: its player is gone
        InstanceFolder stillRunning(alive);
        QVERIFY(stillRunning.isValid());
        makeOld(dead);
        makeOld(alive);

        QCOMPARE(removeStaleFallbackFolders(root.path(), used), 1);
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(QFileInfo(stillRunning.path()).isDir());
        QVERIFY(QFileInfo(used).isDir());
        QVERIFY(QDir(theirs.path()).isEmpty());
    }

    void oldUpdateFoldersAreRemoved()
    {
        QTemporaryDir user;
        for (const char *name : {"update-old", "update-new", "unrelated"})
            QVERIFY(QDir(user.path()).mkdir(QString::fromLatin1(name)));
        const qint64 twoDaysAgo = QDateTime::currentDateTime().addDays(-2).toSecsSinceEpoch();
        const struct utimbuf times
        {
            twoDaysAgo, twoDaysAgo
        };
        QVERIFY(::utime(QFile::encodeName(user.filePath("update-old")).constData(), &times) == 0);
        QCOMPARE(removeStaleInstanceFolders(user.path()), 1);
        QCOMPARE(QDir(user.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({"unrelated", "update-new"}));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(hostVariable))
        return runHost(qEnvironmentVariable(hostVariable));
    TstInstanceFolders test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance_folders.moc"
