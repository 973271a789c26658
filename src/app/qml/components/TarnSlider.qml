import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The theme's slider: 3 px track (accent before the thumb, outline colour after), round thumb of
// radius 5 and an accent halo while pressed.
Slider {
    id: control

    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    padding: 0
    leftPadding: 2
    rightPadding: 2
    implicitHeight: 28

    background: Item {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: control.availableWidth
        height: 3

        Rectangle {
            anchors.fill: parent
            radius: 1.5
            color: Theme.orra.border
        }
        Rectangle {
            width: control.handle.x + control.handle.width / 2 - control.leftPadding
            height: parent.height
            radius: 1.5
            color: Theme.orra.accent
            visible: control.enabled
        }
    }

    handle: Item {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: 10
        height: 10
        visible: control.enabled

        Rectangle {
            anchors.centerIn: parent
            width: 28
            height: 28
            radius: 14
            color: Theme.orra.accent
            opacity: control.pressed ? 0.15 : 0
        }
        Rectangle {
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 5
            color: Theme.orra.textPrimary
        }
    }
}
