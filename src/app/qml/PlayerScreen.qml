import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The player screen. (Named screenState: Item already has a "state" property.)
FocusScope {
    id: screen

    required property PlayerScreenState screenState
    property bool isLightTheme: false
    signal toggleTheme()

    focus: true
    Keys.onPressed: (event) => { event.accepted = screen.screenState.handleKey(event.key) }

    Rectangle {
        anchors.fill: parent
        color: "black"

        MpvVideoItem {
            objectName: "videoView"
            anchors.fill: parent
            engine: screen.screenState.engine
        }

        Text {
            objectName: "errorText"
            anchors.centerIn: parent
            visible: screen.screenState.errorText !== ""
            text: screen.screenState.errorText
            color: Theme.orra.danger
            font: Theme.bodyFont
        }
    }

    Rectangle {
        objectName: "messageBar"
        visible: screen.screenState.message !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: messageText.implicitWidth + 32
        height: messageText.implicitHeight + 20
        radius: 8
        color: Theme.orra.surfaceRaised
        border.color: Theme.orra.border
        border.width: 1
        Text {
            id: messageText
            anchors.centerIn: parent
            text: screen.screenState.message
            color: Theme.orra.textPrimary
            font.pixelSize: 12
        }
    }
}
