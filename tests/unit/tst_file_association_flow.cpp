// The screen's file association settings with the real desktop-entry back end in a temporary XDG
// data folder: the dialog's data, apply, cancel and a failed write.
#include "fake_clock.h"
#include "fake_engine.h"
#include "fake_platform.h"
#include "screen_settle.h"
#include "screens/file_associations_controller.h"
#include "screens/player_screen_state.h"
#include "update_test_support.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tarn;
using namespace tarn::test;

namespace {

struct Fixture
{
    FakeClock clock;
    FakePlatform platform;
    QTemporaryDir dataHome;
    std::unique_ptr<PlayerScreenState> state;
    QStringList messages;

    Fixture()
    {
        platform.environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
        // Never the user's own configuration, nor the programs installed here.
        platform.environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                                    dataHome.filePath(QStringLiteral("config")));
        platform.environment.insert(QStringLiteral("XDG_DATA_DIRS"),
                                    dataHome.filePath(QStringLiteral("system")));
        state = std::make_unique<PlayerScreenState>([] { return std::make_unique<FakeEngine>(); }, &platform,
                                                    &clock);
        state->initialize(std::nullopt);
        QObject::connect(state.get(), &PlayerScreenState::messageChanged, state.get(), [this] {
            if (!state->message().isEmpty())
                messages << state->message();
        });
    }
    ~Fixture() { state->dispose(); }

    QString applicationsDir() const { return dataHome.filePath(QStringLiteral("applications")); }

    /// Opens the settings, lets `answer` work the dialog and waits for the flow's end. Gives the
    /// selection the dialog opened with, as the chips show it.
    QStringList run(const std::function<void(FileAssociationDialogState *)> &answer)
    {
        auto flow = capture(flowOf([&] { state->fileAssociations()->showSettings(); }));
        if (!QTest::qWaitFor([this] { return state->fileAssociations()->dialog() != nullptr; }, 20000))
            return {QStringLiteral("no dialog")};
        FileAssociationDialogState *dialog = state->fileAssociations()->dialog();
#ifndef Q_OS_WIN
        if (dialog->explanation().contains(QStringLiteral("Windows")))
            return {QStringLiteral("speaks of Windows: ") + dialog->explanation()};
#endif
        QStringList shown;
        const QVariantList chips = dialog->chips();
        QStringList labels;
        for (const QVariant &chip : chips) {
            const QVariantMap map = chip.toMap();
            labels << map.value(QStringLiteral("label")).toString();
            if (map.value(QStringLiteral("selected")).toBool())
                shown << map.value(QStringLiteral("extension")).toString();
        }
        if (labels !=
            QStringList{".mp4", ".mkv", ".webm", ".mov", ".avi", ".m4v", ".ts", ".flv", ".wmv", ".m3u8"})
            return {QStringLiteral("wrong chips: ") + labels.join(u' ')};
        // A second request while the dialog is open is ignored.
        QCoro::waitFor(flowOf([&] { state->fileAssociations()->showSettings(); }));
        answer(dialog);
        const auto outcome = QCoro::waitFor(std::move(flow));
        if (!outcome.errorText().isEmpty())
            return {QStringLiteral("flow threw ") + outcome.errorText()};
        if (state->fileAssociations()->dialog())
            return {QStringLiteral("dialog still set")};
        return shown;
    }
};

} // namespace

class FileAssociationFlowTest : public QObject
{
    Q_OBJECT
private slots:
    void applyAndReopen()
    {
        Fixture f;
        // Never registered: nothing selected; cancelling writes nothing and says nothing.
        QCOMPARE(f.run([](FileAssociationDialogState *d) {
            d->toggle(QStringLiteral("mkv"));
            d->dismiss();
        }),
                 QStringList());
        QVERIFY(f.messages.isEmpty());
        QVERIFY(QDir(f.applicationsDir()).isEmpty());

        QCOMPARE(f.run([](FileAssociationDialogState *d) {
            d->toggle(QStringLiteral("mkv"));
            d->toggle(QStringLiteral("mp4"));
            d->toggle(QStringLiteral("avi"));
            d->toggle(QStringLiteral("avi"));
            d->toggle(QStringLiteral("mpg")); // not offered
            QCOMPARE(d->selected(), (QSet<QString>{"mkv", "mp4"}));
            d->apply();
        }),
                 QStringList());
        QCOMPARE(f.messages, QStringList{QStringLiteral("文件关联设置已更新")});

        // Reopening shows the stored selection; closing it changes nothing.
        QStringList shown = f.run([](FileAssociationDialogState *d) { d->dismiss(); });
        QCOMPARE(shown, (QStringList{"mp4", "mkv"}));
        QCOMPARE(f.messages.size(), 1);

        // Applying nothing removes every association.
        shown = f.run([](FileAssociationDialogState *d) {
            d->toggle(QStringLiteral("mp4"));
            d->toggle(QStringLiteral("mkv"));
            d->apply();
        });
        QCOMPARE(shown, (QStringList{"mp4", "mkv"}));
        QCOMPARE(f.messages.size(), 2);
        QCOMPARE(f.messages.last(), QStringLiteral("文件关联设置已更新"));
        QCOMPARE(f.run([](FileAssociationDialogState *d) { d->dismiss(); }), QStringList());
    }

    void failedWrite()
    {
        Fixture f;
        // The applications folder cannot be created: a file stands in its place.
        QVERIFY(writeFile(f.applicationsDir(), "not a folder"));
        QCOMPARE(f.run([](FileAssociationDialogState *d) {
            d->toggle(QStringLiteral("webm"));
            d->apply();
        }),
                 QStringList());
        QCOMPARE(f.messages.size(), 1);
        QVERIFY2(f.messages.first().startsWith(QStringLiteral("文件关联设置失败：")),
                 qPrintable(f.messages.first()));
        QVERIFY2(f.messages.first().size() > QStringLiteral("文件关联设置失败：").size(),
                 qPrintable(f.messages.first()));
        // The flow is over: the settings open again.
        QCOMPARE(f.run([](FileAssociationDialogState *d) { d->dismiss(); }), QStringList());
    }
};

QTEST_GUILESS_MAIN(FileAssociationFlowTest)
#include "tst_file_association_flow.moc"
