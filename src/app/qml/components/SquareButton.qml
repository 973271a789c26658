import QtQuick
import QtQuick.Controls.Basic
import Tarn

// A 42 x 42 header button: raised fill, outline, icon 19. While busy it shows a circular progress
// (endless when progress < 0). Its tooltip also shows while it is disabled.
Item {
    id: root

    property string iconName
    property string tip
    property bool busy: false
    property real progress: -1
    property bool buttonEnabled: true
    signal clicked()

    implicitWidth: 42
    implicitHeight: 42

    Button {
        id: button
        objectName: root.objectName + "Control"
        anchors.fill: parent
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        padding: 0
        enabled: root.buttonEnabled
        onClicked: root.clicked()

        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                visible: !root.busy
                name: root.iconName
                size: 19
                color: button.enabled ? Theme.orra.textPrimary : Theme.orra.textMuted
            }
            SpinnerRing {
                anchors.centerIn: parent
                visible: root.busy
                width: 18
                height: 18
                lineWidth: 2
                progress: root.progress
            }
        }

        background: Rectangle {
            radius: 8
            color: Theme.orra.surfaceRaised
            border.width: 1
            border.color: Theme.orra.border

            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Theme.orra.accent
                opacity: button.enabled && (button.pressed || button.hovered) ? 0.12 : 0
            }
        }
    }

    HoverHandler {
        id: hover
    }

    HoverTip {
        text: root.tip
        visible: hover.hovered && root.tip !== ""
    }
}
