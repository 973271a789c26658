import QtQuick
import Tarn

// A small informative label; it has no action.
Rectangle {
    id: tag

    property string text

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 6
    width: implicitWidth
    height: implicitHeight
    radius: 4
    color: Theme.orra.surfaceRaised
    border.width: 1
    border.color: Theme.orra.divider

    TarnText {
        id: label
        anchors.centerIn: parent
        text: tag.text
        font.pixelSize: 9
        font.weight: 700
        color: Theme.orra.textMuted
    }
}
