import QtQuick
import QtQuick.Controls.Basic
import Tarn

// A square button of the controls bar (radius 7). The primary one is filled with the accent.
Button {
    id: control

    property string iconName
    property string tip
    property real edge: 34
    property bool primary: false

    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    padding: 0
    implicitWidth: edge
    implicitHeight: edge

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: control.iconName
            size: control.primary ? 25 : 20
            color: control.primary ? Theme.orra.onAccent : Theme.orra.overlayText
        }
    }

    background: Rectangle {
        radius: 7
        color: control.primary ? Theme.orra.accent : "transparent"

        Rectangle {
            anchors.fill: parent
            radius: 7
            color: control.primary ? Theme.orra.onAccent : Theme.orra.accent
            opacity: control.pressed || control.hovered ? 0.12 : 0
        }
    }

    HoverTip {
        text: control.tip
        visible: control.hovered && control.tip !== ""
    }
}
