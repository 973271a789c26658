// The player screen through its real QML on a real X server: header, stage, context menu, error
// overlay, controls bar, network dialog, the width-dependent layout and dropping files on the window.
#include "fake_clock.h"
#include "fake_engine.h"
#include "fake_platform.h"
#include "screen_items.h"
#include "screen_settle.h"
#include "screens/controls_visibility_controller.h"
#include "screens/playback.h"
#include "screens/playback_controller.h"
#include "screens/player_screen_state.h"
#include "screens/realtime_interpolation_controller.h"
#include "screens/shader_super_resolution_controller.h"
#include "screens/sources_controller.h"
#include "screens/telemetry_controller.h"
#include "theme/interface_font.h"
#include "theme/theme_controller.h"

#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtTest>

using namespace tarn;
using namespace tarn::test;
using namespace std::chrono;
using tarn::test::FakeClock;
using tarn::test::FakeEngine;
using tarn::test::FakePlatform;
using tarn::test::FakeWindow;

namespace {

// The file dialog's filter text, which headerOpenButtonsReachTheDialogs expects word for word in
// the recorded dialog call. The same extensions follow there a second time as a bare list, so a
// new format has to be added in both places and in the same order.
const QString kVideoFilter =
    QStringLiteral("Files (*.mp4, *.mkv, *.webm, *.mov, *.avi, *.m4v, *.ts, *.flv, *.wmv, *.m3u8, *.mp3, "
                   "*.m4a, *.aac, *.flac, *.wav, *.ogg, *.opus, *.wma)");

/// One screen: state, fakes and a view showing PlayerScreen.qml.
struct Screen
{
    // The fakes are declared before the state because members are destroyed in reverse order: the
    // state holds the addresses of the platform and the clock, which therefore outlive it.
    FakeClock clock;
    FakePlatform platform;
    FakeWindow window;
    // Borrowed: the factory in the constructor sets it just before handing the engine's ownership
    // to the state. It is null until the state calls that factory, and is of no use once the state
    // has let its engine go.
    FakeEngine *engine = nullptr;
    std::unique_ptr<PlayerScreenState> state;
    std::unique_ptr<QQuickView> view;

    // Builds the screen in the application's order: state, view, loaded QML, exposed window, and
    // then the engine through initialize(). The default width of 1440 is above the 1080 from which
    // the side panel shows, so tests that give no size get the full layout.
    explicit Screen(QSize size = {1440, 900})
    {
        platform.fakeWindow = &window;
        // The factory keeps `this`, so a Screen must stay where it was built. The unique_ptr
        // members rule out a copy, and the declared destructor keeps the compiler from adding a
        // move.
        state = std::make_unique<PlayerScreenState>(
            [this] {
                auto fake = std::make_unique<FakeEngine>();
                engine = fake.get();
                return fake;
            },
            &platform, &clock);
        view = std::make_unique<QQuickView>();
        // Lets an import of Tarn resolve to the module under qrc:/Tarn. The path has to be known
        // before setSource() loads the QML.
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
        QUrl source(QStringLiteral("qrc:/Tarn/qml/PlayerScreen.qml"));
        // For working on the views: a folder whose Tarn/qmldir names the QML sources is used instead.
        const QString sources = qEnvironmentVariable("TARN_TEST_QML_IMPORT");
        // addImportPath() puts the new path ahead of those added before, so the folder's module
        // wins over the one in the resources. With the variable set to /w, the screen is loaded
        // from /w/Tarn/qml/PlayerScreen.qml.
        if (!sources.isEmpty()) {
            view->engine()->addImportPath(sources);
            source = QUrl::fromLocalFile(sources + QStringLiteral("/Tarn/qml/PlayerScreen.qml"));
        }
        // Initial properties are applied while the root object is being created, so this must come
        // before setSource(). The root's bindings then find the state at their first evaluation.
        view->setInitialProperties({{QStringLiteral("screenState"), QVariant::fromValue(state.get())}});
        // Makes the root item follow the window's size, which resize() relies on when it waits for
        // the root's width and height.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(source);
        // A qrc or local file loads synchronously, so the error list is complete here. qFatal ends
        // the whole run, whereas a QVERIFY would return from the constructor alone and let the
        // test go on with a half-built screen.
        if (!view->errors().isEmpty())
            qFatal("%s", qPrintable(view->errors().first().toString()));
        view->resize(size);
        view->show();
        // Clicks, key presses and grabbed pictures need a window that is really on screen, so
        // nothing goes on until the window system has exposed it.
        if (!QTest::qWaitForWindowExposed(view.get()))
            qFatal("the screen did not show");
        // As in the application: the views load before the state creates its engine.
        state->initialize(std::nullopt);
    }
    // The view goes first because its QML bindings read the state. dispose() then runs while the
    // clock, platform and window still exist, as the members are destroyed after this body.
    ~Screen()
    {
        view.reset();
        state->dispose();
    }

    QQuickItem *root() const { return view->rootObject(); }

    /// A visible item by name, in the screen or in an open pop-up (the first one when none shows).
    QQuickItem *find(const QString &name) const { return namedItems(*view, name).value(0); }
    // isVisible() takes hidden ancestors into account, but opacity() is the item's own. An item
    // that has faded to 0 itself counts as not shown, while a faded parent does not change the
    // answer.
    bool shows(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible() && item->opacity() > 0;
    }
    // The centre as it is at this moment, without the waiting that click() does through
    // settledCentre(). It suits items that have stopped moving, and places that are clicked
    // although another item covers them.
    QPoint centre(QQuickItem *item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(const QString &name, Qt::MouseButton button = Qt::LeftButton)
    {
        // find() falls back to a hidden item when no visible one has the name. The click goes to
        // the window at that item's place, so whatever lies on top there receives it.
        QQuickItem *item = find(name);
        // A missing item marks the test as failed, but QVERIFY2 returns from this helper alone and
        // the caller's next line still runs.
        QVERIFY2(item, qPrintable(name));
        QTest::mouseClick(view.get(), button, {}, settledCentre(item));
    }
    void resize(int width, int height)
    {
        // The window system confirms a new size later, and the root item follows after that.
        // Waiting for both dimensions lets the caller read the layout straight away.
        view->resize(width, height);
        QTRY_COMPARE(root()->width(), qreal(width));
        QTRY_COMPARE(root()->height(), qreal(height));
    }
    /// Opens a media as the file dialog or the recent list would.
    /// Opens playable media (60 s) and lets the engine load it.
    void open(const QString &source, MediaKind kind)
    {
        engine->addMedia(source, seconds(60));
        // The source serves as the entry's title as well, which is why sidePanelShowsTheState
        // finds "/v/older.mp4" as a tile's title.
        QCoro::waitFor(state->openMedia(MediaEntry{source, source, kind}));
        // The open has to be the last thing the engine was told, so any further call sent to it
        // before openMedia() ended fails here.
        QVERIFY(engine->calls.last().startsWith(QStringLiteral("open ")));
        // Without this the media stays open but not loaded, a state that
        // timelineSeeksOnceOnRelease needs and therefore gets by opening its media itself.
        engine->settle();
    }
    // Picks the recorded engine calls that start with `prefix`, in the order they were made.
    // Prefixes of calls with arguments end in a space: "seek " matches "seek 45000".
    QStringList calls(const QString &prefix) const
    {
        QStringList matching;
        for (const QString &call : std::as_const(engine->calls))
            if (call.startsWith(prefix))
                matching << call;
        return matching;
    }
    /// The names of the context menu's entries, in order, after a right click at `point`.
    QStringList openContextMenu(QPoint point)
    {
        QTest::mouseClick(view.get(), Qt::RightButton, {}, point);
        // The menu is searched for as a plain QObject because a pop-up is not a QQuickItem, so
        // find(), which gives items alone, cannot return it.
        auto *menu = root()->findChild<QObject *>(QStringLiteral("stageContextMenu"));
        // `opened` turns true once the opening transition is over, so the entries can be clicked
        // after this. On failure the caller gets a marker text, which shows up in its QCOMPARE and
        // cannot be mistaken for an empty menu.
        if (!menu || !QTest::qWaitFor([&] { return menu->property("opened").toBool(); }))
            return {QStringLiteral("<menu not open>")};
        QStringList names;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem *entry = nullptr;
            // itemAt is called by name through the meta-object, as the menu is known here just as
            // a QObject. `entry` stays null if the call fails, and such an index is skipped.
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, i));
            // Hidden entries are left out, so the list is what a user would see.
            // "stageMenu_showFps" becomes "showFps", while "subtitleTrackMenuEntry" does not begin
            // with that prefix and is kept whole.
            if (entry && entry->isVisible())
                names << entry->objectName().remove(QRegularExpression(QStringLiteral("^stageMenu_")));
        }
        return names;
    }
    // Sends Escape and returns without waiting for the menu to go. Callers that need it gone wait
    // for it themselves or use closeContextMenu().
    void closeMenus() { QTest::keyClick(view.get(), Qt::Key_Escape); }
    /// Dismisses the context menu with any submenu of it, and waits until it has gone.
    [[nodiscard]] bool closeContextMenu()
    {
        auto *menu = root()->findChild<QObject *>(QStringLiteral("stageContextMenu"));
        if (!menu)
            return false;
        // dismiss closes the whole chain of menus, where Escape may close the innermost one alone.
        QMetaObject::invokeMethod(menu, "dismiss");
        // Waits on `visible` and not on `opened`, because a menu that is closing is no longer
        // opened but stays on screen until its closing transition ends.
        return QTest::qWaitFor([&] { return !menu->property("visible").toBool(); });
    }
    void type(const QString &text)
    {
        // The key clicks go to whichever item has the focus, so the field must be ready first.
        // toLatin1() gives 0 for a character outside Latin-1, which limits `text` to plain
        // addresses and the like.
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
};

