import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The interpolation target: "自动" (the display's rate) or a chosen frame rate.
SelectorBox {
    id: selector

    required property PlayerScreenState screenState
    // Frames per second; 0 or less means the display's own rate.
    property real target: 0

    readonly property string compactLabel: target > 0 ? Math.floor(target) + " FPS" : "自动"
    readonly property var values: [0, 60, 90, 120, 144, 165, 240]

    iconName: "speed"
    tint: Theme.orra.accent
    title: "插帧目标"
    detail: target > 0 ? "目标 " + compactLabel + "，受显示器限制" : "跟随显示器刷新率"
    choiceLabel: compactLabel
    tip: "选择插帧目标帧率"
    buttonMinWidth: 76
    onOpenMenu: (button) => {
        selector.screenState.holdControlsVisible();
        let current = 0;
        for (let i = 0; i < values.length; ++i)
            if (values[i] === (target > 0 ? target : 0))
                current = i;
        targetMenu.currentIndex = current;
        targetMenu.popup(button, 0, 0, targetMenu.itemAt(current));
    }

    menu: TarnMenu {
        id: targetMenu
        objectName: selector.objectName + "Menu"

        Instantiator {
            model: selector.values
            delegate: TarnMenuItem {
                required property var modelData
                objectName: selector.objectName + "Entry" + modelData
                text: modelData > 0 ? modelData + " FPS" : "自动（显示器刷新率）"
                checkable: true
                checked: modelData > 0 ? selector.target === modelData : selector.target <= 0
                onTriggered: selector.screenState.requestInterpolationTarget(modelData > 0 ? modelData : 0)
            }
            onObjectAdded: (index, object) => targetMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => targetMenu.removeItem(object)
        }
    }
}
