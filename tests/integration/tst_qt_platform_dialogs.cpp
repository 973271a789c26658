// The real platform's file dialogs (tarn-file-chooser, a process of its own) on an X server without
// a window manager, driven with xdotool as a user would: each dialog carries its title and starts
// where it is told, the chosen path comes back, a cancelled dialog gives nothing, the window takes
// no input while the dialog is over it and has the keyboard again when the dialog ends, nothing is
// written to the user's configuration, and a chooser that cannot run is reported. (test::wait, not
// QCoro::waitFor: the latter never returns from a task that throws.)
#include "common/errors.h"
#include "core/instance_folders.h"
#include "file_associations_support.h"
#include "platform/qt_platform.h"
#include "platform/qt_window_facility.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

using namespace tarn;

namespace {

// A window that counts the presses it is given.
class CountingWindow : public QWindow
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// xdotool's answer, or nothing when it failed (no such window yet).
QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The window of the file chooser's dialog once it is shown and has the keyboard; empty before.
QString focusedChooser()
{
    const QString dialog = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--classname"), QStringLiteral("tarn-file-chooser")})
                               .split(u'\n')
                               .first();
    return !dialog.isEmpty() && xdotool({QStringLiteral("getwindowfocus")}) == dialog ? dialog : QString();
}

// Every file below `folder`, relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    return files;
}