/// Drags `data` into the middle of the screen and drops it: whether the drop hint showed while
/// the drag hovered, and whether the drop was accepted.
struct DropResult
{
    bool hintWhileDragging = false;
    bool accepted = false;
};
// Plays a drag by sending enter, move and drop straight to the window, in the order a real drag
// would bring them. sendEvent() returns after the event has been handled, so the hint is read
// right after it without waiting. `data` stays the caller's and has to live through the call.
DropResult dropOn(const Screen &screen, QMimeData *data)
{
    auto hintShows = [&] { return screen.shows(QStringLiteral("dropHint")); };
    // For a window of 1440 by 900 the drag enters at (720, 450), then moves to and drops at (724,
    // 454).
    const QPoint centre(screen.view->width() / 2, screen.view->height() / 2);
    QDragEnterEvent enter(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(screen.view.get(), &enter);
    QDragMoveEvent move(centre + QPoint(4, 4), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(screen.view.get(), &move);
    DropResult result;
    result.hintWhileDragging = hintShows();
    QDropEvent drop(QPointF(centre + QPoint(4, 4)), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(screen.view.get(), &drop);
    // The hint must also be gone after the drop, so a drop that is accepted but leaves the hint up
    // counts as refused.
    result.accepted = drop.isAccepted() && !hintShows();
    return result;
}

// The sources in the order of the recent list, latest first, so that tests can check order and
// duplicates in one comparison.
QStringList recentSources(const Screen &screen)
{
    QStringList sources;
    for (const MediaEntry &entry : screen.state->sources()->recentEntries())
        sources << entry.source;
    return sources;
}

/// A readable subtitle file "a.srt" in `dir`; its path.
QString writeSubtitleFile(const QTemporaryDir &dir)
{
    // The file is closed when this object is destroyed on return, so its text is on disk before
    // the caller uses the path. The path is returned even when the file could not be opened.
    QFile file(dir.filePath(QStringLiteral("a.srt")));
    if (file.open(QIODevice::WriteOnly))
        file.write("1\n00:00:00,000 --> 00:00:09,000\nHello\n");
    return file.fileName();
}

} // namespace

// Each test builds its own Screen, so nothing carries over from one to the next. Two kinds of time
// are in play: s.clock.advance() moves the state's timers at once, while the QTRY macros and
// qWait() let real time pass for layout, fades and window events. A slot whose name ends in _data
// supplies the rows for the test of the same name.
class PlayerScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The graphics API has to be chosen before the first QQuickWindow exists, so it is set
        // here, ahead of all the screens.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        // Set before any view loads, so that text and the widths that depend on it are laid out
        // with the interface font at 13 px instead of the machine's default font.
        QFont font(tarn::interfaceFontFamily());
        font.setPixelSize(13);
        QGuiApplication::setFont(font);
    }

    void headerOpenButtonsReachTheDialogs()
    {
        Screen s;
        // The answer is queued before the click, so it is there when the dialog asks for it. The
        // space in the name shows that the engine gets an encoded URL: "a clip.mkv" becomes
        // "a%20clip.mkv".
        s.platform.fileAnswers.enqueue(QStringLiteral("/media/clips/a clip.mkv"));
        s.click(QStringLiteral("openLocalButton"));
        QTRY_COMPARE(s.platform.dialogCalls.size(), 1);
        // The fake writes a dialog call down as its kind and title, the filter and the bare
        // extensions, separated by bars. Comparing the whole text checks all of them at once.
        QCOMPARE(s.platform.dialogCalls.first(),
                 QStringLiteral("file 打开视频 | %1 | "
                                "mp4;mkv;webm;mov;avi;m4v;ts;flv;wmv;m3u8;mp3;m4a;aac;flac;wav;ogg;opus;wma")
                     .arg(kVideoFilter));
        QTRY_COMPARE(s.calls(QStringLiteral("open ")),
                     QStringList{QStringLiteral("open file:///media/clips/a%20clip.mkv")});
        QTRY_VERIFY(s.shows(QStringLiteral("playingHeader")));
        QCOMPARE(s.find(QStringLiteral("kindPill"))->property("text").toString(), QStringLiteral("LOCAL"));

        // A cancelled dialog changes nothing.
        s.click(QStringLiteral("openLocalButton"));
        // No answer is queued for this second dialog, so it ends as cancelled. Waiting for its
        // recorded call first makes sure that the count of opens is taken after the click took
        // effect.
        QTRY_COMPARE(s.platform.dialogCalls.size(), 2);
        QCOMPARE(s.calls(QStringLiteral("open ")).size(), 1);

        s.click(QStringLiteral("openNetworkButton"));
        // The state's flag and the visible field are checked apart: the first shows that the
        // button reached the controller, the second that the QML followed it.
        QTRY_VERIFY(s.state->sources()->networkDialog());
        QTRY_VERIFY(s.shows(QStringLiteral("networkAddressField")));
    }

    void emptyStageButtonsAndThemeButton()
    {
        Screen s;
        QVERIFY(s.shows(QStringLiteral("emptyStageTitle")));
        // The video surface got the engine that initialize() created after the views loaded.
        QVERIFY(s.engine);
        QCOMPARE(s.find(QStringLiteral("videoView"))->property("engine").value<MediaEngine *>(),
                 static_cast<MediaEngine *>(s.engine));
        s.click(QStringLiteral("emptyLocalButton"));
        QTRY_COMPARE(s.platform.dialogCalls.size(), 1);
        s.click(QStringLiteral("emptyNetworkButton"));
        QTRY_VERIFY(s.state->sources()->networkDialog());

        // A second screen is used because the first still has its network dialog open over the
        // header.
        Screen t;
        // toggleTheme is looked up by its text signature, since a signal of the QML root has no
        // C++ member pointer to connect to.
        QSignalSpy toggles(t.root(), SIGNAL(toggleTheme()));
        t.click(QStringLiteral("themeButtonControl"));
        QCOMPARE(toggles.size(), 1);
    }

    void networkDialogValidatesAndPastes()
    {
        Screen s;
        // flowOf() gives a task that ends when the dialog's flow does, so the test can work in the
        // open dialog now and wait for its end after the submit.
        QCoro::Task<void> dialog = flowOf([&] { s.state->sources()->showNetworkDialog(); });
        QQuickItem *field = nullptr;
        // The assignment is repeated at each poll, so `field` holds the item as soon as the dialog
        // has created it.
        QTRY_VERIFY((field = s.find(QStringLiteral("networkAddressField"))));
        QTRY_VERIFY(field->hasActiveFocus());

        // Enter on an empty field shows the missing-address message and keeps the dialog open.
        QTest::keyClick(s.view.get(), Qt::Key_Return);
        QTRY_VERIFY(s.shows(QStringLiteral("networkAddressError")));
        QCOMPARE(s.find(QStringLiteral("networkAddressError"))->property("text").toString(),
                 QStringLiteral("请输入播放地址"));
        QVERIFY(s.state->sources()->networkDialog());

        // Typing clears the message.
        QTest::keyClick(s.view.get(), Qt::Key_F);
        QTRY_VERIFY(!s.shows(QStringLiteral("networkAddressError")));
        QTest::keyClick(s.view.get(), Qt::Key_Return);
        QTRY_COMPARE(s.find(QStringLiteral("networkAddressError"))->property("text").toString(),
                     QStringLiteral("地址需要以 http:// 或 https:// 开头"));

        // A blank clipboard changes nothing; real text replaces the field, trimmed, and clears the error.
        s.platform.clipboard = QStringLiteral("   \n ");
        s.click(QStringLiteral("networkPasteButton"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("f"));
        QVERIFY(s.shows(QStringLiteral("networkAddressError")));
        s.platform.clipboard = QStringLiteral("  https://media.example.com/live/index.m3u8 \n");
        s.click(QStringLiteral("networkPasteButton"));
        QTRY_COMPARE(field->property("text").toString(),
                     QStringLiteral("https://media.example.com/live/index.m3u8"));
        QCOMPARE(field->property("cursorPosition").toInt(), 41);
        QVERIFY(!s.shows(QStringLiteral("networkAddressError")));

        s.click(QStringLiteral("networkSubmitButton"));
        // The engine calls are compared below without retries, so the flow has to be over before
        // they are read.
        QCoro::waitFor(dialog);
        QVERIFY(!s.state->sources()->networkDialog());
        QCOMPARE(s.calls(QStringLiteral("open ")),
                 QStringList{QStringLiteral("open https://media.example.com/live/index.m3u8")});
        QCOMPARE(s.state->playback()->current()->kind, MediaKind::network);
        QCOMPARE(s.state->playback()->current()->source,
                 QStringLiteral("https://media.example.com/live/index.m3u8"));
        // The pill depends on more than the media's kind: the entry is a network one, and its
        // .m3u8 address is labelled HLS.
        QTRY_COMPARE(s.find(QStringLiteral("kindPill"))->property("text").toString(), QStringLiteral("HLS"));
    }

    void networkDialogDismissals_data()
    {
        // `how` is the object name of the button to click, and an empty text stands for the Escape
        // key.
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "networkCancelButton";
        QTest::newRow("close") << "networkDialogClose";
        QTest::newRow("escape") << "";
    }
    void networkDialogDismissals()
    {
        QFETCH(QString, how);
        Screen s;
        QCoro::Task<void> dialog = flowOf([&] { s.state->sources()->showNetworkDialog(); });
        QTRY_VERIFY(s.find(QStringLiteral("networkAddressField")));
        // A valid address is typed first, so a dismissal that submitted the field by mistake would
        // show up as an "open " call.
        s.type(QStringLiteral("https://example.com/a.mp4"));
        if (how.isEmpty())
            QTest::keyClick(s.view.get(), Qt::Key_Escape);
        else
            s.click(how);
        QCoro::waitFor(dialog);
        QVERIFY(!s.state->sources()->networkDialog());
        QVERIFY(s.calls(QStringLiteral("open ")).isEmpty());
        QVERIFY(!s.state->playback()->hasCurrent());
    }

    void contextMenuEntriesFollowTheMedia()
    {
        Screen s;
        QQuickItem *stage = s.find(QStringLiteral("playerStage"));
        // Clicks are given in window coordinates, so the point is mapped from the stage, whose
        // place depends on the header and the margins.
        const QPoint point = stage->mapToScene(QPointF(60, 60)).toPoint();
        QCOMPARE(s.openContextMenu(point), QStringList({"showFps", "separator", "fileAssociations"}));
        // Choosing "显示实时 FPS" shows the badge over the empty stage.
        s.click(QStringLiteral("stageMenu_showFps"));
        QTRY_VERIFY(s.state->telemetry()->property("fpsVisible").toBool());
        QTRY_VERIFY(s.shows(QStringLiteral("fpsBadge")));

        // The FPS badge was switched on above and stays on. The entry keeps its name either way,
        // so the lists differ by what the media adds: a subtitle entry for a local file, and also
        // statistics and a download for a network one.
        s.open(QStringLiteral("/v/a.mp4"), MediaKind::local);
        QCOMPARE(s.openContextMenu(point),
                 QStringList({"showFps", "addSubtitle", "separator", "fileAssociations"}));
        s.closeMenus();

        s.open(QStringLiteral("https://example.com/a.mp4"), MediaKind::network);
        QCOMPARE(s.openContextMenu(point), QStringList({"showFps", "playbackStats", "addSubtitle", "download",
                                                        "separator", "fileAssociations"}));
        // The subtitle entry asks for a subtitle file and adds it to the media.
        QTemporaryDir subs;
        const QString srt = writeSubtitleFile(subs);
        // The menu opened for the last comparison is still up, so the next click lands on its
        // subtitle entry. `subs` is a local that removes its folder on destruction and so keeps
        // the file in place until the test ends.
        s.platform.fileAnswers.enqueue(srt);
        s.click(QStringLiteral("stageMenu_addSubtitle"));
        QTRY_COMPARE(s.calls(QStringLiteral("sub ")),
                     QStringList{QStringLiteral("sub %1 a.srt").arg(QUrl::fromLocalFile(srt).toString())});
        QVERIFY(s.platform.dialogCalls.last().startsWith(
            QStringLiteral("file 选择字幕文件 | Files (*.srt, *.ass, *.ssa, *.vtt) | srt;ass;ssa;vtt")));
        QTRY_VERIFY(s.shows(QStringLiteral("subtitlePill")));
    }

    // The file's own tracks: each kind with more than one track gets a submenu after the subtitle
    // file entry; a choice switches the engine and closes the menu; the reopened one marks it.
    void trackMenusOfferTheFilesTracks()
    {
        using Kind = MediaTrack::Kind;
        Screen s;
        // Two audio tracks, two subtitle tracks and one video track: a submenu is expected for the
        // first two kinds and none for video. The tracks are registered under the source before it
        // is opened.
        s.engine->setTracks(QStringLiteral("/v/multi.mkv"),
                            {{Kind::video, 1, {}, {}, true, false, false},
                             {Kind::audio, 1, "English", "eng", true, false, false},
                             {Kind::audio, 2, "Commentary", "jpn", false, false, false},
                             {Kind::subtitle, 1, "简体中文", "chi", false, false, false},
                             {Kind::subtitle, 2, {}, "eng", false, false, false}});
        // One track of each kind, so there is nothing to choose and the menu looks as it does for
        // a file without listed tracks.
        s.engine->setTracks(QStringLiteral("/v/single.mkv"),
                            {{Kind::video, 1, {}, {}, true, false, false},
                             {Kind::audio, 1, "English", "eng", true, false, false},
                             {Kind::subtitle, 1, "简体中文", "chi", false, false, false}});
        QQuickItem *stage = s.find(QStringLiteral("playerStage"));
        const QPoint point = stage->mapToScene(QPointF(60, 60)).toPoint();
        s.open(QStringLiteral("/v/single.mkv"), MediaKind::local);
        QCOMPARE(s.openContextMenu(point),
                 QStringList({"showFps", "addSubtitle", "separator", "fileAssociations"}));
        // Closing is waited for here, so the right click after the next open meets a stage without
        // a menu on its way out.
        QVERIFY(s.closeContextMenu());

        s.open(QStringLiteral("/v/multi.mkv"), MediaKind::local);
        QCOMPARE(s.openContextMenu(point),
                 QStringList({"showFps", "addSubtitle", "subtitleTrackMenuEntry", "audioTrackMenuEntry",
                              "separator", "fileAssociations"}));
        auto text = [&](const QString &name) { return s.find(name)->property("text").toString(); };
        auto marked = [&](const QString &name) {
            QQuickItem *check = s.find(name + QStringLiteral("Check"));
            return check && check->isVisible();
        };
        // Goes through a submenu to one entry and waits until both menus have gone, so that the
        // caller's next right click opens a fresh menu. The names follow a pattern:
        // "audioTrackMenu" is the submenu, with "Entry" added it is the line that opens it.
        auto choose = [&](const QString &submenu, const QString &entry) {
            s.click(submenu + QStringLiteral("Entry"));
            auto *menu = s.root()->findChild<QObject *>(submenu);
            QTRY_VERIFY(menu->property("opened").toBool());
            s.click(entry);
            auto *stageMenu = s.root()->findChild<QObject *>(QStringLiteral("stageContextMenu"));
            QTRY_VERIFY(!stageMenu->property("visible").toBool());
            QTRY_VERIFY(!menu->property("visible").toBool());
        };
        s.click(QStringLiteral("subtitleTrackMenuEntry"));
        QTRY_VERIFY(s.shows(QStringLiteral("subtitleTrackMenu_2")));
        QCOMPARE(text(QStringLiteral("subtitleTrackMenu_0")), QStringLiteral("关闭字幕"));
        // A track's text is its language and then its title, as in "中文 · 简体中文". The second
        // subtitle track has no title, so its language stands alone.
        QCOMPARE(text(QStringLiteral("subtitleTrackMenu_1")), QStringLiteral("中文 · 简体中文"));
        QCOMPARE(text(QStringLiteral("subtitleTrackMenu_2")), QStringLiteral("英语"));
        // No subtitle track was chosen yet, so the mark sits on entry 0, the one that turns
        // subtitles off.
        QVERIFY(marked(QStringLiteral("subtitleTrackMenu_0")));
        QVERIFY(s.closeContextMenu());

        s.openContextMenu(point);
        choose(QStringLiteral("subtitleTrackMenu"), QStringLiteral("subtitleTrackMenu_2"));
        s.openContextMenu(point);
        choose(QStringLiteral("audioTrackMenu"), QStringLiteral("audioTrackMenu_2"));
        // The number at the end of an entry's name is the track's id within its kind:
        // "subtitleTrackMenu_2" leads to "track sid 2" and "audioTrackMenu_2" to "track aid 2".
        QCOMPARE(s.calls(QStringLiteral("track ")), QStringList({"track sid 2", "track aid 2"}));
        // Lets the fake engine finish both switches before the menu is reopened to look at the
        // marks.
        s.engine->settle();

        s.openContextMenu(point);
        s.click(QStringLiteral("audioTrackMenuEntry"));
        QTRY_VERIFY(s.shows(QStringLiteral("audioTrackMenu_2")));
        QCOMPARE(text(QStringLiteral("audioTrackMenu_2")), QStringLiteral("日语 · Commentary"));
        QVERIFY(marked(QStringLiteral("audioTrackMenu_2")));
        QVERIFY(!marked(QStringLiteral("audioTrackMenu_1")));
        QVERIFY(s.closeContextMenu());
    }

    // Qt Quick delivers the hover again every frame the scene repaints; a resting pointer is not
    // activity, in a window or in full screen.
    void restingPointerLetsTheControlsHide_data()
    {
        QTest::addColumn<bool>("fullscreen");
        QTest::newRow("window") << false;
        QTest::newRow("full screen") << true;
    }
    void restingPointerLetsTheControlsHide()
    {
        QFETCH(bool, fullscreen);
        Screen s;
        s.open(QStringLiteral("/v/a.mp4"), MediaKind::local);
        if (fullscreen)
            s.state->controls()->toggleFullscreen();
        QVERIFY(s.state->playback()->isPlaying());
        // Something on screen changes every frame, as a playing video does.
        QQmlComponent ticker(s.view->engine());
        // The endless animation makes the scene repaint frame after frame, which is what causes
        // the hover to be delivered again.
        ticker.setData("import QtQuick\nRectangle { width: 2; height: 2; color: 'transparent'\n"
                       "NumberAnimation on x { from: 0; to: 40; duration: 400; loops: Animation.Infinite } }",
                       QUrl());
        // The test owns the item and has to give it a parent item before it is drawn. Being
        // declared after the screen, it is destroyed before the view it lies in.
        std::unique_ptr<QQuickItem> moving(qobject_cast<QQuickItem *>(ticker.create()));
        QVERIFY(moving);
        moving->setParentItem(s.root());
        QQuickItem *stage = s.find(QStringLiteral("playerStage"));
        // In full screen this waits until the stage fills the root. In a window the width is
        // compared with itself and passes at once.
        QTRY_COMPARE(stage->width(), fullscreen ? s.root()->width() : stage->width());
        // The controls hide first, so that the pointer's arrival has to show them again: that
        // tells the stage has taken in where the pointer rests before the time runs (on a busy
        // machine the arrival can come late, and would then count as activity after it).
        s.clock.advance(milliseconds(6000));
        QTRY_VERIFY(!s.state->controls()->visible());
        const QPoint rest = stage->mapToScene(QPointF(stage->width() / 2, stage->height() / 3)).toPoint();
        QTest::mouseMove(s.view.get(), rest);
        QTRY_VERIFY(s.state->controls()->visible());
        // Half of the waiting time. The two steps add up to 2600 ms, enough for the controls to
        // hide. If one of the repeated hovers in between counted as activity, just 1300 ms would
        // have passed since then and the controls would still be up.
        s.clock.advance(milliseconds(1300));
        for (int frame = 0; frame < 5; ++frame) { // the scene repeats the hover at the same place
            // The old and the new position are the same, as in a hover that the scene repeats for
            // a pointer at rest.
            QHoverEvent again(QEvent::HoverMove, rest, s.view->mapToGlobal(rest), rest);
            QCoreApplication::sendEvent(s.view.get(), &again);
            // Real time for some frames to be drawn between the events. The fake clock stands
            // still meanwhile, so it brings the controls no nearer to hiding.
            QTest::qWait(80);
        }
        s.clock.advance(milliseconds(1300));
        // Checked without a retry, since the state hides the controls during the advance itself.
        // The header and the shade below get retries because the QML follows later.
        QVERIFY(!s.state->controls()->visible());
        QTRY_VERIFY(!s.shows(QStringLiteral("playingHeader")));
        QTRY_VERIFY(!s.shows(QStringLiteral("stageShade"))); // not drawn over the video for nothing
        // The pointer hides with them, at once, and comes back with them.
        QCOMPARE(s.view->cursor().shape(), Qt::BlankCursor);

        QTest::mouseMove(s.view.get(), rest + QPoint(6, 4)); // a real move brings them back
        QTRY_VERIFY(s.state->controls()->visible());
        QTRY_COMPARE(s.view->cursor().shape(), Qt::ArrowCursor);
        QTRY_VERIFY(s.shows(QStringLiteral("stageShade")));
    }

    // After the subtitle dialog (a native, modal one), a dismissed menu or the network dialog,
    // the shortcuts work again.
    void keysComeBackAfterMenusAndDialogs()
    {
        Screen s;
        s.open(QStringLiteral("/v/a.mp4"), MediaKind::local);
        QQuickItem *stage = s.find(QStringLiteral("playerStage"));
        const QPoint point = stage->mapToScene(QPointF(60, 60)).toPoint();
        // `playOrPauses` is the total expected since the media was opened, not the number of
        // presses. Space goes to the window, so it reaches the shortcut just when no menu or field
        // holds the focus.
        auto pressKeys = [&](int playOrPauses) {
            QTest::keyClick(s.view.get(), Qt::Key_Space);
            QTRY_COMPARE(s.calls(QStringLiteral("playOrPause")).size(), playOrPauses);
        };

        QTemporaryDir subs;
        const QString srt = writeSubtitleFile(subs);
        s.platform.fileAnswers.enqueue(srt);
        // The file dialog is a window of another process: it has the keyboard while it is open,
        // and the platform gives the keyboard back to the player's window when it ends.
        s.platform.duringFileDialog = [&s] {
            QWindow dialog;
            dialog.resize(300, 200);
            dialog.show();
            dialog.requestActivate();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // Gives the window system time to move the keyboard focus to the dialog before it
            // closes again.
            QTest::qWait(100);
            dialog.close();
            s.view->requestActivate();
        };
        // value(1) gives an empty text when the list is shorter, so a menu that did not open fails
        // the comparison instead of reading past the end.
        QCOMPARE(s.openContextMenu(point).value(1), QStringLiteral("addSubtitle"));
        s.click(QStringLiteral("stageMenu_addSubtitle"));
        // The name is set after the dialog's answer was used, so once it is there the dialog is
        // over and the key presses test what comes after it.
        QTRY_COMPARE(s.state->playback()->subtitleName(), QStringLiteral("a.srt"));
        pressKeys(1);
        // Volume calls may already have been made while the media was opened, so the test counts
        // from here: M has to add exactly one, and that one has to mute.
        const int volumes = int(s.calls(QStringLiteral("volume ")).size());
        QTest::keyClick(s.view.get(), Qt::Key_M);
        QTRY_COMPARE(s.calls(QStringLiteral("volume ")).size(), volumes + 1);
        QCOMPARE(s.calls(QStringLiteral("volume ")).last(), QStringLiteral("volume 0"));

        s.openContextMenu(point);
        s.closeMenus();
        pressKeys(2);

        QCoro::Task<void> dialog = flowOf([&] { s.state->sources()->showNetworkDialog(); });
        QTRY_VERIFY(s.shows(QStringLiteral("networkAddressField")));
        QTest::keyClick(s.view.get(), Qt::Key_Escape);
        // The key is pressed after the dialog's flow has ended, so the test covers the focus after
        // closing and not during it.
        QCoro::waitFor(std::move(dialog));
        pressKeys(3);
    }

    void messagesAndSubtitlesKeepClearOfTheControls()
    {
        Screen s;
        s.open(QStringLiteral("/v/a.mp4"), MediaKind::local);
        QQuickItem *bar = s.find(QStringLiteral("controlsBar"));
        // Both edges are taken in scene coordinates, because the message bar, the subtitle and the
        // controls bar may have different parents and could not be compared by their own y.
        auto top = [](QQuickItem *item) { return item->mapToScene(QPointF(0, 0)).y(); };
        auto bottom = [](QQuickItem *item) { return item->mapToScene(QPointF(0, item->height())).y(); };

        s.state->showMessage(QStringLiteral("字幕加载失败：测试"));
        QTRY_VERIFY(s.shows(QStringLiteral("messageBar")));
        // Retried because the message bar may still be moving into place when it first counts as
        // shown.
        QTRY_VERIFY2(bottom(s.find(QStringLiteral("messageBar"))) <= top(bar),
                     qPrintable(QString::number(bottom(s.find(QStringLiteral("messageBar"))))));

        // The signal is emitted on the fake engine itself, which puts a subtitle up without a
        // subtitle file or a running playback.
        Q_EMIT s.engine->subtitleTextChanged(QStringLiteral("字幕 Subtitle"));
        QQuickItem *label = nullptr;
        QTRY_VERIFY((label = s.find(QStringLiteral("subtitleText"))) && label->isVisible());
        QTRY_VERIFY(bottom(label) <= top(bar));
        // Lets fades and movements finish, so that the grabbed picture shows the text at its full
        // brightness and final place.
        QTest::qWait(300);
        // White over the shade: the brightest pixel of the text is (near) white.
        const QImage shot = s.view->grabWindow();
        const QRectF area(label->mapToScene(QPointF(0, 0)), QSizeF(label->width(), label->height()));
        int brightest = 0;
        for (int y = int(area.top()); y < int(area.bottom()); ++y)
            for (int x = int(area.left()); x < int(area.right()); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // A pixel counts by its weakest channel, so a strong colour does not pass for
                // white: (255, 255, 0) gives 0, (250, 248, 251) gives 248.
                brightest = std::max(brightest, std::min({c.red(), c.green(), c.blue()}));
            }
        QVERIFY2(brightest > 240, qPrintable(QString::number(brightest)));

        // With the controls hidden the text goes back down near the bottom edge.
        s.clock.advance(milliseconds(2600));
        QVERIFY(!s.state->controls()->visible());
        QQuickItem *stage = s.find(QStringLiteral("playerStage"));
        QTRY_VERIFY(std::abs(bottom(label) - (bottom(stage) - 24)) < 2);
    }

    void errorOverlayCloseAndRetry()
    {
        Screen s;
        // An error while nothing is open offers "关闭" only.
        Q_EMIT s.engine->errorOccurred(QStringLiteral("  no media  "));
        QTRY_VERIFY(s.shows(QStringLiteral("errorOverlay")));
        QVERIFY(!s.shows(QStringLiteral("errorRetryButton")));
        s.click(QStringLiteral("errorCloseButton"));
        QTRY_VERIFY(!s.shows(QStringLiteral("errorOverlay")));

        // From here the test counts opens. These two make 2, the tap beside the overlay 3, the tap
        // over the covered play button 4, the retry button 5 and the play button after closing 6.
        // The double clicks and the close button add none.
        s.open(QStringLiteral("/v/b.mp4"), MediaKind::local);
        s.open(QStringLiteral("/v/a.mp4"), MediaKind::local);
        Q_EMIT s.engine->errorOccurred(QStringLiteral("cannot decode"));
        QTRY_VERIFY(s.shows(QStringLiteral("errorOverlay")));
        QCOMPARE(s.find(QStringLiteral("errorMessage"))->property("text").toString(),
                 QStringLiteral("cannot decode"));

        // The stage's gestures still work over the overlay; the controls under it take nothing. A
        // tap plays, which for a media that failed is opening it again, with the ring up a moment.
        QQuickItem *overlay = s.find(QStringLiteral("errorOverlay"));
        // A point near the overlay's upper left corner, away from its buttons. It is kept as a
        // plain position and used again after full screen has been entered and left.
        const QPoint beside = overlay->mapToScene(QPointF(30, 30)).toPoint();
        QTest::mouseClick(s.view.get(), Qt::LeftButton, {}, beside);
        QTRY_COMPARE(s.calls(QStringLiteral("open ")).size(), 3);
        QTRY_VERIFY(!s.shows(QStringLiteral("errorOverlay")));
        QTRY_VERIFY(s.find(QStringLiteral("bufferingRing"))->opacity() > 0.9);
        // The ring's time has to run out on the fake clock before the next error, so that the
        // overlay is tested from a settled state.
        s.clock.advance(Playback::kRetrySignTime);
        Q_EMIT s.engine->errorOccurred(QStringLiteral("cannot decode"));
        QTRY_VERIFY(s.shows(QStringLiteral("errorOverlay")));
        overlay = s.find(QStringLiteral("errorOverlay"));
        // A double click also contains a single one. It has to toggle full screen without
        // reopening the media, which the count of 4 further down confirms.
        QTest::mouseDClick(s.view.get(), Qt::LeftButton, {}, beside);
        QTRY_VERIFY(s.state->controls()->fullscreen());
        QTest::mouseDClick(s.view.get(), Qt::LeftButton, {}, beside);
        QTRY_VERIFY(!s.state->controls()->fullscreen());
        QCOMPARE(s.openContextMenu(beside).first(), QStringLiteral("showFps"));
        s.closeMenus();
        // The overlay covers the play button, so the place is computed with centre() and the click
        // falls through to the stage's own gesture.
        QTest::mouseClick(s.view.get(), Qt::LeftButton, {}, s.centre(s.find(QStringLiteral("playButton"))));
        // Real time for a second, unwanted effect to arrive. Without the wait, the exact count
        // below could be read too early to notice it.
        QTest::qWait(600);
        QCOMPARE(s.calls(QStringLiteral("open ")).size(), 4); // the tap, not the hidden button too
        QVERIFY(s.calls(QStringLiteral("playOrPause")).isEmpty());
        s.clock.advance(Playback::kRetrySignTime);
        Q_EMIT s.engine->errorOccurred(QStringLiteral("cannot decode"));
        QTRY_VERIFY(s.shows(QStringLiteral("errorOverlay")));

        // "重试" opens the same entry again, which moves it to the front of the recent list.
        s.click(QStringLiteral("errorRetryButton"));
        // The retry uses the same entry as before, so the engine gets the same URL again, and the
        // path "/v/a.mp4" stays at the head of the recent list without a second copy.
        QTRY_COMPARE(s.calls(QStringLiteral("open ")).size(), 5);
        QCOMPARE(s.calls(QStringLiteral("open ")).last(), QStringLiteral("open file:///v/a.mp4"));
        QVERIFY(!s.shows(QStringLiteral("errorOverlay")));
        QCOMPARE(s.state->sources()->recentEntries().first().source, QStringLiteral("/v/a.mp4"));
        s.clock.advance(Playback::kRetrySignTime);

        Q_EMIT s.engine->errorOccurred(QStringLiteral("again"));
        QTRY_VERIFY(s.shows(QStringLiteral("errorOverlay")));
        s.click(QStringLiteral("errorCloseButton"));
        QTRY_VERIFY(!s.shows(QStringLiteral("errorOverlay")));
        QVERIFY(!s.state->playback()->hasError());
        // Closing the overlay clears the error but opens nothing, so the count stays at 5 and the
        // step after it starts from a known number.
        QCOMPARE(s.calls(QStringLiteral("open ")).size(), 5);

        // After "关闭" the play button is no dead end: it opens the media again.
        s.click(QStringLiteral("playButton"));
        QTRY_COMPARE(s.calls(QStringLiteral("open ")).size(), 6);
        QVERIFY(s.calls(QStringLiteral("playOrPause")).isEmpty());
    }

    void statisticsPanelKeepsClearOfTheHeader()
    {
        Screen s;
        s.open(QStringLiteral("https://example.com/live/index.m3u8"), MediaKind::network);
        s.state->telemetry()->setStatsVisible(true);
        QTRY_VERIFY(s.shows(QStringLiteral("statsPanel")));
        // The areas are mapped to the scene because the header's text and the panel do not share a
        // parent. The panel may touch the text's lower edge but not reach above it.
        const QRectF host =
            s.find(QStringLiteral("playingOrigin"))
                ->mapRectToScene(QRectF(0, 0, s.find(QStringLiteral("playingOrigin"))->width(),
                                        s.find(QStringLiteral("playingOrigin"))->height()));
        QQuickItem *panel = s.find(QStringLiteral("statsPanel"));
        const QRectF panelArea = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
        QVERIFY2(panelArea.top() >= host.bottom(),
                 qPrintable(QStringLiteral("%1 < %2").arg(panelArea.top()).arg(host.bottom())));
    }

    // The badge stays in the stage's upper right and below the header's row of pills, from the
    // smallest window to full screen.
    void fpsBadgeKeepsClearOfTheHeader_data()
    {
        // The sizes take in the smallest window, where the header and the badge have the least
        // room, and full screen, where the stage fills the root.
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("fullscreen");
        QTest::newRow("smallest window") << QSize(900, 580) << false;
        QTest::newRow("default window") << QSize(1280, 800) << false;
        QTest::newRow("smallest full screen") << QSize(900, 580) << true;
        QTest::newRow("full screen 1080") << QSize(1920, 1080) << true;
    }
    void fpsBadgeKeepsClearOfTheHeader()
    {
        QFETCH(QSize, window);
        QFETCH(bool, fullscreen);
        Screen s(window);
        s.open(QStringLiteral("/v/a.mp4"), MediaKind::local);
        QQuickItem *stage = s.find(QStringLiteral("playerStage"));
        if (fullscreen) {
            s.state->controls()->toggleFullscreen();
            // The stage has to have its full-screen width before anything is measured, or the
            // badge would be compared with the old layout.
            QTRY_COMPARE(stage->width(), s.root()->width());
        }
        s.state->telemetry()->setFpsVisible(true);
        QTRY_VERIFY(s.shows(QStringLiteral("fpsBadge")));
        QTRY_VERIFY(s.shows(QStringLiteral("playingHeader")));
        auto area = [](QQuickItem *item) { return item->mapRectToScene(QRectF(QPointF(), item->size())); };
        const QRectF badge = area(s.find(QStringLiteral("fpsBadge")));
        const QRectF header = area(s.find(QStringLiteral("playingHeader")));
        // Rectangles that merely touch do not intersect for QRectF, so the badge may begin exactly
        // where the header ends.
        QVERIFY2(!badge.intersects(header),
                 qPrintable(
                     QStringLiteral("badge top %1, header bottom %2").arg(badge.top()).arg(header.bottom())));
        // The badge's right edge lies 18 px inside the stage's, in a window as in full screen.
        QCOMPARE(badge.right(), area(stage).right() - 18);
    }

    void timelineSeeksOnceOnRelease()
    {
        Screen s;
        s.engine->addMedia(QStringLiteral("/v/a.mp4"), seconds(60));
        // Opened without Screen::open(), which also settles the engine and would load the file.
        // Here the slider has to be seen before any duration is known.
        QCoro::waitFor(s.state->openMedia(
            MediaEntry{QStringLiteral("a"), QStringLiteral("/v/a.mp4"), MediaKind::local}));
        auto *slider = s.find(QStringLiteral("timelineSlider"));
        QVERIFY(slider);
        QVERIFY(!slider->isEnabled()); // no duration until the file has loaded
        QCOMPARE(s.find(QStringLiteral("durationLabel"))->property("text").toString(),
                 QStringLiteral("--:--"));

        Q_EMIT s.engine->durationChanged(seconds(60));
        Q_EMIT s.engine->positionChanged(seconds(5));
        QTRY_VERIFY(slider->isEnabled());
        // The slider counts in milliseconds, so a position of 5 s is 5000.
        QCOMPARE(slider->property("value").toDouble(), 5000.0);

        const qreal y = slider->height() / 2;
        // Turns a part of the duration into a point on the slider. The thumb's centre travels from
        // 7 px to the width less 7 px, so on a slider 614 px wide 0.25 lies at 7 + 150 = 157 px
        // and means 15 s of the 60.
        auto at = [&](qreal fraction) {
            return slider->mapToScene(QPointF(7 + fraction * (slider->width() - 14), y))
                .toPoint(); // thumb centre range
        };
        QTest::mousePress(s.view.get(), Qt::LeftButton, {}, at(0.25));
        QTest::mouseMove(s.view.get(), at(0.4));
        QTest::mouseMove(s.view.get(), at(0.5));
        // Position updates do not move the slider while it is dragged, and nothing is sent yet.
        Q_EMIT s.engine->positionChanged(seconds(6));
        const double dragged = slider->property("value").toDouble();
        // Half of 60 s is 30000 ms. The tolerance of 600 ms, a hundredth of the range, absorbs the
        // rounding to whole pixels, and is still far from the 6000 just reported by the engine.
        QVERIFY2(std::abs(dragged - 30000) < 600, qPrintable(QString::number(dragged)));
        QVERIFY(s.calls(QStringLiteral("seek ")).isEmpty());
        QTest::mouseMove(s.view.get(), at(0.75));
        // The preview card follows the thumb during the drag, with the dragged time.
        QQuickItem *card = s.find(QStringLiteral("seekPreviewCard"));
        QTRY_VERIFY(card && card->isVisible());
        // Read before the release, while the card is still up, and compared later with the time
        // that was really sent to the engine.
        const QString cardTime = s.find(QStringLiteral("seekPreviewTime"))->property("text").toString();
        auto *thumb = slider->property("handle").value<QQuickItem *>();
        const qreal thumbCentre = thumb->mapToScene(QPointF(thumb->width() / 2, 0)).x();
        const qreal cardCentre = card->mapToScene(QPointF(card->width() / 2, 0)).x();
        // The thumb and the card have different parents, so their centres are compared in scene
        // coordinates, with 2 px allowed for rounding.
        QVERIFY2(std::abs(thumbCentre - cardCentre) < 2,
                 qPrintable(QStringLiteral("%1 %2").arg(thumbCentre).arg(cardCentre)));
        QTest::mouseRelease(s.view.get(), Qt::LeftButton, {}, at(0.75));
        const QStringList seeks = s.calls(QStringLiteral("seek "));
        QCOMPARE(seeks.size(), 1);
        // Skips the five characters of "seek ", so "seek 45000" gives 45000, which is three
        // quarters of 60 s.
        const qint64 target = seeks.first().mid(5).toLongLong();
        QVERIFY2(std::abs(target - 45000) < 600, qPrintable(seeks.first()));
        QCOMPARE(cardTime, PlaybackController::formatTime(double(target)));
        // Once the button is up the slider takes the engine's position again, which by now is the
        // target of the seek.
        QTRY_COMPARE(slider->property("value").toDouble(), double(target)); // follows the engine again
    }

    // A choice closes its menu at the first click (the entries are not rebuilt under it), the
    // reopened menu marks the new choice alone, and an open menu keeps the controls on screen.
    void choiceMenusCloseAndMarkTheCurrentChoice_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("entryPrefix");
        // The endings of the entries' object names: with the prefix "rateEntry", the choice "1.5"
        // is the item "rateEntry1.5" and its mark "rateEntry1.5Check".
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("fullscreen");
        QTest::newRow("rate") << "rateButton"
                              << "rateMenu"
                              << "rateEntry" << QStringList({"0.5", "0.75", "1", "1.25", "1.5", "2"}) << "1.5"
                              << true;
        QTest::newRow("preset") << "presetSelectorButton"
                                << "presetSelectorMenu"
                                << "presetSelectorEntry" << QStringList({"0", "1", "2"}) << "2" << false;
        QTest::newRow("target") << "memcTargetSelectorButton"
                                << "memcTargetSelectorMenu"
                                << "memcTargetSelectorEntry" << QStringList({"0", "60", "90", "120"}) << "90"
                                << false;
    }
    void choiceMenusCloseAndMarkTheCurrentChoice()
    {
        QFETCH(QString, selector);
        QFETCH(QString, menu);
        QFETCH(QString, entryPrefix);
        QFETCH(QStringList, entries);
        QFETCH(QString, chosen);
        QFETCH(bool, fullscreen);
        // The preset chosen (Anime4K) needs its shaders; without them the choice is refused.
        if (selector.startsWith(QLatin1String("preset")) &&
            !QFile::exists(QStringLiteral(":/assets/shaders/Anime4K_Upscale_CNN_x2_M.glsl")))
            QSKIP("The shader files were not supplied to the build (TARN_SHADER_DIR)");
        Screen s;
        s.open(QStringLiteral("/v/a.mp4"), MediaKind::local);
        // The preset and target selectors belong to features that start switched off, so each is
        // turned on before its selector is used.
        if (selector.startsWith(QLatin1String("preset")))
            s.state->superResolution()->toggle();
        if (selector.startsWith(QLatin1String("memc")))
            s.state->interpolation()->toggle();
        // Switching a feature on may start flows. The menu is opened after they have ended, so
        // that nothing changes under it.
        QCoro::waitFor(s.state->idle());
        if (fullscreen)
            s.state->controls()->toggleFullscreen();
        auto *menuObject = s.root()->findChild<QObject *>(menu);
        QVERIFY(menuObject);
        // Collects all the entries with a visible mark, not just the expected one, so a mark left
        // behind on the old choice is noticed too.
        auto marks = [&] {
            QStringList marked;
            for (const QString &entry : entries) {
                QQuickItem *check = s.find(entryPrefix + entry + QStringLiteral("Check"));
                if (check && check->isVisible())
                    marked << entry;
            }
            return marked;
        };
        auto openMenu = [&] {
            s.click(selector);
            return QTest::qWaitFor([&] { return menuObject->property("opened").toBool(); });
        };
        QVERIFY(openMenu());
        QCOMPARE(marks().size(), 1);
        // The chosen entry must not be the current one at the start, otherwise the final
        // comparison would pass without the click having done anything.
        QVERIFY(marks() != QStringList({chosen}));
        // Far more than the 2600 ms after which the controls hide in other tests, so it must be
        // the open menu that keeps them up.
        s.clock.advance(milliseconds(10000));
        QVERIFY(s.state->controls()->visible());

        s.click(entryPrefix + chosen);
        QTRY_VERIFY(!menuObject->property("visible").toBool());
        QCoro::waitFor(s.state->idle());
        // The mark follows the choice once the flows have ended and the fake engine has caught up,
        // so both come before the menu is opened again.
        s.engine->settle();
        QVERIFY(openMenu());
        QTRY_COMPARE(marks(), QStringList({chosen}));
        s.closeMenus();
        QTRY_VERIFY(!menuObject->property("visible").toBool());
    }

    // Subtitles grow with the stage's height, as the picture does: 32 px on the default window's
    // stage, never below 24 px.
    void subtitleSizeFollowsTheStage_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<int>("pixelSize");
        QTest::newRow("default window") << QSize(1280, 800) << false << 32;
        QTest::newRow("smallest window") << QSize(900, 580) << false << 24;
        QTest::newRow("full screen 1080") << QSize(1920, 1080) << true << 51;
    }
    void subtitleSizeFollowsTheStage()
    {
        QFETCH(QSize, window);
        QFETCH(bool, fullscreen);
        QFETCH(int, pixelSize);
        Screen s(window);
        s.open(QStringLiteral("/v/a.mp4"), MediaKind::local);
        if (fullscreen)
            s.state->controls()->toggleFullscreen();
        // No subtitle is showing, but the item exists and its font follows the stage all the same,
        // so it is looked up in the object tree whether visible or not.
        auto *text = s.root()->findChild<QQuickItem *>(QStringLiteral("subtitleText"));
        QVERIFY(text);
        // Retried because the change to full screen reaches the stage, and through it the font,
        // some time after the toggle.
        QTRY_COMPARE(text->property("font").value<QFont>().pixelSize(), pixelSize);
    }

    void compactBarBelow680()
    {
        // The stage is 32 px narrower than the window, so 700 leaves 668, just under the limit of
        // 680, and the 760 used below leaves 728, just over it.
        Screen s({700, 700});
        s.open(QStringLiteral("/v/a.mp4"), MediaKind::local);
        auto *bar = s.find(QStringLiteral("controlsBar"));
        QVERIFY(bar->width() < 680);
        QVERIFY(bar->property("compact").toBool());
        QVERIFY(!s.shows(QStringLiteral("memcButtonLabel")));
        QVERIFY(!s.shows(QStringLiteral("volumeSlider")));
        // In the compact bar the volume slider is gone and the mute button is what remains, here
        // with the icon for sound that is on.
        QCOMPARE(s.find(QStringLiteral("muteButton"))->property("iconName").toString(),
                 QStringLiteral("volume_up"));

        s.resize(760, 700); // stage 728 wide
        QTRY_VERIFY(!bar->property("compact").toBool());
        QVERIFY(s.shows(QStringLiteral("memcButtonLabel")));
        QVERIFY(s.shows(QStringLiteral("volumeSlider")));
    }

    void gridLineCounts_data()
    {
        QTest::addColumn<int>("stageWidth");
        QTest::addColumn<int>("stageHeight");
        QTest::addColumn<int>("vertical");
        QTest::addColumn<int>("horizontal");
        QTest::addColumn<qreal>("lastX");
        // The rows fit lines every 56 px from 0. A width of 560 gives 560 / 56 + 1 = 11 lines, the
        // last drawn at 559 because 560 would lie outside. A width of 570 also gives 11, with the
        // last at its true place, 560. Heights of 336 and 340 both give 7.
        QTest::newRow("560x336") << 560 << 336 << 11 << 7 << qreal(559);
        QTest::newRow("570x340") << 570 << 340 << 11 << 7 << qreal(560);
    }
    void gridLineCounts()
    {
        QFETCH(int, stageWidth);
        QFETCH(int, stageHeight);
        QFETCH(int, vertical);
        QFETCH(int, horizontal);
        QFETCH(qreal, lastX);
        // Below 1080 the stage is the window less 20 left, 12 right, the header and 20 above and below.
        Screen s({stageWidth + 32, stageHeight + 76 + 40});
        auto *grid = s.find(QStringLiteral("stageGrid"));
        QCOMPARE(grid->width(), qreal(stageWidth));
        QCOMPARE(grid->height(), qreal(stageHeight));
        auto *lines = grid->findChild<QQuickItem *>(QStringLiteral("gridVerticalLines"));
        QCOMPARE(lines->property("count").toInt(), vertical);
        QCOMPARE(
            grid->findChild<QQuickItem *>(QStringLiteral("gridHorizontalLines"))->property("count").toInt(),
            horizontal);
        QQuickItem *last = nullptr;
        // The last line is fetched by its index, one less than the count that has just been
        // confirmed.
        QMetaObject::invokeMethod(lines, "itemAt", Q_RETURN_ARG(QQuickItem *, last),
                                  Q_ARG(int, vertical - 1));
        QCOMPARE(last->x(), lastX);
    }

    void layoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("labels");
        QTest::addColumn<bool>("pills");
        QTest::addColumn<bool>("panel");
        // The rows stand in pairs on both sides of a limit: labels from 760, the header's pills
        // from 1020 and the side panel from 1080. The wider one of each pair is the first width
        // with the new part.
        QTest::newRow("759") << 759 << false << false << false;
        QTest::newRow("760") << 760 << true << false << false;
        QTest::newRow("1019") << 1019 << true << false << false;
        QTest::newRow("1020") << 1020 << true << true << false;
        QTest::newRow("1079") << 1079 << true << true << false;
        QTest::newRow("1080") << 1080 << true << true << true;
    }
    void layoutFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, labels);
        QFETCH(bool, pills);
        QFETCH(bool, panel);
        Screen s({width, 800});
        auto *local = s.find(QStringLiteral("openLocalButton"));
        QCOMPARE(!s.find(QStringLiteral("header"))->property("compact").toBool(), labels);
        // With its label the button is at least 118 px wide, without it exactly 42 px, so a label
        // that was merely hidden without giving up its room would fail.
        QCOMPARE(local->width() >= 118, labels);
        if (!labels)
            QCOMPARE(local->width(), qreal(42));
        QCOMPARE(s.shows(QStringLiteral("headerPills")), pills);
        QCOMPARE(s.shows(QStringLiteral("sidePanel")), panel);
        if (panel)
            QCOMPARE(s.find(QStringLiteral("sidePanel"))->width(), qreal(318));
    }

    void sidePanelShowsTheState()
    {
        Screen s;
        QVERIFY(s.shows(QStringLiteral("nowPlayingEmpty")));
        QCOMPARE(s.find(QStringLiteral("recentCount"))->property("text").toString(), QStringLiteral("0"));
        QVERIFY(s.shows(QStringLiteral("recentEmptyText")));
        for (const char *name : {"memcSettingSwitch", "aiSettingSwitch", "experimentalSettingSwitch",
                                 "superResolutionSettingSwitch"})
            QVERIFY2(!s.find(QLatin1String(name))->property("checked").toBool(), name);
        // The target selector belongs to a feature that is off, so the panel leaves it out while
        // the four switches are unchecked.
        QVERIFY(!s.shows(QStringLiteral("memcTargetSelector")));

        s.open(QStringLiteral("/v/older.mp4"), MediaKind::local);
        s.open(QStringLiteral("https://example.com/live/index.m3u8"), MediaKind::network);
        QTRY_COMPARE(s.find(QStringLiteral("recentCount"))->property("text").toString(), QStringLiteral("2"));
        QCOMPARE(s.find(QStringLiteral("nowPlayingKind"))->property("text").toString(),
                 QStringLiteral("HLS"));
        // The list runs from the latest to the oldest, so tile 0 is the media opened last, and the
        // selected tile is the one being played.
        QVERIFY(s.find(QStringLiteral("recentTile0"))->property("selected").toBool());
        QVERIFY(!s.find(QStringLiteral("recentTile1"))->property("selected").toBool());

        // A click on the older tile opens it again; it becomes first and selected.
        s.click(QStringLiteral("recentTile1"));
        // The engine gets the file as a URL, while the tile's title checked next is still the
        // plain path. Both are retried, as the list is reordered after the click.
        QTRY_COMPARE(s.calls(QStringLiteral("open ")).last(), QStringLiteral("open file:///v/older.mp4"));
        QTRY_COMPARE(s.find(QStringLiteral("recentTile0"))->property("title").toString(),
                     QStringLiteral("/v/older.mp4"));
        QVERIFY(s.find(QStringLiteral("recentTile0"))->property("selected").toBool());
    }

    // The player's window has no stencil buffer, which Qt Quick needs only to clip under a
    // rotation: no clipping item may be rotated, nor lie in a rotated one.
    void noClippingItemIsRotated()
    {
        Screen s;
        // Looks at the item and all its parents, since a rotation anywhere above turns the clip as
        // well. Besides the rotation property it reads the transform list, where anything other
        // than a Translate or a Scale counts as a rotation.
        const auto rotated = [](QQuickItem *item) {
            for (; item; item = item->parentItem()) {
                if (item->rotation() != 0)
                    return true;
                const QQmlListReference transforms(item, "transform"); // moving and scaling are fine
                for (qsizetype i = 0; i < transforms.count(); ++i) {
                    const QByteArray type = transforms.at(i)->metaObject()->className();
                    if (!type.contains("Translate") && !type.contains("Scale"))
                        return true;
                }
            }
            return false;
        };
        // Counts the clipping items in the whole window, pop-ups included, as it starts at the
        // window's content item. It gives -1 at the first one under a rotation, so the callers'
        // single check for at least 3 covers both a bad item and a walk that found too little.
        const auto clippingItems = [&] {
            int clipping = 0;
            QList<QQuickItem *> items{s.view->contentItem()};
            while (!items.isEmpty()) {
                QQuickItem *item = items.takeLast();
                // The children join the list before the clip test, so the items below one that
                // does not clip are visited too.
                items << item->childItems();
                if (!item->clip())
                    continue;
                ++clipping;
                if (rotated(item)) {
                    qWarning() << "clips under a rotation:" << item;
                    return -1;
                }
            }
            return clipping;
        };
        s.open(QStringLiteral("/v/a.mp4"), MediaKind::local);
        QTRY_VERIFY(s.shows(QStringLiteral("sidePanel")));
        QQuickItem *stage = s.find(QStringLiteral("playerStage"));
        // The menu is left open on purpose, so that its items are part of the count that follows.
        QVERIFY(!s.openContextMenu(stage->mapToScene(QPointF(60, 60)).toPoint()).isEmpty());
        QVERIFY(clippingItems() >= 3);
        s.closeMenus();
        QCoro::Task<void> dialog = flowOf([&] { s.state->sources()->showNetworkDialog(); });
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = s.find(QStringLiteral("networkAddressField"))));
        QVERIFY(clippingItems() >= 3);
        // Climbs from the field towards the content item. If the dialog were not below it, the
        // climb would end at null and the check after the loop would fail.
        while (field && field != s.view->contentItem()) // the walk reaches the dialog's items
            field = field->parentItem();
        QVERIFY(field);
        QTest::keyClick(s.view.get(), Qt::Key_Escape);
        QCoro::waitFor(dialog);
    }

    // The page around the stage is a picture of it that each frame copies: it shows the page and
    // the stage's rounded corners, leaves the stage itself open (black until the first video frame
    // under the scene), and follows what changes in it (here the theme, which fades over frames).
    void pageAroundTheStageIsDrawnAndFollowsItsChanges()
    {
        Screen s;
        s.open(QStringLiteral("/v/a.mp4"), MediaKind::local);
        QTRY_VERIFY(s.shows(QStringLiteral("sidePanel")));
        // Asks the view's own engine for the singleton, so the test changes the very theme object
        // that the QML on screen is bound to.
        auto *theme =
            s.view->engine()->singletonInstance<ThemeController *>(qmlTypeId("Tarn", 1, 0, "Theme"));
        QVERIFY(theme);
        QQuickItem *stage = s.find(QStringLiteral("playerStage"));
        QQuickItem *header = s.find(QStringLiteral("header"));
        // Plain header between the brand and the buttons; the stage's top left pixel, outside its
        // rounded outline; the middle of the stage, clear of the shade and the controls. (The
        // corners' canvases paint a frame or two after they show.)
        const QPoint page = header->mapToScene(QPointF(400, 20)).toPoint();
        const QPoint corner = stage->mapToScene(QPointF(0, 0)).toPoint();
        const QPoint open = s.centre(stage);
        // Grabs a new picture at each call and compares exact colours at all three points, so it
        // is meant to be retried until the frames have caught up.
        const auto shows = [&](QRgb pageColour) {
            const QImage shot = s.view->grabWindow();
            return shot.pixel(page) == pageColour && shot.pixel(corner) == pageColour &&
                   shot.pixel(open) == qRgb(0, 0, 0);
        };
        QTRY_VERIFY(shows(OrraColors::dark().background.rgb()));
        theme->setLight(true);
        // The colours pass through in-between values during the fade, none of which would match
        // exactly, so the comparison waits for its end.
        QTRY_VERIFY(!theme->isAnimating());
        QTRY_VERIFY(shows(OrraColors::light().background.rgb()));
    }

    void rateLabels_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("label");
        // A label has at least one decimal and at most two: 2 gives "2.0×", 0.75 stays "0.75×",
        // and 1.333 is cut to "1.33×".
        QTest::newRow("1") << 1.0 << QStringLiteral("1.0×");
        QTest::newRow("2") << 2.0 << QStringLiteral("2.0×");
        QTest::newRow("0.5") << 0.5 << QStringLiteral("0.5×");
        QTest::newRow("0.75") << 0.75 << QStringLiteral("0.75×");
        QTest::newRow("1.5") << 1.5 << QStringLiteral("1.5×");
        QTest::newRow("1.333") << 1.333 << QStringLiteral("1.33×");
    }
    void rateLabels()
    {
        QFETCH(double, rate);
        QFETCH(QString, label);
        QCOMPARE(PlaybackController::rateLabel(rate), label);
    }

    void droppedFilesPlayTheFirstAndRememberTheRest()
    {
        Screen s;
        QVERIFY(!s.shows(QStringLiteral("dropHint")));
        QMimeData data;
        // The folder has letters outside ASCII and the name has a space, so the engine must get
        // both percent-encoded, while the state and the recent list keep the readable path.
        const QString first = QString::fromUtf8("/tmp/拖放/a b.mp4");
        const QString link = QStringLiteral("https://media.invalid/live/index.m3u8");
        data.setUrls(
            {QUrl::fromLocalFile(first), QUrl::fromLocalFile(QStringLiteral("/tmp/c.mkv")), QUrl(link)});
        const DropResult dropped = dropOn(s, &data);
        QVERIFY(dropped.hintWhileDragging);
        QVERIFY(dropped.accepted);
        QTRY_VERIFY(
            s.engine->calls.contains(QStringLiteral("open file:///tmp/%E6%8B%96%E6%94%BE/a%20b.mp4")));
        QCOMPARE(s.state->playback()->currentSource(), first);
        // The recent list keeps the order of the drop, with the played file first, although the
        // others were never opened. The link is remembered as a network media.
        QCOMPARE(recentSources(s), QStringList({first, QStringLiteral("/tmp/c.mkv"), link}));
        QCOMPARE(s.state->sources()->recentEntries().at(2).kind, MediaKind::network);

        // A file already in the list moves to the front instead of appearing twice.
        QMimeData again;
        again.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/c.mkv"))});
        QVERIFY(dropOn(s, &again).accepted);
        QTRY_COMPARE(s.state->playback()->currentSource(), QStringLiteral("/tmp/c.mkv"));
        // The list still has three entries: /tmp/c.mkv moved from the second place to the first
        // and the other two kept their order.
        QCOMPARE(recentSources(s), QStringList({QStringLiteral("/tmp/c.mkv"), first, link}));
    }

    void droppedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened"); // empty: nothing opens
        // The space and the line break around the link have to be trimmed. In the next row the URI
        // is decoded to a local path, %E8%A7%86 being the UTF-8 form of 视.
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
        // The result of the drop is not looked at, as the rows differ in whether the text is
        // usable. What counts is whether something was opened.
        dropOn(s, &data);
        if (opened.isEmpty()) {
            // That nothing happens cannot be polled for, so some real time passes for a late open
            // to show itself before the checks.
            QTest::qWait(100);
            QVERIFY(!s.state->playback()->hasCurrent());
            QVERIFY(s.state->sources()->recentEntries().isEmpty());
        } else {
            QTRY_COMPARE(s.state->playback()->currentSource(), opened);
        }
    }
};

// The test class is defined in this source file, so the generated .moc file has to be included
// after it for its signals and slots to be linked.
QTEST_MAIN(PlayerScreenTest)
#include "tst_player_screen.moc"
