import QtQuick
import QtQuick.Layouts
import Tarn

// The update in progress: title, status and progress; no cancel, and taps pass through.
OverlayCard {
    id: card

    property string status
    property real progress: -1

    blocksTaps: false

    ColumnLayout {
        width: parent.width
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Icon {
                name: "system_update"
                size: 16
                color: Theme.orra.accent
            }
            TarnText {
                Layout.fillWidth: true
                text: "Tarn Player 更新"
                font.pixelSize: 11
                font.weight: 700
                color: Theme.orra.overlayText
                elide: Text.ElideRight
            }
        }
        TarnText {
            Layout.fillWidth: true
            text: card.status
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
