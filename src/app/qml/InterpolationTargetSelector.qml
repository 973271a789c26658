pragma ComponentBehavior: Bound
import QtQuick

import Tarn

// The interpolation target: "自动" (the display's rate) or a chosen frame rate.
SelectorBox {
    id: selector

    required property PlayerScreenState screenState
    readonly property RealtimeInterpolationController interpolation: screenState.interpolation

    iconName: "speed"
    tint: Theme.orra.accent
    title: "插帧目标"
    detail: interpolation.targetDetail
    choiceLabel: interpolation.targetLabel
    tip: "选择插帧目标帧率"
    buttonMinWidth: 76
    onOpenMenu: (button) => {
        selector.screenState.controls.holdVisible();
        // Taken when the menu opens: rebuilding the entries while the chosen one is being
        // triggered would keep the menu open.
        const targets = selector.interpolation.targets;
        targetMenu.choices = targets;
        let current = 0;
        for (let i = 0; i < targets.length; ++i)
            if (targets[i].selected)
                current = i;
        targetMenu.currentIndex = current;
        targetMenu.popup(button, 0, 0, targetMenu.itemAt(current));
    }

    menu: TarnMenu {
        id: targetMenu
        objectName: selector.objectName + "Menu"
        controls: selector.screenState.controls
        property var choices: []

        Instantiator {
            model: targetMenu.choices
            delegate: TarnMenuItem {
                required property var modelData
                objectName: selector.objectName + "Entry" + modelData.value
                text: modelData.label
                choice: true
                current: modelData.selected
                onTriggered: selector.interpolation.setTarget(modelData.value)
            }
            onObjectAdded: (index, object) => targetMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => targetMenu.removeItem(object)
        }
    }
}
