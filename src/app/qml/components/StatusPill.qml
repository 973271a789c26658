import QtQuick
import Tarn

// A small rounded badge with an icon and a tag; `overlay` for pills drawn over the video.
Rectangle {
    id: pill

    property string iconName
    property string text
    property color tint: Theme.orra.accent
    property bool overlay: false

    implicitWidth: row.implicitWidth + 20
    implicitHeight: 28
    width: implicitWidth
    height: implicitHeight
    radius: 6
    color: overlay ? Qt.rgba(Theme.orra.onAccent.r, Theme.orra.onAccent.g, Theme.orra.onAccent.b, 0.72)
                   : Qt.rgba(tint.r, tint.g, tint.b, 0.09)
    border.width: 1
    border.color: overlay ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(tint.r, tint.g, tint.b, 0.22)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: pill.iconName
            size: 10
            color: pill.tint
        }
        TarnText {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.text
            font.pixelSize: 9
            font.weight: 700
            color: pill.overlay ? Theme.orra.stageText : pill.tint
        }
    }
}
