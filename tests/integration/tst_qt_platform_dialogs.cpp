// The real platform's file dialogs (tarn-file-chooser, a process of its own) on an X server without
// a window manager, driven with xdotool as a user would: the chosen path comes back, a cancelled
// dialog gives nothing, the window takes no input while the dialog is over it, and has the keyboard
// again when the dialog ends.
#include "platform/qt_platform.h"
#include "platform/qt_window_facility.h"

#include <QCoroTask>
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

} // namespace

class QtPlatformDialogsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<CountingWindow> m_window;
    std::unique_ptr<QtWindowFacility> m_facility;
    std::unique_ptr<QtPlatform> m_platform;

private slots:
    void init()
    {
        m_window = std::make_unique<CountingWindow>();
        m_window->resize(400, 300);
        m_window->show();
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_facility = std::make_unique<QtWindowFacility>(m_window.get());
        m_platform = std::make_unique<QtPlatform>();
        m_platform->setWindow(m_facility.get());
    }

    void cleanup()
    {
        m_platform.reset();
        m_facility.reset();
        m_window.reset();
    }

    void dialogAnswers_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("choose");
        QTest::newRow("file chosen") << false << true;
        QTest::newRow("file cancelled") << false << false;
        QTest::newRow("folder chosen") << true << true;
        QTest::newRow("folder cancelled") << true << false;
    }

    void dialogAnswers()
    {
        QFETCH(bool, folder);
        QFETCH(bool, choose);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString clip = dir.filePath(QStringLiteral("a clip.mp4"));
        QFile(clip).open(QIODevice::WriteOnly);
        const QString wanted = folder ? dir.path() : clip;

        // Once the dialog has the keyboard (the window lost it), a click on the window must do
        // nothing; then the dialog gets a path typed and Enter, or Esc.
        bool windowLostKeys = false;
        int pressesWhileOpen = -1;
        QTimer user;
        user.setInterval(100);
        connect(&user, &QTimer::timeout, this, [&] {
            const QString dialog =
                xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--classname"), QStringLiteral("tarn-file-chooser")});
            if (dialog.isEmpty() ||
                xdotool({QStringLiteral("getwindowfocus")}) != dialog.split(u'\n').first())
                return;
            user.stop();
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
            folder ? QCoro::waitFor(m_platform->pickFolder(QStringLiteral("选择下载保存目录")))
                   : QCoro::waitFor(m_platform->pickFile(QStringLiteral("打开视频"),
                                                         QStringLiteral("Files (*.mp4,*.mkv)"),
                                                         {QStringLiteral("mp4"), QStringLiteral("mkv")}));
        user.stop();
        QVERIFY(windowLostKeys); // the dialog really had the keyboard
        QCOMPARE(pressesWhileOpen, 0);
        if (choose)
            QCOMPARE(picked, std::optional<QString>(wanted));
        else
            QVERIFY(!picked);
        QTRY_VERIFY(m_window->isActive());
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(200, 150));
        QCOMPARE(m_window->presses, 1); // input reaches the window again
    }
};

QTEST_MAIN(QtPlatformDialogsTest)
#include "tst_qt_platform_dialogs.moc"
