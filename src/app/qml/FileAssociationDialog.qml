pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tarn

// The choice of media types the player registers for. It opens while `dialogState` is set; only
// "应用关联" gives a result, every other way of closing it changes nothing.
Popup {
    id: dialog

    property FileAssociationDialogState dialogState: null

    anchors.centerIn: T.Overlay.overlay
    width: Math.min(560, (parent ? parent.width : 560) - 48)
    modal: true
    focus: true
    padding: 22
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: dialogState !== null
    // Opened from a running flow, not a click: take the keyboard so Escape reaches the dialog.
    onOpened: contentItem.forceActiveFocus()
    onClosed: {
        if (dialogState)
            dialogState.dismiss();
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
                    name: "link"
                    size: 20
                    color: Theme.orra.accent
                }
            }
            TarnText {
                objectName: "fileAssociationTitle"
                Layout.fillWidth: true
                text: "文件关联设置"
                font.pixelSize: 17
                font.weight: 700
            }
            Button {
                id: closeButton
                objectName: "fileAssociationClose"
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

        TarnText {
            Layout.fillWidth: true
            Layout.topMargin: 14
            objectName: "fileAssociationExplanation"
            text: dialog.dialogState ? dialog.dialogState.explanation : ""
            font.pixelSize: 11
            lineHeight: 1.5
            color: Theme.orra.textSecondary
            wrapMode: Text.Wrap
        }

        Flow {
            objectName: "fileAssociationChips"
            Layout.fillWidth: true
            Layout.topMargin: 16
            spacing: 8

            Repeater {
                model: dialog.dialogState ? dialog.dialogState.extensions : []

                delegate: Button {
                    id: chip
                    required property string modelData
                    objectName: "fileAssociationChip_" + modelData
                    // Reading the chosen list makes the binding follow its changes.
                    readonly property bool selected: dialog.dialogState !== null
                                                     && dialog.dialogState.selectedExtensions.length >= 0
                                                     && dialog.dialogState.isSelected(modelData)
                    checkable: false
                    focusPolicy: Qt.NoFocus
                    hoverEnabled: true
                    leftPadding: 10
                    rightPadding: 12
                    topPadding: 7
                    bottomPadding: 7
                    onClicked: dialog.dialogState.toggle(modelData)

                    contentItem: Row {
                        spacing: 5

                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: chip.selected
                            name: "check"
                            size: 14
                            color: Theme.orra.accent
                        }
                        TarnText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "." + chip.modelData
                            font.pixelSize: 11
                            font.weight: chip.selected ? 600 : 400
                        }
                    }
                    background: Rectangle {
                        radius: 6
                        color: chip.selected ? Theme.orra.accentSoft : Theme.orra.surfaceMuted
                        border.width: 1
                        border.color: Theme.orra.border

                        Rectangle {
                            anchors.fill: parent
                            radius: 6
                            color: Theme.orra.accent
                            opacity: chip.pressed ? 0.12 : chip.hovered ? 0.06 : 0
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 22
            spacing: 10

            Item { Layout.fillWidth: true }
            TarnButton {
                objectName: "fileAssociationCancelButton"
                text: "取消"
                onClicked: dialog.dialogState.dismiss()
            }
            TarnButton {
                objectName: "fileAssociationApplyButton"
                text: "应用关联"
                filled: true
                minHeight: 42
                onClicked: dialog.dialogState.apply()
            }
        }
    }
}
