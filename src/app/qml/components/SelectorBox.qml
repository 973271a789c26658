import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Tarn

// A selector card of the side panel: icon, title and a line of detail, and a menu button showing
// the current choice (a spinner while busy).
Rectangle {
    id: box

    property string iconName
    property color tint: Theme.orra.accent
    property string title
    property string detail
    property string choiceLabel
    property string tip
    property bool busy: false
    property real buttonMinWidth: 76
    property alias menu: menuHolder.data
    signal openMenu(Item button)

    implicitHeight: row.implicitHeight + 20
    radius: 7
    color: Theme.orra.surfaceMuted
    border.width: 1
    border.color: Theme.orra.divider

    Item { id: menuHolder }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 0

        Icon {
            name: box.iconName
            size: 16
            color: box.tint
        }
        Column {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            spacing: 2

            TarnText {
                width: parent.width
                text: box.title
                font.pixelSize: 10
                font.weight: 600
                color: Theme.orra.textSecondary
                elide: Text.ElideRight
            }
            TarnText {
                objectName: box.objectName + "Detail"
                width: parent.width
                text: box.detail
                font.pixelSize: 9
                color: Theme.orra.textMuted
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Button {
            id: button
            objectName: box.objectName + "Button"
            enabled: !box.busy
            focusPolicy: Qt.NoFocus
            hoverEnabled: true
            implicitHeight: 30
            implicitWidth: Math.max(box.buttonMinWidth, implicitContentWidth + leftPadding + rightPadding)
            leftPadding: 10
            rightPadding: 6
            topPadding: 0
            bottomPadding: 0
            text: box.choiceLabel
            onClicked: box.openMenu(button)

            // A custom content item: deferring it would gain nothing, and its ids size it.
            contentItem: Item { // qmllint disable deferred-property-id
                implicitWidth: content.implicitWidth
                implicitHeight: content.implicitHeight

                Row {
                    id: content
                    anchors.centerIn: parent
                    spacing: 4

                    Item {
                        anchors.verticalCenter: parent.verticalCenter
                        width: box.busy ? 12 : label.implicitWidth
                        height: 14

                        TarnText {
                            id: label
                            anchors.verticalCenter: parent.verticalCenter
                            visible: !box.busy
                            text: box.choiceLabel
                            font.pixelSize: 10
                            font.weight: 700
                        }
                        SpinnerRing {
                            anchors.centerIn: parent
                            visible: box.busy
                            width: 12
                            height: 12
                            lineWidth: 1.5
                            color: box.tint
                        }
                    }
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "expand_more"
                        size: 14
                        color: Theme.orra.textMuted
                    }
                }
            }
            background: Rectangle {
                radius: 6
                color: Theme.orra.surfaceRaised
                border.width: 1
                border.color: Theme.orra.border

                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: Theme.orra.accent
                    opacity: button.enabled && (button.hovered || button.pressed) ? 0.12 : 0
                }
            }
            HoverTip {
                text: box.tip
                visible: button.hovered
            }
        }
    }
}
