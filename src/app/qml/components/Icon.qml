import QtQuick
import Tarn

// A Material icon drawn from the icon font by its ligature name, in a square box of `size`.
Text {
    property string name
    property real size: 20

    width: size
    height: size
    text: name
    font.family: Theme.iconFontFamily
    font.pixelSize: size
    color: Theme.orra.textPrimary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
