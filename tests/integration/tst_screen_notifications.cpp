// What a playing file makes the screen tell its views: on real libmpv, a second of playback
// notifies the playback controller's position and nothing else, so that the views bound to the
// other features are not re-evaluated on every tick.
#include "clips.h"
#include "fake_clock.h"
#include "fake_platform.h"
#include "mpv_engine_factory.h"
#include "notify_counter.h"
#include "screen_settle.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using namespace tarn;
using namespace tarn::test;

class ScreenNotificationsTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_clip;

private slots:
    void initTestCase()
    {
        m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(makeClip(m_clip, ClipSpec{4, 160, 90, 24, true, 24}));
    }

    void aPlayingSecondNotifiesOnlyThePosition()
    {
        FakeClock clock;
        FakePlatform platform;
        platform.temp = m_dir.path();
        PlayerScreenState state(mpvEngineFactory({{"vo", "null"}}, m_dir.path()), &platform, &clock);
        state.initialize(std::nullopt);
        QCoro::waitFor(state.openMedia(MediaEntry{QStringLiteral("clip"), m_clip, MediaKind::local}));
        QTRY_VERIFY_WITH_TIMEOUT(state.playback()->positionMs() > 300, 10000);

        NotifyCounter counter(screenParts(state));
        QTest::qWait(1000);
        const QStringList fired = counter.fired();
        QCOMPARE(fired.size(), 1);
        QVERIFY2(fired.first().startsWith(QStringLiteral("playback::positionChanged() x")),
                 qPrintable(fired.join(u',')));
        // The position really moved on meanwhile, in several steps.
        QVERIFY2(fired.first().section(u'x', -1).toInt() >= 3, qPrintable(fired.first()));
        state.dispose();
    }
};

QTEST_GUILESS_MAIN(ScreenNotificationsTest)
#include "tst_screen_notifications.moc"
