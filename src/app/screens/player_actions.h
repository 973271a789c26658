#pragma once

#include <QString>
#include <QtCore/qnamespace.h>
#include <span>

namespace tarn {

class PlayerScreenState;

/// A key that runs an action. `needs` are the modifiers it must be pressed with; any others are
/// ignored, so Ctrl+F acts as F.
struct PlayerShortcut
{
    Qt::Key key;
    Qt::KeyboardModifiers needs;
    /// As the documentation writes it ("Space", "Ctrl+O").
    const char *name;
};

enum class PlayerMenuPlace {
    None,      ///< Reached by its keys only.
    Item,      ///< An entry of the stage's context menu.
    Submenu,   ///< An entry that stands for a submenu the view fills (the file's tracks).
    Separator, ///< A line between entries.
};

/// One thing the user can do from the keyboard or the stage's context menu. Keys, menu and the
/// shortcut lists in the documentation all come from these rows: adding an action is one row.
struct PlayerAction
{
    /// The menu's choice, and how tests and diagnostics name the action.
    const char *name;
    std::span<const PlayerShortcut> shortcuts;
    /// What the documentation's shortcut lists say it does (empty for menu-only actions).
    const char *help;
    PlayerMenuPlace menuPlace;
    /// UTF-8.
    const char *menuText;
    const char *menuIcon;
    /// Whether the menu offers it now; null: always.
    bool (*offered)(const PlayerScreenState &screen);
    /// Null: the entry is not checkable.
    bool (*checked)(const PlayerScreenState &screen);
    /// Runs it; whether it acted (a key that did nothing is left to the view). Null for submenus
    /// and separators.
    bool (*run)(PlayerScreenState &screen);
};

/// Every action, the menu's entries in menu order.
std::span<const PlayerAction> playerActions();
/// The action a key runs, or null.
const PlayerAction *playerActionForKey(int key, int modifiers);
/// The context menu's action named `choice`, or null.
const PlayerAction *playerMenuAction(QStringView choice);

} // namespace tarn
