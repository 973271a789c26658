import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tarn

// The offer of a found update. It opens while `dialogState` is set; any way of closing it other
// than "下载并安装" declines.
Popup {
    id: dialog

    property UpdateAvailableDialogState dialogState: null

    anchors.centerIn: T.Overlay.overlay
    width: Math.min(520, (parent ? parent.width : 520) - 48)
    modal: true
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: dialogState !== null
    // Opened from a running flow, not a click: take the keyboard so Escape reaches the dialog.
    onOpened: contentItem.forceActiveFocus()
    onClosed: {
        if (dialogState)
            dialogState.decline();
    }

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 179 / 255)
    }

    background: Rectangle {
        color: Theme.orra.surface
        border.width: 1
        border.color: Theme.orra.border
        radius: 8
    }

    // A custom content item: deferring it would gain nothing, its ids are used outside it.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                radius: 8
                color: Theme.orra.accentSoft

                Icon {
                    anchors.centerIn: parent
                    name: "system_update"
                    size: 20
                    color: Theme.orra.accent
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3

                TarnText {
                    objectName: "updateDialogTitle"
                    Layout.fillWidth: true
                    text: "发现新版本"
                    font.pixelSize: 17
                    font.weight: 700
                }
                TarnText {
                    objectName: "updateDialogVersions"
                    Layout.fillWidth: true
                    text: dialog.dialogState ? dialog.dialogState.versionLine : ""
                    font.pixelSize: 11
                    color: Theme.orra.textSecondary
                    elide: Text.ElideRight
                }
            }
            Button {
                id: closeButton
                objectName: "updateDialogClose"
                implicitWidth: 34
                implicitHeight: 34
                padding: 0
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                onClicked: dialog.dialogState.decline()
                contentItem: Icon {
                    name: "close"
                    size: 20
                    color: Theme.orra.textSecondary
                }
                background: Rectangle {
                    radius: 7
                    color: Theme.orra.accent
                    opacity: closeButton.hovered || closeButton.pressed ? 0.12 : 0
                }
                HoverTip {
                    text: "关闭"
                    visible: closeButton.hovered
                }
            }
        }

        Rectangle {
            objectName: "updateDialogNotesBox"
            visible: dialog.dialogState !== null && dialog.dialogState.hasNotes
            Layout.fillWidth: true
            Layout.topMargin: 18
            implicitHeight: notesText.implicitHeight + 28
            radius: 8
            color: Theme.orra.surfaceMuted
            border.width: 1
            border.color: Theme.orra.divider

            TarnText {
                id: notesText
                objectName: "updateDialogNotes"
                x: 14
                y: 14
                width: parent.width - 28
                text: dialog.dialogState ? dialog.dialogState.notes : ""
                font.pixelSize: 11
                lineHeight: 1.5
                color: Theme.orra.textSecondary
                wrapMode: Text.Wrap
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 22
            spacing: 10

            Item { Layout.fillWidth: true }
            TarnButton {
                objectName: "updateLaterButton"
                text: "稍后"
                onClicked: dialog.dialogState.decline()
            }
            TarnButton {
                objectName: "updateInstallButton"
                text: "下载并安装"
                iconName: "download"
                filled: true
                minHeight: 42
                onClicked: dialog.dialogState.accept()
            }
        }
    }
}
