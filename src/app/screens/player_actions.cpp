/*
 * Holds one constant table that ties keys and context menu entries to calls on the screen's
 * controllers, plus the lookups that search it. A key press or a chosen menu name is matched to a
 * row, and the caller then invokes that row's `run` with the screen state. The rows keep no state
 * of their own: `offered`, `checked` and `run` ask the controllers afresh at each call. Small
 * builder functions fill the fields that a kind of row doesn't use, so that key rows, menu
 * entries, submenus and separators share one type.
 */
#include "screens/player_actions.h"

#include "screens/controls_visibility_controller.h"
#include "screens/downloads_controller.h"
#include "screens/file_associations_controller.h"
#include "screens/playback.h"
#include "screens/player_screen_state.h"
#include "screens/sources_controller.h"
#include "screens/telemetry_controller.h"

#include <array>
#include <chrono>

namespace tarn {

namespace {

using Place = PlayerMenuPlace;

// Each row holds only a span over its shortcuts, so these arrays are at namespace scope: their
// static storage lets the constexpr table point to them and keeps the spans valid for the whole
// run.
constexpr PlayerShortcut kSpace[] = {{Qt::Key_Space, Qt::NoModifier, "Space"}};
constexpr PlayerShortcut kLeft[] = {{Qt::Key_Left, Qt::NoModifier, "Left"}};
constexpr PlayerShortcut kRight[] = {{Qt::Key_Right, Qt::NoModifier, "Right"}};
constexpr PlayerShortcut kUp[] = {{Qt::Key_Up, Qt::NoModifier, "Up"}};
constexpr PlayerShortcut kDown[] = {{Qt::Key_Down, Qt::NoModifier, "Down"}};
constexpr PlayerShortcut kM[] = {{Qt::Key_M, Qt::NoModifier, "M"}};
// Two keys in one array share a single row, so either of them finds the same action.
constexpr PlayerShortcut kFullscreenKeys[] = {{Qt::Key_F, Qt::NoModifier, "F"},
                                              {Qt::Key_F11, Qt::NoModifier, "F11"}};
constexpr PlayerShortcut kEscape[] = {{Qt::Key_Escape, Qt::NoModifier, "Escape"}};
constexpr PlayerShortcut kBracketLeft[] = {{Qt::Key_BracketLeft, Qt::NoModifier, "["}};
constexpr PlayerShortcut kBracketRight[] = {{Qt::Key_BracketRight, Qt::NoModifier, "]"}};
constexpr PlayerShortcut kBackspace[] = {{Qt::Key_Backspace, Qt::NoModifier, "Backspace"}};
constexpr PlayerShortcut kComma[] = {{Qt::Key_Comma, Qt::NoModifier, ","}};
constexpr PlayerShortcut kPeriod[] = {{Qt::Key_Period, Qt::NoModifier, "."}};
// Control is required here, so a plain O matches nothing and stays free for the view.
constexpr PlayerShortcut kCtrlO[] = {{Qt::Key_O, Qt::ControlModifier, "Ctrl+O"}};
constexpr PlayerShortcut kCtrlU[] = {{Qt::Key_U, Qt::ControlModifier, "Ctrl+U"}};

// Converts the step to the unit of the duration overload of `seekBy`; the overload that takes a
// double counts milliseconds instead.
std::chrono::microseconds seekStep()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Playback::kSeekStep);
}

// A named function rather than a lambda, so that several rows can use it, as their `offered`
// pointer or inside a longer condition.
bool hasCurrent(const PlayerScreenState &screen)
{
    return screen.playback()->hasCurrent();
}

bool playsNetwork(const PlayerScreenState &screen)
{
    return screen.playback()->currentIsNetwork();
}

// A key-only action.
constexpr PlayerAction key(const char *name, std::span<const PlayerShortcut> shortcuts, const char *help,
                           bool (*run)(PlayerScreenState &))
{
    // `Place::None` keeps the row out of `playerMenuAction`, even when the name asked for is its
    // own.
    return {name, shortcuts, help, Place::None, "", "", nullptr, nullptr, run};
}

// A context menu entry without a key.
constexpr PlayerAction menuItem(const char *name, const char *text, const char *icon,
                                bool (*offered)(const PlayerScreenState &),
                                bool (*checked)(const PlayerScreenState &), bool (*run)(PlayerScreenState &))
{
    // With an empty shortcut span, the inner loop of `playerActionForKey` has nothing to compare,
    // so a key press can't reach this row.
    return {name, {}, "", Place::Item, text, icon, offered, checked, run};
}

constexpr PlayerAction submenu(const char *name, const char *text, const char *icon,
                               bool (*offered)(const PlayerScreenState &))
{
    // `run` is null, so whoever walks the table must check the place or the pointer before calling
    // it.
    return {name, {}, "", Place::Submenu, text, icon, offered, nullptr, nullptr};
}

constexpr PlayerAction separator()
{
    return {"separator", {}, "", Place::Separator, "", "", nullptr, nullptr, nullptr};
}

