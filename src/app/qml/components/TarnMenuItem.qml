import QtQuick
import QtQuick.Controls.Basic
import Tarn

// A menu entry, 48 high: a check mark in front while ticked (check entries), or an icon in the
// secondary text colour (plain entries), then the label (12, main text colour).
MenuItem {
    id: item

    property string iconName

    focusPolicy: Qt.NoFocus
    implicitHeight: 48
    leftPadding: 14
    rightPadding: 18
    indicator: null
    arrow: null

    contentItem: Row {
        spacing: 10

        Item {
            visible: item.checkable || item.iconName !== ""
            width: item.checkable ? 18 : 17
            height: 18
            anchors.verticalCenter: parent.verticalCenter

            Icon {
                anchors.centerIn: parent
                visible: item.checkable && item.checked
                name: "check"
                size: 18
                color: Theme.orra.textPrimary
            }
            Icon {
                anchors.centerIn: parent
                visible: !item.checkable && item.iconName !== ""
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
