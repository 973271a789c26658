// The shared process runner against small scripts: lines, decoding, exit codes, cancellation,
// the error-line rule and start failures.

#include "core/process_runner.h"
#include "offline_tools_support.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace tarn;
using test::await;
using test::writeScript;

// Runs one-off scripts through ProcessRunner and checks what the awaited outcome, the line
// callbacks or the thrown exception report. Most tests follow one path: write a script into the
// shared temporary folder, start it with run(), await the task, then compare exit code, collected
// lines and error lines. Scripts that would sleep for 60 seconds cover runs that must be ended
// early, by cancelling, by deleting the runner or by a throwing callback. Two tests need no child
// process: they feed ErrorLineKeeper and build ProcessException directly.
class TestProcessRunner : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The folder lives as long as the test object, so files from one test are still there in the
    // next. The test functions therefore use different file names.
    QString script(const QString &name, const QByteArray &body)
    {
        return writeScript(m_dir.path(), name, body);
    }

private slots:
    // A failure here makes Qt Test skip the test functions, which could not write their scripts
    // without the folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void splitsBothStreamsIntoLines()
    {
        // \n, \r\n and a lone \r all end a line; a last line without a break still counts.
        const QString tool = script("lines.sh", "printf 'a\\nb\\r\\nc\\rd'\n"
                                                "printf ' e1 \\n\\n' >&2\n"
                                                "exit 3\n");
        // The doubled backslashes leave the escapes for the script's own printf, so the child
        // really writes a, LF, b, CR LF, c, CR, d. CR LF must count as one break, or an empty line
        // would appear after "b".
        ProcessRunner runner;
        const auto outcome = await(runner.run(tool, {}));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->exitCode, 3);
        QVERIFY(!outcome.value->crashed);
        QCOMPARE(outcome.value->stdoutLines, QStringList({"a", "b", "c", "d"}));
        QCOMPARE(outcome.value->stderrLines, QStringList({" e1 ", ""}));
        // stderrLines keeps the text as written, blanks and empty line included, while errorLines
        // holds trimmed, non-blank text: " e1 " becomes "e1" and "" is left out.
        QCOMPARE(outcome.value->errorLines, QStringList({"e1"}));
        QVERIFY(!runner.isRunning());
    }

    void decodesUtf8WithReplacement()
    {
        // An invalid byte becomes U+FFFD; a character split across two writes is kept whole.
        const QString tool = script("utf8.sh", "printf '\\344\\270\\255\\377\\346\\226\\207\\n'\n"
                                               "printf '\\344'; sleep 0.2; printf '\\270\\255\\n'\n"
                                               "printf '\\344\\270' >&2\n");
        // In octal, 344 270 255 is 中, 346 226 207 is 文, and 377 can never occur in UTF-8. The
        // sleep makes the two parts of the second 中 arrive in separate reads, so decoder state has
        // to survive from one read to the next.
        ProcessRunner runner;
        const auto outcome = await(runner.run(tool, {}));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->stdoutLines,
                 QStringList({QString::fromUtf8("中\xEF\xBF\xBD文"), QStringLiteral("中")}));
        // Stderr ends after two of the three bytes of a character and without a line break. The
        // unfinished rest must still come out as a line at the end of the stream; how many
        // replacement characters it gives is left open.
        QCOMPARE(outcome.value->stderrLines.size(), 1);
        QVERIFY(outcome.value->stderrLines.first().contains(QChar::ReplacementCharacter));
    }

    void callbacksTakeLinesAsTheyArrive()
    {
        const QString tool = script("callbacks.sh", "echo one; echo err >&2; echo two\n");
        ProcessRunner runner;
        QStringList out;
        QStringList err;
        const auto outcome = await(runner.run(
            tool, {}, {}, [&](const QString &l) { out << l; }, [&](const QString &l) { err << l; }));
        QVERIFY(outcome.value);
        QCOMPARE(out, QStringList({"one", "two"}));
        QCOMPARE(err, QStringList({"err"}));
        // Lines given to a callback are not collected a second time; error lines always are.
        QVERIFY(outcome.value->stdoutLines.isEmpty());
        QVERIFY(outcome.value->stderrLines.isEmpty());
        QCOMPARE(outcome.value->errorLines, QStringList({"err"}));
    }

    void readsEverythingOfALargeOutput()
    {
        const QString tool = script("large.sh", "seq 1 200000; seq 1 50000 >&2\n");
        // Stdout alone is over a megabyte, far more than a pipe holds, so the child can only
        // finish if both streams are drained while it runs.
        ProcessRunner runner;
        const auto outcome = await(runner.run(tool, {}));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->stdoutLines.size(), 200000);
        QCOMPARE(outcome.value->stdoutLines.last(), QStringLiteral("200000"));
        QCOMPARE(outcome.value->stderrLines.size(), 50000);
        // Only the newest 30 error lines are kept: of 1 to 50000 these are 49971 to 50000.
        QCOMPARE(outcome.value->errorLines.size(), 30);
        QCOMPARE(outcome.value->errorLines.first(), QStringLiteral("49971"));
    }

    void passesArgumentsWithoutAShellAndSetsTheWorkingFolder()
    {
        const QString tool = script("args.sh", "pwd; for a in \"$@\"; do echo \"[$a]\"; done\n");
        QTemporaryDir work;
        ProcessRunner runner;
        // A shell would expand, split or drop each of these. Arriving unchanged, they show that
        // every list entry becomes exactly one argument, the empty one included.
        const QStringList args{"$(echo hacked)", "a b", "x;y", "*", ""};
        const auto outcome = await(runner.run(tool, args, work.path()));
        QVERIFY(outcome.value);
        // The temporary path may lead through a symbolic link, so the resolved path is what pwd is
        // compared with.
        QCOMPARE(outcome.value->stdoutLines,
                 QStringList(
                     {QDir(work.path()).canonicalPath(), "[$(echo hacked)]", "[a b]", "[x;y]", "[*]", "[]"}));
    }

    void errorLineRule_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("kept");
        QStringList thirty;
        for (int i = 1; i <= 30; ++i)
            thirty << QString::number(i);
        QTest::newRow("blank lines are not kept")
            << QStringList{" a ", "", "  ", "b"} << QStringList{"a", "b"};
        QTest::newRow("31st line drops the oldest")
            << (thirty + QStringList{"31"}) << (thirty.mid(1) + QStringList{"31"});
        // The oldest is dropped before a line is looked at, even when that line is blank.
        QTest::newRow("blank 31st line still drops one") << (thirty + QStringList{"   "}) << thirty.mid(1);
    }
    void errorLineRule()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, kept);
        ErrorLineKeeper keeper;
        for (const QString &line : input)
            keeper.add(line);
        QCOMPARE(keeper.lines(), kept);
        // lastOr gives the newest kept line and falls back to its argument only when nothing is
        // kept.
        QCOMPARE(keeper.lastOr("none"), kept.isEmpty() ? QStringLiteral("none") : kept.last());
        QCOMPARE(ErrorLineKeeper().lastOr("none"), QStringLiteral("none"));
    }

    void crashGivesNonZeroExit()
    {
        const QString tool = script("crash.sh", "echo bye; kill -9 $$\n");
        // The shell kills itself with SIGKILL, so there is no exit status of its own and -1 is
        // reported. A crash is still a normal outcome, not an exception, and the output written
        // before it is kept.
        ProcessRunner runner;
        const auto outcome = await(runner.run(tool, {}));
        QVERIFY(outcome.value);
        QVERIFY(outcome.value->crashed);
        QCOMPARE(outcome.value->exitCode, -1);
        QCOMPARE(outcome.value->stdoutLines, QStringList({"bye"}));
    }

    void cancelKillsTheChild()
    {
        const QString pidFile = QDir(m_dir.path()).filePath("cancel.pid");
        // The pid is written before "ready", so the callback finds the file filled. exec lets
        // sleep take over the shell's process, which makes the recorded pid that of the sleeping
        // program itself.
        const QString tool = script("cancel.sh", "echo $$ > \"$1\"; echo ready; exec sleep 60\n");
        ProcessRunner runner;
        QString pid;
        const auto outcome = await(runner.run(tool, {pidFile}, {}, [&](const QString &line) {
            if (line == QLatin1String("ready")) {
                QFile file(pidFile);
                if (file.open(QIODevice::ReadOnly))
                    pid = QString::fromUtf8(file.readAll()).trimmed();
                runner.cancel();
            }
        }));
        QVERIFY(outcome.failedWith<ProcessCancelledException>());
        QVERIFY(!pid.isEmpty());
        // Checked straight after the await: the child must already be gone when the cancelled run
        // reports back, not some time later.
        QVERIFY(!test::processAlive(pid.toLongLong()));
        QVERIFY(!runner.isRunning());

        // The runner is usable again, and a cancel with nothing running changes nothing.
        runner.cancel();
        const QString ok = script("ok.sh", "echo fine\n");
        const auto again = await(runner.run(ok, {}));
        QVERIFY(again.value);
        QCOMPARE(again.value->stdoutLines, QStringList({"fine"}));
    }

    void oneRunAtATime()
    {
        const QString tool = script("slow.sh", "exec sleep 60\n");
        ProcessRunner runner;
        // Not awaited yet: the run starts with the call itself, so isRunning() holds at once. The
        // second run is refused with a StateException and leaves the first one going, which then
        // ends through cancel().
        auto first = runner.run(tool, {});
        QVERIFY(runner.isRunning());
        const auto second = await(runner.run(tool, {}));
        QVERIFY(second.failedWith<StateException>());
        runner.cancel();
        QVERIFY(await(std::move(first)).failedWith<ProcessCancelledException>());
    }

    // Destroying the runner kills the child and ends the awaiting flow at once as cancelled, also
    // from inside one of the child's line callbacks; no further line reaches the ended flow, and
    // the flow, resumed inside the destructor, cannot start another child.
    void destroyingTheRunnerEndsTheFlow_data()
    {
        QTest::addColumn<bool>("fromCallback");
        QTest::newRow("from outside") << false;
        QTest::newRow("from a line callback") << true;
    }
    void destroyingTheRunnerEndsTheFlow()
    {
        QFETCH(bool, fromCallback);
        const QString pidFile = QDir(m_dir.path()).filePath("destroy.pid");
        // Both rows use the same path. A pid left by the first row would end the wait for the file
        // too early and give the pid of a dead process.
        QFile::remove(pidFile);
        // Both lines leave in a single printf, so "later" can already be waiting in the runner
        // when the callback for "ready" deletes it.
        const QString tool =
            script("destroy.sh", "echo $$ > \"$1\"; printf 'ready\\nlater\\n'; exec sleep 60\n");
        auto *runner = new ProcessRunner;
        QPointer<ProcessRunner> alive(runner);
        QStringList lines;
        bool cancelled = false;
        std::exception_ptr secondRun;
        const ProcessRunner::LineCallback onLine = [&](const QString &line) {
            lines << line;
            if (fromCallback && line == QLatin1String("ready"))
                delete runner;
        };
        const QStringList arguments{pidFile};
        // The coroutine reaches its captures through this lambda object, so the lambda needs a
        // name and must outlive the task.
        const auto flow = [&]() -> QCoro::Task<int> {
            std::exception_ptr ended;
            try {
                co_await runner->run(tool, arguments, {}, onLine);
            } catch (const ProcessCancelledException &) {
                cancelled = true;
                // co_await is not allowed inside a catch block, so the exception is stored here
                // and rethrown after the second attempt, which lets the task itself end as
                // cancelled.
                ended = std::current_exception();
            }
            // What an owner's flow must not do, done here to show that it is refused.
            try {
                co_await runner->run(tool, arguments);
            } catch (...) {
                secondRun = std::current_exception();
            }
            if (ended)
                std::rethrow_exception(ended);
            co_return 0;
        };
        auto task = flow();
        QTRY_VERIFY(QFileInfo(pidFile).size() > 0);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint64 pid = file.readAll().trimmed().toLongLong();
        if (fromCallback) {
            QTRY_VERIFY(!alive);
        } else {
            // Waiting for both lines makes sure the child is alive and idle in sleep, with the
            // flow still suspended, when the runner is deleted.
            QTRY_COMPARE(lines.size(), 2);
            QVERIFY(!task.isReady());
            delete runner;
        }
        QVERIFY(!test::processAlive(pid));
        // No event loop turn lies between the delete above and this check, so the flow must have
        // ended within the destructor.
        QVERIFY(task.isReady());
        QVERIFY(test::await(std::move(task)).failedWith<ProcessCancelledException>());
        QVERIFY(cancelled);
        // Wrapping the stored exception in an Outcome reuses failedWith. The extra parentheses
        // keep the macro from splitting its argument at the comma in the braces.
        QVERIFY((test::Outcome<int>{std::nullopt, secondRun}.failedWith<ProcessCancelledException>()));
        QCOMPARE(lines, fromCallback ? QStringList{"ready"} : QStringList({"ready", "later"}));
        QTest::qWait(50); // nothing queued for the runner comes back
    }

    void callbackFailureEndsTheRun()
    {
        const QString tool = script("callback-fail.sh", "echo first; exec sleep 60\n");
        ProcessRunner runner;
        // The exception thrown in the callback comes out of the awaited run with its type and text
        // intact, without waiting for the 60 seconds of sleep.
        const auto outcome = await(runner.run(
            tool, {}, {}, [](const QString &) { throw StateException(QStringLiteral("callback broke")); }));
        QVERIFY(outcome.failedWith<StateException>());
        QCOMPARE(outcome.errorText(), QStringLiteral("Bad state: callback broke"));
    }

    void startFailure_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("workingDirectory");
        QTest::newRow("missing program") << QDir(m_dir.path()).filePath("no-such-tool") << QString();
        QTest::newRow("not executable") << QDir(m_dir.path()).filePath("plain.txt") << QString();
        QTest::newRow("missing working folder")
            << script("fine.sh", "exit 0\n") << QDir(m_dir.path()).filePath("no-such-folder");
    }
    void startFailure()
    {
        QFETCH(QString, program);
        QFETCH(QString, workingDirectory);
        // Created with default permissions, so the file exists but has no execute bit, as the "not
        // executable" row needs.
        QFile plain(QDir(m_dir.path()).filePath("plain.txt"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        ProcessRunner runner;
        // The argument with a blank shows that the command text joins arguments with single blanks
        // and adds no quotes: "-i" and "in put.mp4" give "-i in put.mp4".
        const auto outcome = await(runner.run(program, {"-i", "in put.mp4"}, workingDirectory));
        QVERIFY(outcome.failedWith<ProcessException>());
        const QString text = outcome.errorText();
        QVERIFY2(text.startsWith("ProcessException: "), qPrintable(text));
        QVERIFY2(text.endsWith("\n  Command: " + program + " -i in put.mp4"), qPrintable(text));
        // Takes the first line and cuts the prefix, leaving the reason for the failure. Its
        // wording is not fixed here, only that there is some.
        const QString message = text.section('\n', 0, 0).mid(QStringLiteral("ProcessException: ").size());
        QVERIFY(!message.trimmed().isEmpty());
        QVERIFY(!runner.isRunning());
    }

    void exceptionTextForm()
    {
        QCOMPARE(ProcessException("FFmpeg 执行失败", "/usr/bin/ffmpeg", {"-y", "-i", "a.mp4"}).text(),
                 QStringLiteral("ProcessException: FFmpeg 执行失败\n  Command: /usr/bin/ffmpeg -y -i a.mp4"));
        // With no arguments the blank after the path stays.
        QCOMPARE(ProcessException("Real-ESRGAN 执行失败", "/opt/up", {}).text(),
                 QStringLiteral("ProcessException: Real-ESRGAN 执行失败\n  Command: /opt/up "));
    }
};

// Provides a QCoreApplication without any GUI, enough for the event loop the awaits depend on. The
// moc include is needed because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_process_runner.moc"
