import QtQuick
import Tarn

// The engine's subtitle text over the picture: white, 32 px, on black at two thirds opacity.
Item {
    id: root

    property string text

    visible: text !== ""

    Rectangle {
        anchors.centerIn: label
        width: label.paintedWidth + 12
        height: label.paintedHeight + 4
        color: "#AA000000"
    }
    TarnText {
        id: label
        objectName: "subtitleText"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 24
        text: root.text
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 32
        font.weight: 400
        lineHeight: 1.4
        color: "white"
    }
}
