import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Tarn

// Network playback statistics over the stage: a heading with a close button and five rows. The
// values arrive as display texts; an absent value shows as "--".
OverlayCard {
    id: panel

    // Speed, cached, buffering, picture, frame rate.
    property var values: []
    signal close()

    readonly property var labels: ["网络速度", "已缓存", "缓冲状态", "画面", "帧率"]

    ColumnLayout {
        width: parent.width
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Icon {
                name: "insights"
                size: 16
                color: Theme.orra.accent
            }
            TarnText {
                Layout.fillWidth: true
                text: "网络播放统计"
                font.pixelSize: 12
                font.weight: 700
                color: Theme.orra.overlayText
            }
            Button {
                id: closeButton
                objectName: "statsCloseButton"
                implicitWidth: 24
                implicitHeight: 24
                padding: 0
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                onClicked: panel.close()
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
                    text: "关闭统计"
                    visible: closeButton.hovered
                }
            }
        }

        Repeater {
            model: panel.labels

            RowLayout {
                id: statRow
                required property int index
                required property string modelData
                Layout.fillWidth: true
                spacing: 0

                TarnText {
                    Layout.preferredWidth: 62
                    text: statRow.modelData
                    font.pixelSize: 11
                    color: Theme.orra.overlayTextSecondary
                }
                TarnText {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    text: {
                        const v = panel.values && panel.values.length > statRow.index ? panel.values[statRow.index] : undefined;
                        return v === undefined || v === null || v === "" ? "--" : v;
                    }
                    font.pixelSize: 11
                    color: Theme.orra.overlayText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
    }
}
