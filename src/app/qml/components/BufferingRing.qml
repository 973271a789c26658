import QtQuick
import Tarn

// The busy sign in the middle of the stage: a dark disc with a spinning accent ring. It shows only
// once `busy` has lasted 400 ms, so that a quick open or a short stall draws no ring and no fade
// while the engine works on its first frames; it goes as soon as `busy` ends.
Rectangle {
    id: ring

    property bool busy: false
    // Shown at once: the user asked for this wait and looks for its sign.
    property bool prompt: false
    property bool shown: false

    width: 54
    height: 54
    radius: 27
    color: Qt.rgba(Theme.orra.overlaySurface.r, Theme.orra.overlaySurface.g, Theme.orra.overlaySurface.b, 0.82)
    border.width: 1
    border.color: Theme.orra.overlayBorder
    opacity: shown ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    onBusyChanged: {
        if (!busy)
            shown = false;
        else if (prompt)
            shown = true;
    }
    onPromptChanged: if (prompt && busy) shown = true
    Timer {
        interval: 400
        running: ring.busy && !ring.shown
        onTriggered: ring.shown = true
    }

    SpinnerRing {
        anchors.fill: parent
        anchors.margins: 16
        lineWidth: 2
        color: Theme.orra.accent
        visible: parent.opacity > 0
    }
}
