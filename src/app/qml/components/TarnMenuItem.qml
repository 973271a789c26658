import QtQuick
import QtQuick.Controls.Basic
import Tarn

// A menu entry, 48 high: a check mark in front while ticked (check entries) or while it is the
// current one of a list of choices, or an icon in the secondary text colour (plain entries), then
// the label (12, main text colour). A choice is not checkable: its mark follows `current` and a
// click never flips it, so the menu shows what the state says.
MenuItem {
    id: item

    property string iconName
    property bool choice: false
    property bool current: false
    readonly property bool marked: (checkable && checked) || (choice && current)

    focusPolicy: Qt.NoFocus
    implicitHeight: 48
    leftPadding: 14
    rightPadding: 18
    indicator: null
    // A submenu's entry points to its menu.
    arrow: Icon {
        x: item.width - width - 10
        y: (item.height - height) / 2
        visible: item.subMenu !== null
        name: "chevron_right"
        size: 18
        color: Theme.orra.textSecondary
    }

    contentItem: Row {
        spacing: 10

        Item {
            visible: item.checkable || item.choice || item.iconName !== ""
            width: item.checkable || item.choice ? 18 : 17
            height: 18
            anchors.verticalCenter: parent.verticalCenter

            Icon {
                anchors.centerIn: parent
                objectName: item.objectName + "Check"
                visible: item.marked
                name: "check"
                size: 18
                color: Theme.orra.textPrimary
            }
            Icon {
                anchors.centerIn: parent
                visible: !item.checkable && !item.choice && item.iconName !== ""
                name: item.iconName
                size: 17
                color: Theme.orra.textSecondary
            }
        }
        TarnText {
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            font.pixelSize: 12
            color: Theme.orra.textPrimary
        }
    }

    background: Rectangle {
        color: item.highlighted ? Qt.rgba(Theme.orra.accent.r, Theme.orra.accent.g, Theme.orra.accent.b, 0.12)
                                : "transparent"
    }
}
