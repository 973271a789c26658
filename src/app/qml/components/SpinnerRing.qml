import QtQuick
import Tarn

// A circular progress ring: filled to `progress` (0 to 1), or spinning endlessly while progress < 0.
Item {
    id: ring

    property color color: Theme.orra.accent
    property color trackColor: Theme.orra.divider
    property real lineWidth: 2
    property real progress: -1
    readonly property bool spinning: progress < 0

    implicitWidth: 20
    implicitHeight: 20

    onColorChanged: canvas.requestPaint()
    onTrackColorChanged: canvas.requestPaint()
    onProgressChanged: canvas.requestPaint()
    onLineWidthChanged: canvas.requestPaint()

    Canvas {
        id: canvas
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const r = (Math.min(width, height) - ring.lineWidth) / 2;
            if (r <= 0)
                return;
            const cx = width / 2, cy = height / 2;
            ctx.lineWidth = ring.lineWidth;
            ctx.strokeStyle = ring.trackColor;
            ctx.beginPath();
            ctx.arc(cx, cy, r, 0, 2 * Math.PI);
            ctx.stroke();
            const sweep = ring.spinning ? 0.3 * 2 * Math.PI : Math.max(0, Math.min(1, ring.progress)) * 2 * Math.PI;
            if (sweep <= 0)
                return;
            ctx.strokeStyle = ring.color;
            ctx.lineCap = "round";
            ctx.beginPath();
            ctx.arc(cx, cy, r, -Math.PI / 2, -Math.PI / 2 + sweep);
            ctx.stroke();
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: ring.spinning && ring.visible
        }
    }
}
