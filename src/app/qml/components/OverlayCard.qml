import QtQuick
import Tarn

// A card floating over the video: overlay surface at 94 %, overlay outline, radius 8, soft shadow.
Item {
    id: card

    default property alias content: body.data
    property real padding: 12
    property bool blocksTaps: true

    implicitHeight: body.childrenRect.height + 2 * padding

    SoftShadow {
        id: shadow
        anchors.fill: parent
        anchors.margins: -shadow.padding
        radius: 8
        blurRadius: 16
        offsetY: 6
        color: Qt.rgba(0, 0, 0, Theme.light ? 0.08 : 0.25)
    }
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Qt.rgba(Theme.orra.overlaySurface.r, Theme.orra.overlaySurface.g, Theme.orra.overlaySurface.b, 0.94)
        border.width: 1
        border.color: Theme.orra.overlayBorder
    }
    // Taps on the card stop here and never reach the stage.
    MouseArea {
        anchors.fill: parent
        enabled: card.blocksTaps
        acceptedButtons: Qt.LeftButton
    }
    Item {
        id: body
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        height: childrenRect.height
    }
}