void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class QtPlatformDialogsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config; // the user's configuration folder for the dialogs
    std::unique_ptr<CountingWindow> m_window;
    std::unique_ptr<QtWindowFacility> m_facility;
    std::unique_ptr<QtPlatform> m_platform;

    void showWindow()
    {
        m_window = std::make_unique<CountingWindow>();
        m_window->resize(400, 300);
        m_window->show();
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_facility = std::make_unique<QtWindowFacility>(m_window.get());
    }

    // The window has the keyboard again and input reaches it.
    void verifyWindowHasInputBack()
    {
        QTRY_VERIFY(m_window->isActive());
        const int before = m_window->presses;
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(200, 150));
        QCOMPARE(m_window->presses, before + 1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // The chooser inherits it: Qt's dialog would keep its history in QtProject.conf there.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    void cleanup()
    {
        m_platform.reset();
        m_facility.reset();
        m_window.reset();
    }

    void dialogAnswers_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("choose");
        QTest::newRow("video chosen") << QStringLiteral("打开视频") << false << true;
        QTest::newRow("video cancelled") << QStringLiteral("打开视频") << false << false;
        QTest::newRow("subtitle chosen") << QStringLiteral("选择字幕文件") << false << true;
        QTest::newRow("folder chosen") << QStringLiteral("选择下载保存目录") << true << true;
        QTest::newRow("folder cancelled") << QStringLiteral("选择下载保存目录") << true << false;
    }

    void dialogAnswers()
    {
        QFETCH(QString, title);
        QFETCH(bool, folder);
        QFETCH(bool, choose);
        showWindow();
        m_platform = std::make_unique<QtPlatform>();
        m_platform->setWindow(m_facility.get());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString clip = dir.filePath(QStringLiteral("a clip.mp4"));
        touch(clip);
        const QString wanted = folder ? dir.path() : clip;

        // Once the dialog has the keyboard (the window lost it), a click on the window must do
        // nothing; then the dialog gets a path typed and Enter, or Esc.
        QString dialogByTitle;
        bool windowLostKeys = false;
        int pressesWhileOpen = -1;
        QTimer user;
        user.setInterval(100);
        connect(&user, &QTimer::timeout, this, [&] {
            if (focusedChooser().isEmpty())
                return;
            user.stop();
            dialogByTitle = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)});
            for (int i = 0; i < 100 && m_window->isActive(); ++i)
                QTest::qWait(20); // until the window hears that it lost the keyboard
            windowLostKeys = !m_window->isActive();
            QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(200, 150));
            pressesWhileOpen = m_window->presses;
            if (choose) {
                xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
                xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), wanted});
                xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            } else {
                xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            }
        });
        user.start();
        const std::optional<QString> picked =
            folder
                ? test::wait(m_platform->pickFolder(title))
                : test::wait(m_platform->pickFile(title, QStringLiteral("Files (*.mp4,*.mkv)"),
                                                  {QStringLiteral("mp4"), QStringLiteral("mkv")}, QString()));
        user.stop();
        QVERIFY(!dialogByTitle.isEmpty()); // found by its own title, not Qt's "Open"
        QVERIFY(windowLostKeys);           // the dialog really had the keyboard
        QCOMPARE(pressesWhileOpen, 0);
        if (choose)
            QCOMPARE(picked, std::optional<QString>(wanted));
        else
            QVERIFY(!picked);
        verifyWindowHasInputBack();
        // Nothing of the dialog stays behind: not in the user's configuration, not in our folder.
        QCOMPARE(filesBelow(m_config.path()), QStringList());
        QCOMPARE(QDir(processWorkFolder()).entryList({QStringLiteral("file-chooser-*")}, QDir::AllEntries),
                 QStringList());
    }

    // Told where to start, the dialog lists that folder: a bare file name picks the file there.
    void startsInTheGivenFolder()
    {
        showWindow();
        m_platform = std::make_unique<QtPlatform>();
        m_platform->setWindow(m_facility.get());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString clip = dir.filePath(QStringLiteral("b clip.mkv"));
        touch(clip);

        QTimer user;
        user.setInterval(100);
        connect(&user, &QTimer::timeout, this, [&] {
            if (focusedChooser().isEmpty())
                return;
            user.stop();
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"),
                     QStringLiteral("b clip.mkv")});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        });
        user.start();
        const std::optional<QString> picked =
            test::wait(m_platform->pickFile(QStringLiteral("打开视频"), QStringLiteral("Files (*.mkv)"),
                                            {QStringLiteral("mkv")}, dir.path()));
        user.stop();
        QCOMPARE(picked, std::optional<QString>(clip));
    }

    // A chooser that cannot show its dialog fails the pick at once with the reason, and the
    // window gets its keyboard back.
    void failingChooserIsReported_data()
    {
        QTest::addColumn<QString>("script"); // empty: no program at all
        QTest::addColumn<QString>("reason");
        QTest::newRow("exits 23") << QStringLiteral("echo 'qt.qpa.xcb: a warning' >&2; exit 23")
                                  << QStringLiteral("文件选择器异常退出（退出码 23）");
        QTest::newRow("says why")
            << QStringLiteral(
                   "echo 'tarn-file-chooser: no folder for the history' >&2; echo noise >&2; exit 2")
            << QStringLiteral("文件选择器异常退出（退出码 2）：no folder for the history");
        QTest::newRow("crashes") << QStringLiteral("kill -SEGV $$") << QStringLiteral("文件选择器意外终止");
        QTest::newRow("cannot start") << QString() << QStringLiteral("文件选择器无法启动");
    }

    void failingChooserIsReported()
    {
        QFETCH(QString, script);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("tarn-file-chooser"));
        if (!script.isEmpty()) {
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + script.toUtf8() + "\n");
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        showWindow();
        m_platform = std::make_unique<QtPlatform>(program, nullptr);
        m_platform->setWindow(m_facility.get());

        QString failure;
        try {
            test::wait(m_platform->pickFile(QStringLiteral("打开视频"), QStringLiteral("Files (*.mp4)"),
                                            {QStringLiteral("mp4")}, QString()));
        } catch (const TarnException &e) {
            failure = e.text();
        }
        QVERIFY2(script.isEmpty() ? failure.startsWith(reason) : failure == reason, qPrintable(failure));
        verifyWindowHasInputBack();
        // The next pick runs again rather than finding the last one still under way.
        QVERIFY_THROWS_EXCEPTION(TarnException, test::wait(m_platform->pickFolder(QStringLiteral("x"))));
    }

    // A chooser that dies with its dialog open cannot hand the keyboard back itself: the player
    // takes it back.
    void chooserKilledWhileOpen()
    {
        showWindow();
        m_platform = std::make_unique<QtPlatform>();
        m_platform->setWindow(m_facility.get());
        bool windowLostKeys = false;
        QTimer user;
        user.setInterval(100);
        connect(&user, &QTimer::timeout, this, [&] {
            const QString dialog = focusedChooser();
            if (dialog.isEmpty())
                return;
            user.stop();
            for (int i = 0; i < 100 && m_window->isActive(); ++i)
                QTest::qWait(20);
            windowLostKeys = !m_window->isActive();
            const QString pid = xdotool({QStringLiteral("getwindowpid"), dialog});
            QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-KILL"), pid});
        });
        user.start();
        QString failure;
        try {
            test::wait(m_platform->pickFolder(QStringLiteral("选择下载保存目录")));
        } catch (const TarnException &e) {
            failure = e.text();
        }
        user.stop();
        QVERIFY(windowLostKeys);
        QCOMPARE(failure, QStringLiteral("文件选择器意外终止"));
        verifyWindowHasInputBack();
    }
};

QTEST_MAIN(QtPlatformDialogsTest)
#include "tst_qt_platform_dialogs.moc"
