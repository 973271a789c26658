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
        // The track choices are taken with the entries, so nothing is rebuilt while it is open.
        menu.subtitleTrackMenu.choices = screenState.playback.subtitleTrackChoices;
        menu.audioTrackMenu.choices = screenState.playback.audioTrackChoices;
        entries = screenState.stageMenuEntries();
        popup(item, x, y);
    }

    function submenuFor(choice) {
        return choice === "subtitleTracks" ? menu.subtitleTrackMenu
             : choice === "audioTracks" ? menu.audioTrackMenu : null;
    }

    // The file's own tracks; a choice takes effect at once and closes the whole menu. Held as
    // properties: a menu declared inside another joins it at once, these only while offered.
    readonly property TrackMenu subtitleTrackMenu: TrackMenu {
        objectName: "subtitleTrackMenu"
        title: "字幕轨道"
        iconName: "closed_caption"
        controls: menu.screenState.controls
        onChosen: (id) => menu.screenState.playback.selectSubtitleTrack(id)
    }
    readonly property TrackMenu audioTrackMenu: TrackMenu {
        objectName: "audioTrackMenu"
        title: "音轨"
        iconName: "audiotrack"
        controls: menu.screenState.controls
        onChosen: (id) => menu.screenState.playback.selectAudioTrack(id)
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
        // A submenu entry stands for its submenu, which takes its place.
        onObjectAdded: (index, object) => {
            const submenu = menu.submenuFor(object.modelData.choice);
            if (submenu)
                menu.insertMenu(index, submenu);
            else
                menu.insertItem(index, object);
        }
        onObjectRemoved: (index, object) => {
            const submenu = menu.submenuFor(object.modelData.choice);
            if (!submenu) {
                menu.removeItem(object);
                return;
            }
            for (let i = 0; i < menu.count; ++i) {
                if (menu.menuAt(i) === submenu) {
                    menu.takeMenu(i); // kept for the next opening
                    return;
                }
            }
        }
    }
}
