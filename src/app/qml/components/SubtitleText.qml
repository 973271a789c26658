import QtQuick
import Tarn

// The engine's subtitle text over the picture: white, on black at two thirds opacity. The size
// follows the stage's height, as the picture does: 32 px on the stage of the default window
// (1280 x 800), never below 24 px, so a full-screen stage reads as in other players.
Item {
    id: root

    property string text
    property real stageHeight: referenceStageHeight
    readonly property real referenceStageHeight: 684
    readonly property int pixelSize: Math.max(24, Math.round(32 * stageHeight / referenceStageHeight))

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
        font.pixelSize: root.pixelSize
        font.weight: 400
        lineHeight: 1.4
        color: "white"
    }
}
