import QtQuick
import QtQuick.Controls.Basic
import Tarn

// What the empty stage offers: a play tile, "打开视频" and the two ways to open a media.
Flickable {
    id: root

    signal pickLocal()
    signal openNetwork()

    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 48)
    boundsBehavior: Flickable.StopAtBounds
    interactive: contentHeight > height
    clip: true

    Column {
        id: column
        width: Math.min(root.width - 32, 420)
        anchors.horizontalCenter: parent.horizontalCenter
        y: (root.contentHeight - implicitHeight) / 2
        spacing: 0

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 66
            height: 66
            radius: 8
            color: Theme.orra.surfaceRaised
            border.width: 1
            border.color: Theme.orra.border

            PlayGlyph {
                anchors.centerIn: parent
                size: 38
                color: Theme.orra.accent
            }
        }
        Item { width: 1; height: 20 }
        TarnText {
            objectName: "emptyStageTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "打开视频"
            font: Theme.headlineFont
            color: Theme.orra.textPrimary
        }
        Item { width: 1; height: 8 }
        TarnText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "HLS · MKV · MP4 · WEBM"
            font: Theme.captionFont
            color: Theme.orra.textSecondary
        }
        Item { width: 1; height: 24 }
        Grid {
            // Side by side, or one under the other (10 apart) when the stage is too narrow.
            readonly property real rowWidth: localButton.implicitWidth + columnSpacing + networkButton.implicitWidth
            anchors.horizontalCenter: parent.horizontalCenter
            columns: rowWidth <= column.width ? 2 : 1
            columnSpacing: 10
            rowSpacing: 10
            horizontalItemAlignment: Grid.AlignHCenter

            TarnButton {
                id: localButton
                objectName: "emptyLocalButton"
                text: "选择本地视频"
                iconName: "folder_open"
                filled: true
                minWidth: 160
                minHeight: 46
                onClicked: root.pickLocal()
            }
            TarnButton {
                id: networkButton
                objectName: "emptyNetworkButton"
                text: "播放 m3u8 / URL"
                iconName: "link"
                minWidth: 172
                minHeight: 46
                onClicked: root.openNetwork()
            }
        }
    }
}
