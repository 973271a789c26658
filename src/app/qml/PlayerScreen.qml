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
    readonly property rect stageArea: Qt.rect(stage.x, stage.y, stage.width, stage.height)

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

    // The page around the stage: its background, the header, the stage's frame and the side
    // panel. It changes seldom, so it is drawn into a texture only when something in it changes,
    // and each frame copies that picture instead of drawing every text, icon and shadow again.
    // The stage is left out: the video is drawn into the window under the scene there, so the
    // page is transparent there and only what it draws over the stage's edge is laid over it.
    Item {
        id: page
        anchors.fill: parent
        visible: !screen.fullscreen

        PageBackdrop {
            anchors.fill: parent
            color: Theme.orra.background
            hole: screen.stageArea
        }

        Header {
            id: header
            objectName: "header"
            width: screen.width
            height: 76
            screenState: screen.screenState
            isLightTheme: screen.isLightTheme
            onToggleTheme: screen.toggleTheme()
        }

        StageFrame {
            id: stageFrame
            x: stage.x
            y: stage.y
            width: stage.width
            height: stage.height
        }

        Loader {
            id: sidePanelLoader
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
    }

    // Until the first picture of a file given at the start, the page is drawn as it is: making its
    // picture (a window-sized texture, drawn and copied) would delay that first frame.
    readonly property bool pageAsPicture: !screen.screenState.sidePanelHeld

    ShaderEffectSource {
        id: pagePicture
        sourceItem: page
        hideSource: screen.pageAsPicture
        visible: false
    }

    // The page around the stage, opaque.
    LayerPatches {
        anchors.fill: parent
        visible: page.visible && screen.pageAsPicture
        source: pagePicture
        patches: {
            const s = screen.stageArea;
            return [Qt.rect(0, 0, width, s.y), Qt.rect(0, s.y + s.height, width, height - s.y - s.height),
                    Qt.rect(0, s.y, s.x, s.height), Qt.rect(s.x + s.width, s.y, width - s.x - s.width, s.height)];
        }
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

    // What the page draws over the stage's edge, over the video: the rounded corners, the
    // outline and, at the right, the side panel's shadow.
    LayerPatches {
        anchors.fill: parent
        visible: page.visible && screen.pageAsPicture
        source: pagePicture
        blending: true
        patches: {
            const s = screen.stageArea;
            const r = stageFrame.radius;
            const edge = 2; // the outline, with its antialiasing
            const panel = sidePanelLoader.item;
            const right = Math.max(r, panel ? panel.shadowReach - (sidePanelLoader.x - s.x - s.width) : 0);
            return [Qt.rect(s.x, s.y, r, r), Qt.rect(s.x, s.y + s.height - r, r, r),
                    Qt.rect(s.x, s.y + r, edge, s.height - 2 * r),
                    Qt.rect(s.x + r, s.y, s.width - r - right, edge),
                    Qt.rect(s.x + r, s.y + s.height - edge, s.width - r - right, edge),
                    Qt.rect(s.x + s.width - right, s.y, right, s.height)];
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
