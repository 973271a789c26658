// Dropping files or a link on the player screen (its real QML on a real X server, fake engine):
// the first dropped source plays, the others go into the recent list behind it.
#include "fake_clock.h"
#include "fake_engine.h"
#include "fake_platform.h"
#include "screen_items.h"
#include "screens/player_screen_state.h"

#include <QMimeData>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace tarn;
using namespace tarn::test;

namespace {

struct Screen
{
    FakeClock clock;
    FakePlatform platform;
    // Not owned: the factory hands the fake to the state and keeps this address for the tests. It
    // stays null until the state asks for an engine.
    FakeEngine *engine = nullptr;
    std::unique_ptr<PlayerScreenState> state;
    std::unique_ptr<QQuickView> view;

    Screen()
    {
        state = std::make_unique<PlayerScreenState>(
            [this] {
                auto fake = std::make_unique<FakeEngine>();
                engine = fake.get();
                return fake;
            },
            &platform, &clock);
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        // The root object is created inside setSource(), so the state has to be among the initial
        // properties before that call.
        view->setInitialProperties({{QStringLiteral("screenState"), QVariant::fromValue(state.get())}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl(QStringLiteral("qrc:/Tarn/qml/PlayerScreen.qml")));
        if (!view->errors().isEmpty())
            qFatal("%s", qPrintable(view->errors().first().toString()));
        view->resize(1440, 900);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            qFatal("the screen did not show");
        state->initialize(std::nullopt);
    }
    ~Screen()
    {
        // The view goes first because its QML holds a plain pointer to the state; after that the
        // state can be shut down.
        view.reset();
        state->dispose();
    }

    // value(0) gives null when no item has the name, and namedItems() lists visible items first,
    // so a look at the front is enough.
    bool hintShows() const
    {
        QQuickItem *hint = namedItems(*view, QStringLiteral("dropHint")).value(0);
        return hint && hint->isVisible();
    }

    /// Drags `data` into the middle of the window (checking the hint while it hovers) and drops it.
    /// Returns whether the drop was accepted.
    bool drop(QMimeData *data)
    {
        // In the 1440 by 900 window the drag enters at (720, 450), then moves and drops at (724,
        // 454). The events go straight to the view and are handled before sendEvent() returns, so
        // no real pointer drag is needed.
        const QPoint centre(view->width() / 2, view->height() / 2);
        QDragEnterEvent enter(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &enter);
        QDragMoveEvent move(centre + QPoint(4, 4), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &move);
        // Read between the move and the drop, since the hint is expected to be gone afterwards.
        hintWhileDragging = hintShows();
        QDropEvent dropEvent(QPointF(centre + QPoint(4, 4)), Qt::CopyAction, data, Qt::LeftButton,
                             Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &dropEvent);
        return dropEvent.isAccepted();
    }

    QStringList recentSources() const
    {
        QStringList sources;
        for (const MediaEntry &entry : state->recentEntries())
            sources << entry.source;
        return sources;
    }

    // Set by drop(), and meaningful once that has run.
    bool hintWhileDragging = false;
};

} // namespace

class DropToOpenTest : public QObject
{
    Q_OBJECT
private slots:
    void droppedFilesPlayTheFirstAndRememberTheRest()
    {
        Screen s;
        QVERIFY(!s.hintShows());
        QMimeData data;
        const QString first = QString::fromUtf8("/tmp/拖放/a b.mp4");
        data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(QStringLiteral("/tmp/c.mkv")),
                      QUrl(QStringLiteral("https://media.invalid/live/index.m3u8"))});
        QVERIFY(s.drop(&data));
        QVERIFY(s.hintWhileDragging);
        // The engine receives a percent-encoded URL while the state keeps the plain path: the
        // space in "a b.mp4" is %20 in the one and stays a space in the other.
        QTRY_VERIFY(
            s.engine->calls.contains(QStringLiteral("open file:///tmp/%E6%8B%96%E6%94%BE/a%20b.mp4")));
        QVERIFY(!s.hintShows());
        QCOMPARE(s.state->currentSource(), first);
        QCOMPARE(s.state->current()->kind, MediaKind::local);
        QCOMPARE(s.recentSources(), QStringList({first, QStringLiteral("/tmp/c.mkv"),
                                                 QStringLiteral("https://media.invalid/live/index.m3u8")}));
        // The link was remembered without being played, and still has to be classed as network
        // media.
        QCOMPARE(s.state->recentEntries().at(2).kind, MediaKind::network);

        // Dropping a file already in the list moves it to the front instead of adding it twice.
        QMimeData again;
        again.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/c.mkv"))});
        QVERIFY(s.drop(&again));
        QTRY_COMPARE(s.state->currentSource(), QStringLiteral("/tmp/c.mkv"));
        QCOMPARE(s.recentSources().size(), 3);
        QCOMPARE(s.recentSources().first(), QStringLiteral("/tmp/c.mkv"));
    }

    void droppedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened"); // empty: nothing opens
        // The leading blank and the trailing newline must be gone from the source that opens.
        QTest::newRow("link from a browser") << " https://media.invalid/v.mp4\n"
                                             << "https://media.invalid/v.mp4";
        QTest::newRow("file URI") << "file:///tmp/%E8%A7%86.mp4" << QString::fromUtf8("/tmp/视.mp4");
        QTest::newRow("ordinary words") << "not a video"
                                        << "";
    }
    void droppedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, opened);
        Screen s;
        QMimeData data;
        data.setText(text);
        s.drop(&data);
        if (opened.isEmpty()) {
            // Nothing is expected to happen, so there is no condition to wait for; running the
            // event loop for 100 ms gives a late opening the chance to show before the checks.
            QTest::qWait(100);
            QVERIFY(!s.state->hasCurrent());
            QVERIFY(s.state->recentEntries().isEmpty());
        } else {
            QTRY_COMPARE(s.state->currentSource(), opened);
        }
    }
};

QTEST_MAIN(DropToOpenTest)
#include "tst_drop_to_open.moc"
