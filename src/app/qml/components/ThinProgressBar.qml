import QtQuick
import Tarn

// A 4 px progress bar with rounded ends: filled to `progress`, or a moving segment while progress < 0.
Rectangle {
    id: bar

    property real progress: -1

    implicitHeight: 4
    radius: 2
    color: Theme.orra.overlayBorder
    clip: true

    Rectangle {
        visible: bar.progress >= 0
        width: Math.max(0, Math.min(1, bar.progress)) * bar.width
        height: bar.height
        radius: 2
        color: Theme.orra.accent
    }

    Rectangle {
        id: runner
        visible: bar.progress < 0
        width: bar.width * 0.3
        height: bar.height
        radius: 2
        color: Theme.orra.accent

        NumberAnimation on x {
            from: -bar.width * 0.3
            to: bar.width
            duration: 1300
            loops: Animation.Infinite
            running: runner.visible
        }
    }
}
