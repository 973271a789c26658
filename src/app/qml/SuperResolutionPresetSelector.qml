pragma ComponentBehavior: Bound
import QtQuick

import Tarn

// The shader super resolution preset: EWA Lanczos, FSRCNNX or Anime4K.
SelectorBox {
    id: selector

    required property PlayerScreenState screenState
    readonly property ShaderSuperResolutionController superResolution: screenState.superResolution

    iconName: "memory"
    tint: Theme.orra.accentWarm
    title: "超分预设"
    detail: superResolution.presetDetail
    choiceLabel: superResolution.presetLabel
    tip: "选择超分预设"
    buttonMinWidth: 100
    // The entries are taken when the menu opens: rebuilding them while the chosen one is being
    // triggered would keep the menu open.
    onOpenMenu: (button) => {
        presetMenu.choices = superResolution.presets;
        presetMenu.currentIndex = superResolution.preset;
        presetMenu.popup(button, 0, 0, presetMenu.itemAt(superResolution.preset));
    }

    menu: TarnMenu {
        id: presetMenu
        objectName: selector.objectName + "Menu"
        controls: selector.screenState.controls
        property var choices: []

        Instantiator {
            model: presetMenu.choices
            delegate: TarnMenuItem {
                required property int index
                required property var modelData
                objectName: selector.objectName + "Entry" + index
                text: modelData.label
                choice: true
                current: modelData.selected
                onTriggered: selector.superResolution.setPreset(index)
            }
            onObjectAdded: (index, object) => presetMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => presetMenu.removeItem(object)
        }
    }
}
