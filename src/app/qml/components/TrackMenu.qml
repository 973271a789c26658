pragma ComponentBehavior: Bound
import QtQuick

import Tarn

// A submenu of the file's tracks of one kind; the current one carries the check mark. Its choices
// are set before the menu opens and stay while it is open.
TarnMenu {
    id: trackMenu

    property var choices: []
    signal chosen(int id)

    Instantiator {
        model: trackMenu.choices
        delegate: TarnMenuItem {
            required property var modelData
            objectName: trackMenu.objectName + "_" + modelData.id
            text: modelData.label
            choice: true
            current: modelData.selected
            onTriggered: trackMenu.chosen(modelData.id)
        }
        onObjectAdded: (index, object) => trackMenu.insertItem(index, object)
        onObjectRemoved: (index, object) => trackMenu.removeItem(object)
    }
}
