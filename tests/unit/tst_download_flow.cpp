// The screen's download flow: folder dialog, the download fields, messages and cancel, driven
// through the screen state against a real HTTP server on 127.0.0.1.
#include "core/download_service.h"
#include "fake_clock.h"
#include "fake_engine.h"
#include "fake_platform.h"
#include "loopback_server.h"
#include "screen_settle.h"
#include "screens/downloads_controller.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"
#include "screens/sources_controller.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarn;
using namespace tarn::test;
using namespace std::chrono_literals;

namespace {

// Checks what the screen state reports and what lands on disk when a download is requested. A test
// opens a media entry on a Fixture, wraps downloadCurrentMedia in a task and waits on a shared
// flag until the flow has ended, while the event loop keeps running. From the first open on, the
// Fixture records each change of the download fields and each message, so tests can judge the
// order of events as well as the final state. The server and its random clip are shared and stay
// unchanged; folders, platform and state are new for each Fixture. The constant is the entry a
// platform logs for one folder dialog.
const QString kDialogCall = QStringLiteral("folder 选择下载保存目录");

/// The download fields at one rebuild.
struct Snapshot
{
    // The order of the fields matters, because record() fills them by position.
    bool downloading;
    double progress; // -1: none
    QString status;
    QString title;
};

/// A platform whose folder dialogs stay open until the test answers them, in any order.
class GatedPlatform : public FakePlatform
{
public:
    // The outer optional tells whether the dialog has been answered, the inner one whether a
    // folder was chosen or the dialog cancelled.
    QList<std::optional<std::optional<QString>>> answers; // one slot per dialog shown

