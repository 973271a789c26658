// Components here are made by loaders and popups in their own contexts and reach this file's
// ids from there, which Qt 6.4's lint cannot follow.
// qmllint disable unqualified
import QtQuick
import QtQuick.Window
import Tarn

// The player's one screen: the header above the workspace (stage and, from 1080 wide, the side
// panel), or the stage alone in full screen. Every key goes to the state's key handler.
FocusScope {
    id: screen

    required property PlayerScreenState screenState
    property bool isLightTheme: false
    signal toggleTheme()

    readonly property bool fullscreen: screenState.controls.fullscreen
    readonly property bool sidePanelShown: !fullscreen && width >= 1080

    focus: true
    Keys.onPressed: (event) => {
        event.accepted = screen.screenState.handleKey(event.key, event.modifiers);
    }

    // Every menu, dialog and native file dialog hands the keys back to the screen when it ends.
    function takeKeys() {
        screen.forceActiveFocus();
    }
    function reclaimKeysIfLost() {
        const w = screen.Window.window;
        if (!w || !w.active)
            return;
        Qt.callLater(() => {
            const item = w.activeFocusItem;
            if (!item || item === w.contentItem || !item.visible)
                screen.forceActiveFocus();
        });
    }
    Connections {
        target: screen.Window.window
        function onActiveFocusItemChanged() { screen.reclaimKeysIfLost(); }
        function onActiveChanged() { screen.reclaimKeysIfLost(); }
    }

    // The page around the stage; the stage itself is not covered, since the video is drawn into
    // the window under the scene. In full screen the stage covers the whole window.
    PageBackdrop {
        anchors.fill: parent
        visible: !screen.fullscreen
        color: Theme.orra.background
        hole: Qt.rect(stage.x, stage.y, stage.width, stage.height)
    }

    Header {
        id: header
        objectName: "header"
        visible: !screen.fullscreen
        width: screen.width
        height: 76
        screenState: screen.screenState
        isLightTheme: screen.isLightTheme
        onToggleTheme: screen.toggleTheme()
    }

    PlayerStage {
        id: stage
        objectName: "playerStage"
        screenState: screen.screenState
        fullscreen: screen.fullscreen
        x: screen.fullscreen ? 0 : 20
        y: screen.fullscreen ? 0 : header.height + 20
        width: screen.fullscreen ? screen.width : screen.width - 20 - 12 - (screen.sidePanelShown ? 318 + 20 : 0)
        height: screen.fullscreen ? screen.height : screen.height - header.height - 40
        onKeysWanted: screen.takeKeys()
    }

    Loader {
        objectName: "sidePanelLoader"
        active: screen.sidePanelShown && !screen.screenState.sidePanelHeld
        x: screen.width - 20 - 318
        y: header.height + 20
        width: 318
        height: screen.height - header.height - 40
        sourceComponent: SidePanel {
            objectName: "sidePanel"
            screenState: screen.screenState
        }
    }

    DropHint {
        objectName: "dropArea"
        anchors.fill: parent
        screenState: screen.screenState
    }

    MessageBar {
        objectName: "messageBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        // Above the controls bar while it shows, so that it never lies over its buttons.
        anchors.bottomMargin: stage.controlsShown
                              ? screen.height - (stage.y + stage.height) + stage.controlsHeight + 12
                              : 24
        text: screen.screenState.message
    }

    // The dialogs are built the first time they are wanted, not at start.
    Loader {
        active: false
        readonly property bool wanted: screen.screenState.sources.networkDialog !== null
        onWantedChanged: if (wanted) active = true
        sourceComponent: Item {
            NetworkAddressDialog {
                objectName: "networkDialog"
                parent: screen
                onClosed: screen.takeKeys()
                dialogState: screen.screenState.sources.networkDialog
            }
        }
    }

    Loader {
        active: false
        readonly property bool wanted: screen.screenState.updates.dialog !== null
        onWantedChanged: if (wanted) active = true
        sourceComponent: Item {
            UpdateAvailableDialog {
                objectName: "updateDialog"
                parent: screen
                onClosed: screen.takeKeys()
                dialogState: screen.screenState.updates.dialog
            }
        }
    }

    Loader {
        active: false
        readonly property bool wanted: screen.screenState.fileAssociations.dialog !== null
        onWantedChanged: if (wanted) active = true
        sourceComponent: Item {
            FileAssociationDialog {
                objectName: "fileAssociationDialog"
                parent: screen
                onClosed: screen.takeKeys()
                dialogState: screen.screenState.fileAssociations.dialog
            }
        }
    }
}
