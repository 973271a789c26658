import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The theme's switch. It shows `on` and reports a flip through flipped(); the owner decides the new
// state, so the switch returns to `on` right after a flip.
Switch {
    id: control

    property bool on: false
    signal flipped()

    focusPolicy: Qt.NoFocus
    padding: 0
    // Only the indicator shows; without these the switch measures zero and its track overhangs.
    implicitWidth: indicator.implicitWidth
    implicitHeight: indicator.implicitHeight
    checked: on
    onToggled: {
        control.flipped();
        control.checked = Qt.binding(function() { return control.on; });
    }

    indicator: Rectangle {
        implicitWidth: 40
        implicitHeight: 24
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 12
        color: control.checked ? Theme.orra.accent : Theme.orra.surfaceRaised
        border.width: 1
        border.color: Theme.orra.border

        Rectangle {
            readonly property real size: control.checked ? 18 : 14
            width: size
            height: size
            radius: size / 2
            x: control.checked ? parent.width - width - 3 : 5
            anchors.verticalCenter: parent.verticalCenter
            color: control.checked ? Theme.orra.onAccent : Theme.orra.textSecondary
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Item {}
}
