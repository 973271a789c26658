import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The theme's pop-up menu: raised surface, radius 8, 1 px outline.
Menu {
    id: menu

    topPadding: 6
    bottomPadding: 6
    margins: 8

    background: Rectangle {
        implicitWidth: 180
        color: Theme.orra.surfaceRaised
        border.width: 1
        border.color: Theme.orra.border
        radius: 8
    }
}
