import QtQuick
import Tarn

// The brand mark: an accent square with a rounded play triangle and a warm dot at its upper right.
Rectangle {
    id: mark

    property real size: 36

    width: size
    height: size
    radius: 8
    color: Theme.orra.accent
    clip: true

    PlayGlyph {
        anchors.centerIn: parent
        size: mark.size * 0.72
        color: Theme.orra.onAccent
    }

    Rectangle {
        objectName: "orraMarkDot"
        width: mark.size * 0.14
        height: width
        radius: width / 2
        x: mark.size - mark.size * 0.14 - width
        y: mark.size * 0.14
        color: Theme.orra.accentWarm
    }
}
