import QtQuick
import QtQuick.Layouts
import Tarn

// One enhancement row of the side panel: tile with icon, title and state text, and the switch (or a
// spinner while the switch is in progress).
RowLayout {
    id: row

    property string iconName
    property string title
    property string activeText
    property string offText
    property color tint: Theme.orra.accent
    property bool on: false
    property bool busy: false
    signal flipped()

    spacing: 0

    Rectangle {
        Layout.preferredWidth: 38
        Layout.preferredHeight: 38
        radius: 8
        color: row.on ? Qt.rgba(row.tint.r, row.tint.g, row.tint.b, 0.14) : Theme.orra.surfaceRaised

        Icon {
            anchors.centerIn: parent
            name: row.iconName
            size: 20
            color: row.on ? row.tint : Theme.orra.textMuted
        }
    }

    Column {
        Layout.fillWidth: true
        Layout.leftMargin: 11
        Layout.rightMargin: 8
        spacing: 3

        TarnText {
            width: parent.width
            text: row.title
            font.pixelSize: 13
            font.weight: 600
            elide: Text.ElideRight
        }
        TarnText {
            objectName: row.objectName + "Text"
            width: parent.width
            text: row.on ? row.activeText : row.offText
            font.pixelSize: 10
            color: row.on ? row.tint : Theme.orra.textMuted
            elide: Text.ElideRight
        }
    }

    Item {
        Layout.preferredWidth: 40
        Layout.preferredHeight: 24

        SpinnerRing {
            objectName: row.objectName + "Spinner"
            anchors.centerIn: parent
            visible: row.busy
            width: 20
            height: 20
            lineWidth: 2
            color: row.tint
        }
        TarnSwitch {
            objectName: row.objectName + "Switch"
            anchors.centerIn: parent
            visible: !row.busy
            on: row.on
            onFlipped: row.flipped()
        }
    }
}
