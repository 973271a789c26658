/*
 * Exercises how start arguments become sources and how the theme reaches the title bar and the
 * palette. Arguments go through chooseInitialSource and chooseStartSources, whose results have to
 * agree on the first source. TarnAppState is driven against a channel that records what the window
 * is told, so a toggle can be followed without a real window. Palette checks compare blended
 * colours with worked values, and the controller check lets the event loop run until the animation
 * has ended.
 */
#include "app_entry.h"
#include "platform/window_channel.h"
#include "tarn_app_state.h"
#include "theme/orra_colors.h"
#include "theme/theme_controller.h"

#include <QtTest>

using namespace tarn;

namespace {
// Stands in for the window. The argument is stored before the reply is chosen, so a call answered
// with an error is recorded too.
class RecordingChannel : public WindowChannel
{
public:
    QList<QVariant> darkArguments;
    bool answerError = false;
    ChannelReply invokeMethod(const QString &method, const QVariant &argument) override
    {
        if (method == QStringLiteral("setDarkMode"))
            darkArguments << argument;
        return answerError ? ChannelReply::error("invalid_arguments", "Expected a boolean.")
                           : ChannelReply::success();
    }
};
} // namespace

class AppRootTest : public QObject
{
    Q_OBJECT
private slots:
    void initialSource_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("chosen"); // "<none>" when absent
        QTest::newRow("none") << QStringList{} << "<none>";
        QTest::newRow("first non-dash")
            << QStringList{"--foo", "C:\\v\\a.mkv", "D:\\b.mp4"} << "C:\\v\\a.mkv";
        QTest::newRow("lone dash skipped") << QStringList{"-", "-x"} << "<none>";
        QTest::newRow("empty text chosen") << QStringList{"", "b.mp4"} << "";
    }
    void initialSource()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, chosen);
        QCOMPARE(chooseInitialSource(arguments).value_or(QStringLiteral("<none>")), chosen);
    }

    void laterSourcesAreRemembered_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("remembered");
        QTest::newRow("one") << QStringList{"/v/a.mp4"} << QStringList{};
        QTest::newRow("in order, dashes and blanks left out")
            << QStringList{"-x", "/v/a.mp4", "/v/b.mp4", "-", " ", "/v/c.mp4"}
            << QStringList{"/v/b.mp4", "/v/c.mp4"};
        // The empty argument takes the initial place, so /v/b.mp4 is already a later source and is
        // remembered.
        QTest::newRow("after an empty initial one") << QStringList{"", "/v/b.mp4"} << QStringList{"/v/b.mp4"};
    }
    void laterSourcesAreRemembered()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, remembered);
        const StartSources chosen = chooseStartSources(arguments);
        QCOMPARE(chosen.initial, chooseInitialSource(arguments));
        QCOMPARE(chosen.remembered, remembered);
    }

    void themeTogglesSendTheTitleBarFlag()
    {
        RecordingChannel channel;
        TarnAppState state(&channel);
        state.attached();
        state.toggleTheme();
        QVERIFY(state.isLightTheme());
        state.toggleTheme();
        QVERIFY(!state.isLightTheme());
        // The state starts dark: attaching sends true, the first toggle sends false and the second
        // true again.
        QCOMPARE(channel.darkArguments, QList<QVariant>({true, false, true}));

        // An error answer changes nothing in the window.
        channel.answerError = true;
        state.toggleTheme();
        QVERIFY(state.isLightTheme());
    }

    void paletteInterpolation()
    {
        const OrraColors dark = OrraColors::dark();
        const OrraColors light = OrraColors::light();
        QCOMPARE(dark.lerp(&light, 0.0), dark);
        QCOMPARE(dark.lerp(&light, 1.0), light);
        QCOMPARE(dark.lerp(nullptr, 0.7), dark);
        const OrraColors half = dark.lerp(&light, 0.5);
        QCOMPARE(half.background.alpha(), 0xFF);
        // The added 1 rounds halves up: red is (12 + 248 + 1) / 2 = 130, and blue below is (19 +
        // 251 + 1) / 2 = 135.
        QCOMPARE(half.background.red(), (0x0C + 0xF8 + 1) / 2);
        QCOMPARE(half.background.blue(), (0x13 + 0xFB + 1) / 2);
        // The stage colours are the same in both palettes, so a blend must leave them unchanged at
        // each step.
        for (double t : {0.0, 0.25, 0.5, 1.0}) {
            const OrraColors mix = dark.lerp(&light, t);
            QCOMPARE(mix.stageText, dark.stageText);
            QCOMPARE(mix.stageTextSecondary, dark.stageTextSecondary);
            QCOMPARE(mix.stageTextMuted, dark.stageTextMuted);
            QCOMPARE(mix.stageBorder, QColor::fromRgba(0x33FFFFFF));
        }
        QCOMPARE(dark.fields().size(), 25);
        QCOMPARE(light.accent, QColor::fromRgba(0xFF087F68));
    }

    void themeSwitchAnimates()
    {
        ThemeController theme;
        QCOMPARE(theme.orra(), OrraColors::dark()); // dark without being told otherwise
        theme.setLight(true);
        // The blend is still under way here, so the light palette is compared only after the
        // animation has stopped.
        QVERIFY(theme.isAnimating());
        QTRY_VERIFY_WITH_TIMEOUT(!theme.isAnimating(), 2000);
        QCOMPARE(theme.orra(), OrraColors::light());
    }
};

QTEST_MAIN(AppRootTest)
#include "tst_app_root.moc"
