import QtQuick
import QtQuick.Controls.Basic
import Tarn

// A real-time enhancement switch of the controls bar: outlined box, tinted while on, spinner while busy.
Item {
    id: root

    property string label
    property string iconName
    property bool active: false
    property bool busy: false
    property bool compact: false
    property color tint: Theme.orra.accent
    signal clicked()

    readonly property color contentColor: active ? tint : Theme.orra.overlayTextSecondary

    implicitWidth: button.implicitWidth
    implicitHeight: 30

    Button {
        id: button
        objectName: root.objectName + "Control"
        anchors.fill: parent
        enabled: !root.busy
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        leftPadding: root.compact ? 8 : 10
        rightPadding: root.compact ? 8 : 10
        topPadding: 0
        bottomPadding: 0
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        onClicked: root.clicked()

        // A custom content item: deferring it would gain nothing, and its ids size it.
        contentItem: Item { // qmllint disable deferred-property-id
            implicitWidth: row.implicitWidth
            implicitHeight: row.implicitHeight

            Row {
                id: row
                anchors.centerIn: parent
                spacing: 5

                Item {
                    width: 14
                    height: 14
                    anchors.verticalCenter: parent.verticalCenter

                    Icon {
                        anchors.centerIn: parent
                        visible: !root.busy
                        name: root.iconName
                        size: 14
                        color: root.contentColor
                        Behavior on color { ColorAnimation { duration: 160 } }
                    }
                    SpinnerRing {
                        anchors.centerIn: parent
                        visible: root.busy
                        width: 13
                        height: 13
                        lineWidth: 1.5
                        color: root.tint
                    }
                }
                TarnText {
                    objectName: root.objectName + "Label"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !root.compact
                    text: root.label
                    font.pixelSize: 10
                    font.weight: 700
                    color: root.contentColor
                    Behavior on color { ColorAnimation { duration: 160 } }
                }
            }
        }

        background: Rectangle {
            radius: 6
            color: root.active ? Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.12) : "transparent"
            border.width: 1
            border.color: root.active ? root.tint : Theme.orra.overlayBorder
            Behavior on color { ColorAnimation { duration: 160 } }
            Behavior on border.color { ColorAnimation { duration: 160 } }
        }
    }

    HoverHandler {
        id: hover
    }

    HoverTip {
        text: (root.active ? "关闭" : "开启") + root.label
        visible: hover.hovered
    }
}
