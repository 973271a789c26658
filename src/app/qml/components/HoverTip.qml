import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The theme's tooltip: raised box, 1 px outline, radius 6, text 12; shown after 450 ms of rest.
ToolTip {
    id: tip

    delay: 450
    leftPadding: 10
    rightPadding: 10
    topPadding: 6
    bottomPadding: 6
    contentItem: TarnText {
        text: tip.text
        font.pixelSize: 12
        color: Theme.orra.textPrimary
    }
    background: Rectangle {
        color: Theme.orra.surfaceRaised
        border.color: Theme.orra.border
        border.width: 1
        radius: 6
    }
}
