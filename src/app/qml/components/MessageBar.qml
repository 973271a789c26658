import QtQuick
import Tarn

// The transient message near the bottom of the window; a new message replaces the one shown.
Rectangle {
    id: bar

    property string text

    implicitWidth: Math.min(label.implicitWidth + 32, parent ? parent.width - 48 : 600)
    implicitHeight: label.implicitHeight + 24
    width: implicitWidth
    height: implicitHeight
    radius: 8
    color: Theme.orra.surfaceRaised
    border.width: 1
    border.color: Theme.orra.border
    opacity: text !== "" ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    TarnText {
        id: label
        objectName: "messageText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, bar.width - 32)
        text: bar.text
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}
