import QtQuick
import Tarn

// A play triangle with rounded corners, filling a square of `size`.
Item {
    id: glyph

    property real size: 24
    property color color: Theme.orra.accent

    width: size
    height: size
    onColorChanged: canvas.requestPaint()

    Canvas {
        id: canvas
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            // The rounded play arrow of the Material set, drawn on a 24-unit grid.
            ctx.scale(width / 24, height / 24);
            ctx.fillStyle = glyph.color;
            ctx.path = "M8 6.82v10.36c0 .79.87 1.27 1.54.84l8.14-5.18c.62-.39.62-1.29 0-1.69L9.54 5.98C8.87 5.55 8 6.03 8 6.82z";
            ctx.fill();
        }
    }
}
