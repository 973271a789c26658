import QtQuick
import Tarn

// What the page draws around and over the stage's edge outside full screen: the shadow, the
// rounded corners (page colour outside them) and the outline. Lay it over the stage.
Item {
    id: frame

    readonly property real radius: 8

    SoftShadow {
        id: shadow
        anchors.fill: parent
        anchors.margins: -shadow.padding
        radius: frame.radius
        blurRadius: 20
        offsetY: 8
        color: Qt.rgba(0, 0, 0, Theme.light ? 0.08 : 0.28)
        // The video lies under the stage's corners; the corner mask covers the page side.
        underCorners: false
    }
    CornerMask {
        anchors.fill: parent
        radius: frame.radius
        color: Theme.orra.background
    }
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: frame.radius
        border.width: 1
        border.color: Theme.orra.divider
    }
}
