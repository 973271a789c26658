import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tarn

// The modal dialog for a network address. It opens while `dialogState` is set and reports its end
// through the state (submit, dismiss).
Popup {
    id: dialog

    property NetworkAddressDialogState dialogState: null

    anchors.centerIn: T.Overlay.overlay
    width: Math.min(560, (parent ? parent.width : 560) - 48)
    modal: true
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: dialogState !== null
    onClosed: {
        if (dialogState)
            dialogState.dismiss();
    }
    onOpened: addressField.forceActiveFocus()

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
                    name: "link"
                    size: 20
                    color: Theme.orra.accent
                }
            }
            TarnText {
                Layout.fillWidth: true
                text: "播放网络地址"
                font.pixelSize: 17
                font.weight: 700
            }
            Button {
                id: closeButton
                objectName: "networkDialogClose"
                implicitWidth: 34
                implicitHeight: 34
                padding: 0
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                onClicked: dialog.dialogState.dismiss()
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

        Item { Layout.preferredHeight: 18; Layout.preferredWidth: 1 }

        AddressField {
            id: addressField
            objectName: "networkAddressField"
            Layout.fillWidth: true
            leadingSpace: 28
            trailingSpace: 36
            placeholderText: "https://example.com/live/index.m3u8"
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            hasError: dialog.dialogState !== null && dialog.dialogState.addressError !== ""
            text: dialog.dialogState ? dialog.dialogState.address : ""
            onTextEdited: {
                if (dialog.dialogState)
                    dialog.dialogState.address = text;
            }
            onAccepted: {
                if (dialog.dialogState) {
                    dialog.dialogState.address = text;
                    dialog.dialogState.submit();
                }
            }

            Icon {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "public"
                size: 20
                color: Theme.orra.textMuted
            }
            Button {
                id: pasteButton
                objectName: "networkPasteButton"
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 34
                implicitHeight: 34
                padding: 0
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                onClicked: dialog.dialogState.pasteAddress()
                contentItem: Icon {
                    name: "content_paste"
                    size: 19
                    color: Theme.orra.textSecondary
                }
                background: Rectangle {
                    radius: 7
                    color: Theme.orra.accent
                    opacity: pasteButton.hovered || pasteButton.pressed ? 0.12 : 0
                }
                HoverTip {
                    text: "粘贴"
                    visible: pasteButton.hovered
                }
            }
        }

        TarnText {
            objectName: "networkAddressError"
            visible: text !== ""
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.leftMargin: 14
            text: dialog.dialogState ? dialog.dialogState.addressError : ""
            font.pixelSize: 12
            color: Theme.orra.danger
            wrapMode: Text.Wrap
        }

        Row {
            Layout.topMargin: 14
            spacing: 6

            MiniTag { text: "HLS" }
            MiniTag { text: "HTTP" }
            MiniTag { text: "HTTPS" }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 22
            spacing: 10

            Item { Layout.fillWidth: true }
            TarnButton {
                objectName: "networkCancelButton"
                text: "取消"
                onClicked: dialog.dialogState.dismiss()
            }
            TarnButton {
                objectName: "networkSubmitButton"
                text: "开始播放"
                iconName: "play_arrow"
                filled: true
                minWidth: 120
                minHeight: 42
                onClicked: {
                    dialog.dialogState.address = addressField.text;
                    dialog.dialogState.submit();
                }
            }
        }
    }

    Connections {
        target: dialog.dialogState
        function onAddressReplaced() {
            addressField.text = dialog.dialogState.address;
            addressField.cursorPosition = addressField.text.length;
            addressField.deselect();
        }
    }
}
