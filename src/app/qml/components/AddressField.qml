import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The theme's text field: muted fill, radius 8 outline that turns accent when focused and danger on
// error, padding 14 x 15, with room for an icon on either side.
TextField {
    id: field

    property bool hasError: false
    property real leadingSpace: 0
    property real trailingSpace: 0

    leftPadding: 14 + leadingSpace
    rightPadding: 14 + trailingSpace
    topPadding: 15
    bottomPadding: 15
    font.family: Theme.fontFamily
    font.pixelSize: 13
    color: Theme.orra.textPrimary
    placeholderTextColor: Theme.orra.textMuted
    selectionColor: Qt.rgba(Theme.orra.accent.r, Theme.orra.accent.g, Theme.orra.accent.b, 0.35)
    selectedTextColor: Theme.orra.textPrimary
    selectByMouse: true

    background: Rectangle {
        implicitHeight: 50
        radius: 8
        color: Theme.orra.surfaceMuted
        border.width: field.activeFocus ? 1.4 : 1
        border.color: field.hasError ? Theme.orra.danger : field.activeFocus ? Theme.orra.accent : Theme.orra.border
    }
}
