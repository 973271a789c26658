import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The shader super resolution preset: EWA Lanczos, FSRCNNX or Anime4K.
SelectorBox {
    id: selector

    required property PlayerScreenState screenState
    // 0 lanczos, 1 fsrcnnx, 2 anime4k.
    property int preset: 0

    readonly property var labels: ["EWA Lanczos", "FSRCNNX", "Anime4K"]

    iconName: "memory"
    tint: Theme.orra.accentWarm
    title: "超分预设"
    detail: preset === 0 ? "通用高画质缩放" : "GPU 着色器实时增强"
    choiceLabel: labels[preset] === undefined ? "" : labels[preset]
    tip: "选择超分预设"
    buttonMinWidth: 100
    onOpenMenu: (button) => {
        presetMenu.currentIndex = preset;
        presetMenu.popup(button, 0, 0, presetMenu.itemAt(preset));
    }

    menu: TarnMenu {
        id: presetMenu
        objectName: selector.objectName + "Menu"

        Instantiator {
            model: selector.labels
            delegate: TarnMenuItem {
                required property int index
                required property string modelData
                objectName: selector.objectName + "Entry" + index
                text: modelData
                checkable: true
                checked: selector.preset === index
                onTriggered: selector.screenState.requestSuperResolutionPreset(index)
            }
            onObjectAdded: (index, object) => presetMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => presetMenu.removeItem(object)
        }
    }
}