    // The title is taken by value, so the coroutine keeps its own copy across the suspensions.
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override
    {
        dialogCalls << QStringLiteral("folder ") + title;
        // Each call remembers its own index, since further dialogs may append slots while this one
        // is suspended. The list is read again by index on every round, as appending can move its
        // elements.
        const qsizetype slot = answers.size();
        answers.append(std::nullopt);
        while (!answers.at(slot))
            co_await QCoro::sleepFor(5ms);
        // Takes off the outer optional and returns the inner one, the answer itself.
        co_return *answers.at(slot);
    }
    // The explicit inner optional marks the slot as answered. The dialog must have been shown
    // already, or there is no slot to write to.
    void answer(qsizetype slot, const QString &folder) { answers[slot] = std::optional<QString>(folder); }
};

// Task and flag are parameters by value and so live in the coroutine's frame, which outlasts the
// call in start(). If the task throws, the flag stays false and the waiting test times out.
QCoro::Task<void> track(QCoro::Task<void> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

/// Starts the flow; the returned flag turns true when it has ended.
std::shared_ptr<bool> start(QCoro::Task<void> task)
{
    auto done = std::make_shared<bool>(false);
    // The returned task is dropped on purpose: a QCoro task starts running at once and goes on
    // without its handle.
    track(std::move(task), done);
    return done;
}

bool finishes(const std::shared_ptr<bool> &done)
{
    // Processes events while it waits, which the flow needs in order to move on. A flow that hangs
    // gives false after 60 seconds instead of blocking the run.
    return QTest::qWaitFor([&] { return *done; }, 60000);
}

QStringList entries(const QString &directory)
{
    // Hidden files are listed as well, so a partial file with a leading dot would be noticed.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which then differs from the expected video.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A template over the platform, so a test can choose between answers queued in advance and dialogs
// that stay open. Clock and platform come before the state, which points to both and is destroyed
// first.
template <typename P> struct Fixture
{
    FakeClock clock;
    P platform;
    QTemporaryDir temp;   // the system's temporary folder
    QTemporaryDir target; // the folder the user picks
    std::unique_ptr<PlayerScreenState> state;
    QList<Snapshot> snapshots;
    QStringList messages;
    // Set by the first record(); a test may open several entries, and a second set of connections
    // would record everything twice.
    bool recording = false;

    Fixture()
    {
        platform.temp = temp.path();
        platform.exeDir = temp.path(); // no bundled tools: only direct downloads here
        state = std::make_unique<PlayerScreenState>([] { return std::make_unique<FakeEngine>(); }, &platform,
                                                    &clock);
        state->initialize(std::nullopt);
    }
    // Also runs after tests that have disposed of the state themselves, so dispose() must accept a
    // second call.
    ~Fixture() { state->dispose(); }

    // The cast holds because the factory passed to the state creates nothing but FakeEngine
    // objects.
    FakeEngine *engine() const { return static_cast<FakeEngine *>(state->engine()); }

    /// Opens `entry` and from then on records every rebuild and message.
    void open(const MediaEntry &entry)
    {
        // Waits for the opening to finish before recording starts, so the first opening leaves no
        // trace in the lists. Later ones are recorded.
        QCoro::waitFor(state->openMedia(entry));
        if (!recording)
            record();
    }
    void record()
    {
        recording = true;
        QObject::connect(state->downloads(), &DownloadsController::changed, state.get(), [this] {
            // All four fields are read at the moment of the signal. If the controller announced a
            // change halfway through, the mixed state would show up as a snapshot of its own.
            snapshots << Snapshot{state->downloads()->property("running").toBool(),
                                  state->downloads()->progressForView(),
                                  state->downloads()->property("status").toString(),
                                  state->downloads()->property("title").toString()};
        });
        QObject::connect(state.get(), &PlayerScreenState::messageChanged, state.get(), [this] {
            // Clearing the message also emits the signal, so empty texts are left out.
            if (!state->message().isEmpty())
                messages << state->message();
        });
    }

    // Idle means that all four fields are back at rest: not running, no progress, no status and no
    // title.
    bool idle() const
    {
        return !state->downloads()->property("running").toBool() &&
               state->downloads()->progressForView() < 0 &&
               state->downloads()->property("status").toString().isEmpty() &&
               state->downloads()->property("title").toString().isEmpty();
    }

    // Takes a status ending in a percent sign as proof that data is arriving. This works only for
    // addresses that announce a length, since others report an amount instead.
    bool receiving() const
    {
        return QTest::qWaitFor(
            [this] { return state->downloads()->property("status").toString().endsWith(QLatin1Char('%')); },
            20000);
    }
};

MediaEntry network(const QString &url, const QString &title = QStringLiteral("Sample Clip"))
{
    return MediaEntry{title, url, MediaKind::network};
}

} // namespace

class DownloadFlowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    std::unique_ptr<LoopbackServer> m_server;
    QByteArray m_video;

    QString url(const QString &path) const { return m_server->url(path); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_server = std::make_unique<LoopbackServer>(m_root.path());
        QVERIFY2(m_server->isRunning(), "the loopback HTTP server did not start");
        // 1536 * 1024 is 1572864 bytes, which divides evenly into 393216 32-bit values, so the
        // fill leaves no rest. The fixed seed gives the same content on every run, and random data
        // reveals missing or swapped blocks that equal bytes would hide.
        m_video.resize(1536 * 1024);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(m_video.data()), m_video.size() / 4);
        QFile file(m_root.filePath(QStringLiteral("clip.mp4")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_video);
    }

    // Local media, or nothing open: no dialog, no field change, no message.
    void onlyNetworkMedia_data()
    {
        QTest::addColumn<bool>("openLocal");
        QTest::newRow("nothing open") << false;
        QTest::newRow("local file") << true;
    }
    void onlyNetworkMedia()
    {
        QFETCH(bool, openLocal);
        Fixture<FakePlatform> f;
        // An answer is queued although no dialog is expected. If one did appear, the flow would go
        // on and leave traces in the checks below.
        f.platform.folderAnswers.enqueue(f.target.path());
        if (openLocal)
            f.open(MediaEntry{QStringLiteral("a"), m_root.filePath(QStringLiteral("clip.mp4")),
                              MediaKind::local});
        else
            f.record();
        // From here on, only what the request itself changes is counted.
        f.snapshots.clear();
        QVERIFY(finishes(start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }))));
        QVERIFY(f.platform.dialogCalls.isEmpty());
        QVERIFY(f.snapshots.isEmpty());
        QVERIFY(f.messages.isEmpty());
        QVERIFY(entries(f.target.path()).isEmpty());
    }

    // A cancelled dialog, or one that gives an empty path, changes nothing.
    void folderDialogCancelled_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        // An empty optional is a cancelled dialog, while the next row is a dialog that was
        // accepted with an empty path. Both must end the same way.
        QTest::newRow("cancelled") << std::optional<QString>();
        QTest::newRow("empty path") << std::optional<QString>(QString());
    }
    void folderDialogCancelled()
    {
        QFETCH(std::optional<QString>, answer);
        Fixture<FakePlatform> f;
        f.platform.folderAnswers.enqueue(answer);
        f.open(network(url(QStringLiteral("/clip.mp4"))));
        QVERIFY(finishes(start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }))));
        // Exactly one dialog proves that the request got that far and ended because of the answer.
        QCOMPARE(f.platform.dialogCalls, QStringList{kDialogCall});
        QVERIFY(f.snapshots.isEmpty());
        QVERIFY(f.messages.isEmpty());
        QVERIFY(f.idle());
    }

    // A folder dialog that cannot be shown says so, and nothing starts.
    void folderDialogThatCannotShow()
    {
        Fixture<FakePlatform> f;
        f.platform.folderDialogFailure = QStringLiteral("文件选择器异常退出（退出码 23）");
        f.open(network(url(QStringLiteral("/clip.mp4"))));
        QVERIFY(finishes(start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }))));
        QCOMPARE(f.platform.dialogCalls, QStringList{kDialogCall});
        // The message is a fixed prefix followed by the platform's own failure text.
        QCOMPARE(f.messages,
                 QStringList{QStringLiteral("无法打开文件选择器：文件选择器异常退出（退出码 23）")});
        QVERIFY(f.snapshots.isEmpty());
        QVERIFY(f.idle());
        QVERIFY(entries(f.target.path()).isEmpty());
    }

    // A whole download: the four fields set together at the start, the service's reports, the
    // completion message with the saved path, the fields reset together at the end.
    void downloadsAndReports_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("hasLength");
        // Without an announced length no fraction can be worked out, so the second row expects an
        // amount of data instead of a percentage.
        QTest::newRow("with length") << QStringLiteral("/clip.mp4") << true;
        QTest::newRow("without length") << QStringLiteral("/nolength/clip.mp4") << false;
    }
    void downloadsAndReports()
    {
        QFETCH(QString, path);
        QFETCH(bool, hasLength);
        Fixture<FakePlatform> f;
        f.platform.folderAnswers.enqueue(f.target.path());
        f.open(network(url(path)));
        // Taken after the opening, which makes engine calls and may change the recent list itself;
        // the comparison at the end then covers the download alone.
        const QStringList engineCalls = f.engine()->calls;
        const QList<MediaEntry> recent = f.state->sources()->recentEntries();

        QVERIFY(finishes(start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }))));

        QCOMPARE(f.platform.dialogCalls, QStringList{kDialogCall});
        // Two snapshots for the start, at least one report and the final reset make four. With
        // fewer, the indexing below would not fit.
        QVERIFY(f.snapshots.size() >= 4);
        const Snapshot first = f.snapshots.first();
        QVERIFY(first.downloading);
        QCOMPARE(first.progress, -1.0);
        QCOMPARE(first.status, QStringLiteral("准备下载..."));
        QCOMPARE(first.title, QStringLiteral("Sample Clip"));
        QCOMPARE(f.snapshots.at(1).status, QStringLiteral("正在连接..."));
        QCOMPARE(f.snapshots.at(1).progress, -1.0);

        // Drops the two opening snapshots and the closing one: of six snapshots, 6 - 3 = 3 remain,
        // those at index 2 to 4.
        const QList<Snapshot> reports = f.snapshots.mid(2, f.snapshots.size() - 3);
        // One to three digits, a point and exactly one decimal, such as 42.5%.
        const QRegularExpression percent(QStringLiteral("^\\d{1,3}\\.\\d%$"));
        for (const Snapshot &s : reports) {
            QVERIFY(s.downloading);
            QCOMPARE(s.title, QStringLiteral("Sample Clip"));
            // The completion report has progress 1.0 in both rows, even where no fraction was
            // known before.
            if (s.status == QStringLiteral("下载完成")) {
                QCOMPARE(s.progress, 1.0);
            } else if (hasLength) {
                QVERIFY2(percent.match(s.status).hasMatch(), qPrintable(s.status));
                QVERIFY(s.progress >= 0.0 && s.progress <= 1.0);
            } else {
                QVERIFY2(s.status.startsWith(QStringLiteral("已下载 ")), qPrintable(s.status));
                QCOMPARE(s.progress, -1.0); // endless progress, the text still moves
            }
        }
        // One report of received data and the completion are the least that a whole download must
        // give.
        QVERIFY(reports.size() >= 2);
        QCOMPARE(reports.last().status, QStringLiteral("下载完成"));

        const Snapshot last = f.snapshots.last();
        QVERIFY(!last.downloading);
        QCOMPARE(last.progress, -1.0);
        QVERIFY(last.status.isEmpty() && last.title.isEmpty());
        QVERIFY(f.idle());

        const QStringList saved = entries(f.target.path());
        // Hidden entries are counted too, so a single entry also means that no partial file was
        // left beside the result.
        QCOMPARE(saved.size(), 1);
        // The message shows the path with the platform's separators, so the expected text is built
        // the same way.
        const QString savedPath = QDir::toNativeSeparators(f.target.filePath(saved.first()));
        QCOMPARE(f.messages, QStringList{QStringLiteral("下载完成：") + savedPath});
        QVERIFY(readAll(savedPath) == m_video);

        // Playback is left alone and the file is not added to the recent list.
        QCOMPARE(f.engine()->calls, engineCalls);
        QCOMPARE(f.state->playback()->currentSource(), url(path));
        QCOMPARE(f.state->sources()->recentEntries().size(), recent.size());
    }

    // Failures show the prefix and the error's text, and return the screen to idle.
    void failures_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("404") << QStringLiteral("/status/404/clip.mp4")
                             << QStringLiteral("^下载失败：下载请求失败：HTTP 404$");
        // The rest of this text comes from the network layer and may differ between systems, so
        // the pattern asks only that there is some.
        QTest::newRow("refused") << QStringLiteral("refused")
                                 << QStringLiteral("^下载失败：网络请求失败：.+");
    }
    void failures()
    {
        QFETCH(QString, address);
        QFETCH(QString, message);
        QString source = url(address);
        if (address == QLatin1String("refused")) {
            // Listening picks a free port, and leaving the block closes it again. The address then
            // points to a port where nobody listens, and the connection is refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            source = QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(closed.serverPort());
        }
        Fixture<FakePlatform> f;
        f.platform.folderAnswers.enqueue(f.target.path());
        f.open(network(source));
        QVERIFY(finishes(start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }))));
        QCOMPARE(f.messages.size(), 1);
        QVERIFY2(QRegularExpression(message).match(f.messages.first()).hasMatch(),
                 qPrintable(f.messages.first()));
        QVERIFY(f.idle());
        // At least one snapshot shows that the download had really started before it failed; the
        // last one must be the reset.
        QVERIFY(!f.snapshots.isEmpty() && !f.snapshots.last().downloading);
        QVERIFY(entries(f.target.path()).isEmpty());
    }

    // While a download runs a second request is ignored; the card's cancel ends it with
    // "下载已取消" and leaves nothing in the folder.
    void busyThenCancel()
    {
        Fixture<FakePlatform> f;
        f.platform.folderAnswers.enqueue(f.target.path());
        // The ignored requests open no dialog, so this second answer stays in the queue and serves
        // the download at the end of the test.
        f.platform.folderAnswers.enqueue(f.target.path());
        f.open(network(url(QStringLiteral("/slow/200000/clip.mp4"))));
        const auto done = start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }));
        QVERIFY(f.receiving());

        // The number of snapshots can stay equal only if the ignored requests leave the fields
        // untouched.
        const qsizetype rebuilds = f.snapshots.size();
        f.state->downloads()->downloadCurrentMedia();
        QVERIFY(finishes(start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }))));
        QCOMPARE(f.platform.dialogCalls, QStringList{kDialogCall});
        QCOMPARE(f.snapshots.size(), rebuilds);
        QVERIFY(!*done);

        // Called by name, which works only while cancel is known to the meta-object system, as a
        // call from QML requires. The call fails if that is lost.
        QVERIFY(QMetaObject::invokeMethod(f.state->downloads(), "cancel"));
        QVERIFY(finishes(done));
        QCOMPARE(f.messages, QStringList{QStringLiteral("下载已取消")});
        QVERIFY(f.idle());
        QVERIFY(!f.snapshots.last().downloading);
        QVERIFY(entries(f.target.path()).isEmpty());

        // Cancelling once it is over has no effect; the next download runs normally.
        f.state->downloads()->cancel();
        // Recording is still on, so the old message has to go before the next download is judged
        // by its own.
        f.messages.clear();
        f.open(network(url(QStringLiteral("/clip.mp4"))));
        QVERIFY(finishes(start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }))));
        QCOMPARE(f.messages.size(), 1);
        QVERIFY(f.messages.first().startsWith(QStringLiteral("下载完成：")));
    }

    // Closing the screen during a download stops it: no message, no rebuild, no partial file.
    void disposeDuringDownload()
    {
        Fixture<FakePlatform> f;
        f.platform.folderAnswers.enqueue(f.target.path());
        f.open(network(url(QStringLiteral("/slow/200000/clip.mp4"))));
        const auto done = start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }));
        QVERIFY(f.receiving());
        const qsizetype rebuilds = f.snapshots.size();
        // The state object itself still exists after this, which is why its controller and service
        // can be asked below.
        f.state->dispose();
        // The flow must still come to its end after the dispose and not stay suspended for good.
        QVERIFY(finishes(done));
        QVERIFY(!f.state->downloads()->service()->isRunning());
        // Not even the reset of the fields is announced, unlike after a cancel.
        QCOMPARE(f.snapshots.size(), rebuilds);
        QVERIFY(f.messages.isEmpty());
        QVERIFY(entries(f.target.path()).isEmpty());
    }

    // Two requests whose dialogs are open at once: the first folder chosen starts its download, the
    // other answer is then ignored instead of failing and resetting the running download's fields.
    // The download is of the media that played when the request was made.
    void dialogsOpenAtOnce()
    {
        Fixture<GatedPlatform> f;
        f.open(network(url(QStringLiteral("/slow/200000/clip.mp4")), QStringLiteral("First")));
        const auto first = start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }));
        // Changes the playing media while the first dialog is still open. The first request must
        // keep the entry it was made for.
        QCoro::waitFor(
            f.state->openMedia(network(url(QStringLiteral("/clip.mp4")), QStringLiteral("Second"))));
        const auto second = start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }));
        // Checked without waiting, so both dialogs must have been asked for by the time the
        // requests return. The extra parentheses keep the macro from splitting the list at its
        // comma.
        QCOMPARE(f.platform.dialogCalls, (QStringList{kDialogCall, kDialogCall}));

        f.platform.answer(0, f.target.path());
        QVERIFY(f.receiving());
        // The title is still that of the first entry, although the second one is playing by now.
        QCOMPARE(f.state->downloads()->property("title").toString(), QStringLiteral("First"));
        f.platform.answer(1, f.target.path());
        // The second flow ends by itself while the first download goes on, so its answer was
        // dropped without waiting for that download.
        QVERIFY(finishes(second));
        QVERIFY(f.messages.isEmpty());
        QVERIFY(f.state->downloads()->property("running").toBool());
        QCOMPARE(f.state->downloads()->property("title").toString(), QStringLiteral("First"));

        f.state->downloads()->cancel();
        QVERIFY(finishes(first));
        QCOMPARE(f.messages, QStringList{QStringLiteral("下载已取消")});
        QVERIFY(f.idle());
    }

    // A screen closed while the folder dialog is open starts nothing when it closes.
    void disposedWhileDialogOpen()
    {
        Fixture<GatedPlatform> f;
        f.open(network(url(QStringLiteral("/clip.mp4"))));
        const auto done = start(flowOf([&] { f.state->downloads()->downloadCurrentMedia(); }));
        // The slot must exist before answer(0) writes to it, so this waits until the dialog has
        // been asked for.
        QTRY_COMPARE(f.platform.answers.size(), 1);
        f.state->dispose();
        // Answered after the dispose, because the dialog's coroutine is still polling and the flow
        // could not end without an answer. A valid folder is given, so the dispose alone can keep
        // the download from starting.
        f.platform.answer(0, f.target.path());
        QVERIFY(finishes(done));
        QVERIFY(f.snapshots.isEmpty());
        QVERIFY(f.messages.isEmpty());
        QVERIFY(entries(f.target.path()).isEmpty());
    }
};

// The screen state runs here without its QML, so no GUI application is needed.
QTEST_GUILESS_MAIN(DownloadFlowTest)
#include "tst_download_flow.moc"
