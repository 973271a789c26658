import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The theme's filled and outlined buttons (radius 8, text 12, padding 15 x 11), optionally with an
// icon before the label or with the icon alone.
Button {
    id: control

    property bool filled: false
    property string iconName
    property real iconSize: 18
    property bool showLabel: true
    property real minWidth: 0
    property real minHeight: 42
    property color fillColor: Theme.orra.accent
    property color contentColor: filled ? Theme.orra.onAccent : Theme.orra.textPrimary
    property color outlineColor: Theme.orra.border

    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    leftPadding: showLabel ? 15 : 11
    rightPadding: showLabel ? 15 : 11
    topPadding: 11
    bottomPadding: 11
    implicitWidth: Math.max(minWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(minHeight, implicitContentHeight + topPadding + bottomPadding)

    // A custom content item: deferring it would gain nothing, and its ids size it.
    contentItem: Item { // qmllint disable deferred-property-id
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8

            Icon {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== ""
                name: control.iconName
                size: control.iconSize
                color: control.contentColor
            }
            TarnText {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.showLabel
                text: control.text
                font.pixelSize: 12
                font.weight: control.filled ? 700 : 600
                color: control.contentColor
            }
        }
    }

    background: Rectangle {
        radius: 8
        color: control.filled ? control.fillColor : "transparent"
        border.width: control.filled ? 0 : 1
        border.color: control.outlineColor

        Rectangle {
            anchors.fill: parent
            radius: 8
            color: control.contentColor
            opacity: control.pressed ? 0.12 : control.hovered ? 0.08 : 0
        }
    }
}
