// The real platform's file dialogs on an X server without a window manager: when a dialog ends,
// the player's window has the keyboard again.
#include "platform/qt_platform.h"
#include "platform/qt_window_facility.h"

#include <QApplication>
#include <QCoroTask>
#include <QFileDialog>
#include <QTimer>
#include <QWindow>
#include <QtTest>

using namespace tarn;

class QtPlatformDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void keysComeBackWhenADialogEnds_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void keysComeBackWhenADialogEnds()
    {
        QFETCH(bool, folder);
        QWindow window;
        window.resize(400, 300);
        window.show();
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QtWindowFacility facility(&window);
        QtPlatform platform;
        platform.setWindow(&facility);

        // Cancels the dialog once it has the keyboard, as a user pressing Esc would.
        bool windowLostKeys = false;
        QTimer canceller;
        canceller.setInterval(20);
        connect(&canceller, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isActiveWindow())
                return;
            windowLostKeys = !window.isActive();
            dialog->reject();
        });
        canceller.start();
        const std::optional<QString> picked =
            folder
                ? QCoro::waitFor(platform.pickFolder(QStringLiteral("选择文件夹")))
                : QCoro::waitFor(platform.pickFile(QStringLiteral("打开"), QStringLiteral("视频文件 (*.mp4)"),
                                                   {QStringLiteral("mp4")}));
        canceller.stop();
        QVERIFY(!picked);
        QVERIFY(windowLostKeys); // the dialog really had the keyboard
        QTRY_VERIFY(window.isActive());
    }
};

QTEST_MAIN(QtPlatformDialogsTest)
#include "tst_qt_platform_dialogs.moc"
