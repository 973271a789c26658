pragma ComponentBehavior: Bound

import QtQuick
import Tarn

// The empty stage's backdrop: the stage colour with 1 px grid lines every 56 px, from 0 up to and
// including the width (vertical) and the height (horizontal).
Rectangle {
    id: grid

    readonly property int spacing: 56
    readonly property int verticalLineCount: width >= 0 ? Math.floor(width / spacing) + 1 : 0
    readonly property int horizontalLineCount: height >= 0 ? Math.floor(height / spacing) + 1 : 0

    color: Theme.orra.stageBackground

    Repeater {
        objectName: "gridVerticalLines"
        model: grid.verticalLineCount

        Rectangle {
            required property int index
            // A line on the far edge is kept inside the stage so that it shows.
            x: Math.min(index * grid.spacing, grid.width - 1)
            width: 1
            height: grid.height
            color: Theme.orra.stageGrid
            opacity: 0.72
        }
    }

    Repeater {
        objectName: "gridHorizontalLines"
        model: grid.horizontalLineCount

        Rectangle {
            required property int index
            y: Math.min(index * grid.spacing, grid.height - 1)
            width: grid.width
            height: 1
            color: Theme.orra.stageGrid
            opacity: 0.72
        }
    }
}