// The menu's entries keep this order; the keys' order is the documentation's.
constexpr std::array kActions{
    key("togglePlayback", kSpace, "play or pause (with nothing open: choose a file)",
        [](PlayerScreenState &s) {
            s.playback()->togglePlayback();
            // True even if the controller changed nothing: the key counts as used and isn't left
            // to the view.
            return true;
        }),
    key("seekBackward", kLeft, "10 s back; quick presses and held keys add up",
        [](PlayerScreenState &s) {
            s.playback()->seekBy(-seekStep());
            return true;
        }),
    key("seekForward", kRight, "10 s forward; quick presses and held keys add up",
        [](PlayerScreenState &s) {
            s.playback()->seekBy(seekStep());
            return true;
        }),
    key("volumeUp", kUp, "volume up by 5",
        [](PlayerScreenState &s) {
            // The volume is read at each press, so repeated presses step from the current value
            // and not from a remembered one.
            s.playback()->setVolume(s.playback()->volume() + Playback::kVolumeStep);
            return true;
        }),
    key("volumeDown", kDown, "volume down by 5",
        [](PlayerScreenState &s) {
            s.playback()->setVolume(s.playback()->volume() - Playback::kVolumeStep);
            return true;
        }),
    key("toggleMute", kM, "mute, or back to the volume before",
        [](PlayerScreenState &s) {
            s.playback()->toggleMute();
            return true;
        }),
    key("toggleFullscreen", kFullscreenKeys, "full screen on or off",
        [](PlayerScreenState &s) {
            s.controls()->toggleFullscreen();
            return true;
        }),
    // Outside full screen the key is left to whatever else wants it.
    key("leaveFullscreen", kEscape, "leave full screen",
        [](PlayerScreenState &s) {
            if (!s.controls()->fullscreen())
                return false;
            // This call switches both ways; the check above makes it only ever leave full screen.
            // Without it, Escape in a window would enter full screen.
            s.controls()->toggleFullscreen();
            return true;
        }),
    // Shortcuts users know from other players.
    key("slower", kBracketLeft, "rate down through the rate menu's values (0.5× to 2.0×)",
        [](PlayerScreenState &s) {
            s.playback()->stepRate(false);
            return true;
        }),
    key("faster", kBracketRight, "rate up through the rate menu's values (0.5× to 2.0×)",
        [](PlayerScreenState &s) {
            s.playback()->stepRate(true);
            return true;
        }),
    key("normalRate", kBackspace, "rate back to 1.0×",
        [](PlayerScreenState &s) {
            s.playback()->setRate(1.0);
            return true;
        }),
    key("previousFrame", kComma, "one frame back, while paused",
        [](PlayerScreenState &s) { return s.playback()->stepFrame(false); }),
    key("nextFrame", kPeriod, "one frame forward, while paused",
        [](PlayerScreenState &s) { return s.playback()->stepFrame(true); }),
    key("openFile", kCtrlO, "open a file (the video dialog)",
        [](PlayerScreenState &s) {
            s.sources()->pickLocalMedia();
            return true;
        }),
    key("openAddress", kCtrlU, "open a network address",
        [](PlayerScreenState &s) {
            s.sources()->showNetworkDialog();
            return true;
        }),

    menuItem(
        "showFps", "显示实时 FPS", "", nullptr,
        [](const PlayerScreenState &s) { return s.telemetry()->fpsVisible(); },
        [](PlayerScreenState &s) {
            // Inverts the same value that `checked` reads, so the tick and the effect of choosing
            // the entry can't disagree.
            s.telemetry()->setFpsVisible(!s.telemetry()->fpsVisible());
            return true;
        }),
    menuItem(
        "playbackStats", "显示网络播放统计", "", playsNetwork,
        [](const PlayerScreenState &s) { return s.telemetry()->statsVisible(); },
        [](PlayerScreenState &s) {
            s.telemetry()->setStatsVisible(!s.telemetry()->statsVisible());
            return true;
        }),
    menuItem("addSubtitle", "添加字幕文件...", "subtitles", hasCurrent, nullptr,
             [](PlayerScreenState &s) {
                 s.sources()->addSubtitleFile();
                 return true;
             }),
    // The file's own tracks, where there is a choice between them.
    submenu("subtitleTracks", "字幕轨道", "closed_caption",
            [](const PlayerScreenState &s) { return hasCurrent(s) && s.playback()->offersSubtitleTracks(); }),
    submenu("audioTracks", "音轨", "audiotrack",
            [](const PlayerScreenState &s) { return hasCurrent(s) && s.playback()->offersAudioTracks(); }),
    menuItem("download", "下载当前视频...", "download", playsNetwork, nullptr,
             [](PlayerScreenState &s) {
                 s.downloads()->downloadCurrentMedia();
                 return true;
             }),
    separator(),
    menuItem("fileAssociations", "文件关联设置...", "link", nullptr, nullptr,
             [](PlayerScreenState &s) {
                 s.fileAssociations()->showSettings();
                 return true;
             }),
};

} // namespace

std::span<const PlayerAction> playerActions()
{
    // The span covers the key-only rows too, so code that builds the menu from it has to skip
    // those with `Place::None`.
    return kActions;
}

const PlayerAction *playerActionForKey(int key, int modifiers)
{
    const auto pressed = Qt::KeyboardModifiers::fromInt(modifiers);
    for (const PlayerAction &action : kActions) {
        for (const PlayerShortcut &shortcut : action.shortcuts) {
            // Only the required modifiers are compared. Ctrl+Shift+U masked with Ctrl leaves Ctrl,
            // which matches `openAddress`; a plain U leaves nothing and fails. The first match
            // wins, so a future row for plain U placed before `openAddress` would also take
            // Ctrl+U, because a shortcut that needs no modifier accepts them all.
            if (shortcut.key == key && (pressed & shortcut.needs) == shortcut.needs)
                return &action;
        }
    }
    return nullptr;
}

const PlayerAction *playerMenuAction(QStringView choice)
{
    for (const PlayerAction &action : kActions) {
        // Compares the row's name, not its displayed text. Restricting the search to `Item` means
        // that a row found here has a `run` to call; submenus and separators have none. `offered`
        // isn't consulted, so an entry is found even while the menu would leave it out.
        if (action.menuPlace == PlayerMenuPlace::Item && choice == QLatin1String(action.name))
            return &action;
    }
    return nullptr;
}

} // namespace tarn
