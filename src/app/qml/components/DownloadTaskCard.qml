import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Tarn

// A running task over the stage: title, status, progress and a cancel button. Also used for the
// offline enhancement jobs.
OverlayCard {
    id: card

    property string title
    property string status
    property real progress: -1
    property string cancelTip: "取消下载"
    signal cancel()

    ColumnLayout {
        width: parent.width
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Icon {
                name: "downloading"
                size: 16
                color: Theme.orra.accent
            }
            TarnText {
                Layout.fillWidth: true
                text: card.title
                font.pixelSize: 11
                font.weight: 700
                color: Theme.orra.overlayText
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Button {
                id: closeButton
                objectName: card.objectName + "Cancel"
                implicitWidth: 24
                implicitHeight: 24
                padding: 0
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                onClicked: card.cancel()
                contentItem: Icon {
                    name: "close"
                    size: 16
                    color: Theme.orra.overlayTextSecondary
                }
                background: Rectangle {
                    radius: 7
                    color: Theme.orra.accent
                    opacity: closeButton.hovered ? 0.12 : 0
                }
                HoverTip {
                    text: card.cancelTip
                    visible: closeButton.hovered
                }
            }
        }
        TarnText {
            Layout.fillWidth: true
            text: card.status !== "" ? card.status : "下载中..."
            font.pixelSize: 9
            color: Theme.orra.overlayTextSecondary
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        ThinProgressBar {
            Layout.fillWidth: true
            Layout.topMargin: 2
            progress: card.progress
        }
    }
}
