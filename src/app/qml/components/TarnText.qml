import QtQuick
import Tarn

// Text in the player's font with the palette's main text colour.
Text {
    font.family: Theme.fontFamily
    font.pixelSize: 13
    font.letterSpacing: 0
    color: Theme.orra.textPrimary
}
