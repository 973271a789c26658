import QtQuick
import Tarn

// The timeline row: position, the seek slider and the duration. A drag moves only the slider and
// seeks once, on release; hovering asks for a seek preview.
Item {
    id: timeline

    required property PlayerScreenState screenState

    // Purely visual state: the value under a drag and the hovered fraction (null when none).
    property var dragValue: null
    property var hoverFraction: null

    readonly property bool empty: screenState.playback.durationMs < 0.001
    readonly property real durationWholeMs: Math.floor(screenState.playback.durationMs)
    readonly property real positionWholeMs: Math.max(0, Math.min(durationWholeMs, Math.floor(screenState.playback.positionMs)))

    implicitHeight: 28

    // While the thumb is dragged the slider holds the pointer and the hover handler hears no
    // moves: the card follows the thumb instead, with the time and, after the debounce, the
    // picture, exactly as for hover.
    function previewAtThumb() {
        if (empty || middle.width <= 0)
            return;
        hoverFraction = (slider.handle.x + slider.handle.width / 2) / middle.width;
        screenState.seekPreview.request(Math.round(slider.value));
    }

    TarnText {
        id: positionLabel
        objectName: "positionLabel"
        width: 48
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: timeline.screenState.playback.positionText
        font.pixelSize: 10
        color: Theme.orra.overlayTextSecondary
    }

    TarnText {
        id: durationLabel
        objectName: "durationLabel"
        width: 56
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignRight
        text: timeline.empty ? "--:--" : timeline.screenState.playback.durationText
        font.pixelSize: 10
        color: Theme.orra.overlayTextSecondary
    }

    Item {
        id: middle
        anchors.left: positionLabel.right
        anchors.right: durationLabel.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        TarnSlider {
            id: slider
            objectName: "timelineSlider"
            anchors.fill: parent
            enabled: !timeline.empty
            from: 0
            to: timeline.durationWholeMs > 0 ? timeline.durationWholeMs : 1
            value: timeline.durationWholeMs <= 0 ? 0
                   : timeline.dragValue !== null ? timeline.dragValue : timeline.positionWholeMs
            onPressedChanged: {
                if (pressed) {
                    timeline.dragValue = value;
                    timeline.previewAtThumb();
                } else if (timeline.dragValue !== null) {
                    const target = value;
                    timeline.dragValue = null;
                    timeline.screenState.playback.seekTo(Math.round(target));
                    // Released away from the timeline: nothing is hovered any more.
                    if (!hover.hovered) {
                        timeline.hoverFraction = null;
                        timeline.screenState.seekPreview.clear();
                    }
                }
            }
            onMoved: {
                if (pressed) {
                    timeline.dragValue = value;
                    timeline.previewAtThumb();
                }
            }
        }

        HoverHandler {
            id: hover
            enabled: !timeline.empty
            onPointChanged: {
                if (!hovered || middle.width <= 0 || slider.pressed)
                    return;
                const f = Math.max(0, Math.min(1, point.position.x / middle.width));
                timeline.hoverFraction = f;
                timeline.screenState.seekPreview.request(Math.round(timeline.durationWholeMs * f));
            }
            onHoveredChanged: {
                if (!hovered && !slider.pressed) {
                    timeline.hoverFraction = null;
                    timeline.screenState.seekPreview.clear();
                }
            }
        }

        SeekPreviewCard {
            id: previewCard
            objectName: "seekPreviewCard"
            readonly property real cardWidth: Math.min(180, middle.width)
            width: cardWidth
            x: timeline.hoverFraction === null ? 0
               : Math.max(0, Math.min(middle.width - cardWidth, timeline.hoverFraction * middle.width - cardWidth / 2))
            y: middle.height - 28 - height
            preview: timeline.empty || timeline.hoverFraction === null ? null
                     : (timeline.screenState.seekPreview.card === undefined ? null : timeline.screenState.seekPreview.card)
        }
    }
}
