import QtQuick
import Tarn

// "FPS 59.9" (or "FPS --") in a pill over the stage; pointer events pass through it.
Rectangle {
    id: badge

    // Frames per second, or undefined/null while unknown.
    property var fps: null

    implicitWidth: row.implicitWidth + 20
    implicitHeight: 28
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: Qt.rgba(Theme.orra.overlaySurface.r, Theme.orra.overlaySurface.g, Theme.orra.overlaySurface.b, 0.9)
    border.width: 1
    border.color: Theme.orra.overlayBorder

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: Theme.orra.accent
        }
        TarnText {
            objectName: "fpsText"
            anchors.verticalCenter: parent.verticalCenter
            text: badge.fps === null || badge.fps === undefined ? "FPS --" : "FPS " + Number(badge.fps).toFixed(1)
            font.pixelSize: 11
            font.weight: 700
            color: Theme.orra.overlayText
        }
    }
}
