import QtQuick
import Tarn

// The busy sign in the middle of the stage: a dark disc with a spinning accent ring.
Rectangle {
    width: 54
    height: 54
    radius: 27
    color: Qt.rgba(Theme.orra.overlaySurface.r, Theme.orra.overlaySurface.g, Theme.orra.overlaySurface.b, 0.82)
    border.width: 1
    border.color: Theme.orra.overlayBorder

    SpinnerRing {
        anchors.fill: parent
        anchors.margins: 16
        lineWidth: 2
        color: Theme.orra.accent
        visible: parent.opacity > 0
    }
}
