import QtQuick
import Tarn

// Covers the stage when a media cannot be played: icon, title, the message, "关闭" and "重试".
// Only its buttons take clicks; other taps reach the stage's own gestures.
Rectangle {
    id: overlay

    property string message
    property bool canRetry: false
    signal dismiss()
    signal retry()

    color: Qt.rgba(Theme.orra.overlayScrim.r, Theme.orra.overlayScrim.g, Theme.orra.overlayScrim.b, 0.96)

    Column {
        anchors.centerIn: parent
        width: Math.min(520, overlay.width - 48)
        spacing: 0

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "error_outline"
            size: 34
            color: Theme.orra.danger
        }
        Item { width: 1; height: 14 }
        TarnText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "无法播放此媒体"
            font.pixelSize: 17
            font.weight: 600
            color: Theme.orra.overlayText
        }
        Item { width: 1; height: 8 }
        TarnText {
            objectName: "errorMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: overlay.message
            font.pixelSize: 11
            lineHeight: 1.5
            color: Theme.orra.overlayTextSecondary
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
        }
        Item { width: 1; height: 20 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10

            TarnButton {
                objectName: "errorCloseButton"
                text: "关闭"
                contentColor: Theme.orra.overlayTextSecondary
                outlineColor: Theme.orra.overlayBorder
                onClicked: overlay.dismiss()
            }
            TarnButton {
                objectName: "errorRetryButton"
                visible: overlay.canRetry
                text: "重试"
                filled: true
                onClicked: overlay.retry()
            }
        }
    }
}
