import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The theme's pop-up menu: raised surface, radius 8, 1 px outline. Given the screen's controls, it
// holds them shown while it is open, so that the bar never fades away under it.
Menu {
    id: menu

    property ControlsVisibilityController controls: null
    property bool holdsControls: false
    // The icon of this menu's entry where it is a submenu of another.
    property string iconName

    // Entries made for submenus look like the others.
    delegate: TarnMenuItem {
        objectName: subMenu ? subMenu.objectName + "Entry" : ""
        iconName: subMenu ? (subMenu as TarnMenu)?.iconName ?? "" : ""
    }

    topPadding: 6
    bottomPadding: 6
    margins: 8

    onVisibleChanged: {
        if (visible && !holdsControls && controls) {
            holdsControls = true;
            controls.menuOpened();
        } else if (!visible && holdsControls) {
            holdsControls = false;
            controls.menuClosed();
        }
    }

    background: Rectangle {
        implicitWidth: 180
        color: Theme.orra.surfaceRaised
        border.width: 1
        border.color: Theme.orra.border
        radius: 8
    }
}
