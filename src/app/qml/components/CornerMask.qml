pragma ComponentBehavior: Bound

import QtQuick

// Rounds the corners of whatever lies below by painting the page colour outside a quarter circle
// in each corner. Cheaper than clipping through an offscreen texture, which would copy every video
// frame once more; the stage always sits on the page background, so the result is the same.
Item {
    id: mask

    property real radius: 8
    property color color: "black"

    Repeater {
        model: 4

        Canvas {
            id: corner
            required property int index
            readonly property bool atRight: index === 1 || index === 2
            readonly property bool atBottom: index >= 2

            width: mask.radius
            height: mask.radius
            x: atRight ? mask.width - width : 0
            y: atBottom ? mask.height - height : 0
            antialiasing: true

            onPaint: {
                const ctx = getContext("2d");
                const r = mask.radius;
                ctx.reset();
                ctx.fillStyle = mask.color;
                ctx.fillRect(0, 0, r, r);
                // Cut out the quarter disc centred on the square's inner corner.
                ctx.globalCompositeOperation = "destination-out";
                ctx.beginPath();
                ctx.arc(atRight ? 0 : r, atBottom ? 0 : r, r, 0, 2 * Math.PI, false);
                ctx.fill();
            }

            Connections {
                target: mask
                function onColorChanged() { corner.requestPaint(); }
                function onRadiusChanged() { corner.requestPaint(); }
            }
        }
    }
}
