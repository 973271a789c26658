import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The root: one window, the theme in force, and the player screen.
ApplicationWindow {
    id: root

    required property TarnAppState appState
    required property PlayerScreenState screenState

    visible: false
    title: "Tarn Player"
    color: Theme.orra.background
    font.family: Theme.fontFamily

    Binding {
        target: Theme
        property: "light"
        value: root.appState.isLightTheme
    }

    PlayerScreen {
        anchors.fill: parent
        screenState: root.screenState
        isLightTheme: root.appState.isLightTheme
        onToggleTheme: root.appState.toggleTheme()
    }
}
