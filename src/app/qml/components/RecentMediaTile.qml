import QtQuick
import Tarn

// One entry of the recent list; a click opens it again.
Rectangle {
    id: tile

    property string title
    property string subtitle
    property bool network: false
    property bool selected: false
    signal clicked()

    implicitHeight: 48
    radius: 6
    // Only the selection fades; the colour itself follows the theme (and each step of its switch)
    // at once, like every other tile.
    property real selection: selected ? 1 : 0
    Behavior on selection { NumberAnimation { duration: 200 } }
    color: Qt.rgba(Theme.orra.surfaceRaised.r, Theme.orra.surfaceRaised.g, Theme.orra.surfaceRaised.b, selection)

    Rectangle {
        id: badge
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        radius: 6
        color: tile.selected ? Theme.orra.accentSoft : Theme.orra.surfaceMuted

        Icon {
            anchors.centerIn: parent
            name: tile.network ? "public" : "movie"
            size: 17
            color: tile.selected ? Theme.orra.accent : Theme.orra.textMuted
        }
    }

    Column {
        anchors.left: badge.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        TarnText {
            objectName: "recentTitle"
            width: parent.width
            text: tile.title
            font.pixelSize: 12
            color: tile.selected ? Theme.orra.textPrimary : Theme.orra.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        TarnText {
            width: parent.width
            text: tile.subtitle
            font.pixelSize: 9
            color: Theme.orra.textMuted
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.clicked()
    }
}
