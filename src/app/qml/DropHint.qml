import QtQuick
import Tarn

// Files or a link dragged over the window: anything dropped plays. While a drag hovers, an accent
// frame with a hint covers the screen.
DropArea {
    id: area

    required property PlayerScreenState screenState

    onDropped: (drop) => {
        area.screenState.sources.openDropped(drop.urls, drop.hasText ? drop.text : "");
        drop.acceptProposedAction();
    }

    Rectangle {
        objectName: "dropHint"
        anchors.fill: parent
        anchors.margins: 8
        visible: area.containsDrag
        radius: 12
        color: Qt.rgba(Theme.orra.accent.r, Theme.orra.accent.g, Theme.orra.accent.b, 0.08)
        border.width: 2
        border.color: Theme.orra.accent

        Rectangle {
            anchors.centerIn: parent
            width: hint.implicitWidth + 40
            height: hint.implicitHeight + 24
            radius: 8
            color: Theme.orra.surfaceRaised
            border.width: 1
            border.color: Theme.orra.border

            TarnText {
                id: hint
                anchors.centerIn: parent
                text: "松开即可播放"
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
        }
    }
}
