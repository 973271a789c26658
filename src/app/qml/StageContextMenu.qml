pragma ComponentBehavior: Bound
import QtQuick

import Tarn

// The stage's right-click menu. Its entries are taken from the state when it opens.
TarnMenu {
    id: menu

    required property PlayerScreenState screenState
    property var entries: []
    controls: screenState.controls
    property string pendingChoice: ""

    onClosed: {
        const choice = pendingChoice;
        pendingChoice = "";
        if (choice !== "")
            Qt.callLater(() => menu.screenState.chooseStageMenuAction(choice));
    }

    function openAt(item, x, y) {
        entries = screenState.stageMenuEntries();
        popup(item, x, y);
    }

    Instantiator {
        model: menu.entries
        delegate: TarnMenuItem {
            required property var modelData
            readonly property bool separator: modelData.choice === "separator"
            objectName: "stageMenu_" + modelData.choice
            text: modelData.label
            iconName: modelData.icon
            checkable: modelData.checkable
            checked: modelData.checked
            enabled: !separator
            implicitHeight: separator ? 16 : 48
            // The choice runs once the menu has closed and handed the keys back: a choice that
            // opens a native dialog would otherwise run it inside the menu's own closing.
            onTriggered: menu.pendingChoice = modelData.choice

            Rectangle {
                visible: parent.separator
                anchors.verticalCenter: parent.verticalCenter
                x: 0
                width: parent.width
                height: 1
                color: Theme.orra.divider
            }
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
