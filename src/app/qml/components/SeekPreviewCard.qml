pragma ComponentBehavior: Bound

import QtQuick
import Tarn

// The thumbnail card above the timeline: a 16:9 picture of the hovered time (a spinner while it
// loads, a crossed-out picture when there is none) and the time below it. It shows nothing while
// there is no preview. It takes no pointer events, so they reach the timeline below.
Item {
    id: card

    // The seek preview observable, or null.
    property var preview: null

    visible: preview !== null && preview !== undefined
    implicitHeight: width * 9 / 16 + 30

    SoftShadow {
        id: shadow
        anchors.fill: frame
        anchors.margins: -shadow.padding
        radius: 7
        blurRadius: 14
        offsetY: 4
        color: Qt.rgba(0, 0, 0, Theme.light ? 0.08 : 0.25)
    }
    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 7
        color: Theme.orra.surfaceRaised
        border.width: 1
        border.color: Theme.orra.border

        Rectangle {
            id: pictureArea
            x: 4
            y: 4
            width: parent.width - 8
            height: width * 9 / 16
            radius: 4
            color: Theme.orra.surfaceMuted
            clip: true

            Image {
                id: picture
                objectName: "seekPreviewImage"
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
                asynchronous: false
                cache: false
                source: card.visible && card.preview.image ? card.preview.image : ""
                visible: status === Image.Ready
            }
            SpinnerRing {
                objectName: "seekPreviewSpinner"
                anchors.centerIn: parent
                width: 18
                height: 18
                color: Theme.orra.accent
                visible: card.visible && !picture.visible && card.preview.loading === true
            }
            Icon {
                objectName: "seekPreviewNoPicture"
                anchors.centerIn: parent
                name: "hide_image"
                size: 22
                color: Theme.orra.textMuted
                visible: card.visible && !picture.visible && card.preview.loading !== true
            }
        }

        // The time in tabular figures: every digit in a cell as wide as the widest one, so the
        // text does not shift while the pointer moves.
        Row {
            id: timeRow
            objectName: "seekPreviewTime"
            readonly property string text: card.visible ? card.preview.positionText : ""
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: pictureArea.bottom
            anchors.topMargin: 6

            TextMetrics {
                id: digitMetrics
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: 600
                text: "0"
            }
            Repeater {
                model: timeRow.text.length
                TarnText {
                    required property int index
                    readonly property string glyph: timeRow.text.charAt(index)
                    width: glyph >= "0" && glyph <= "9" ? Math.ceil(digitMetrics.advanceWidth) : implicitWidth
                    horizontalAlignment: Text.AlignHCenter
                    text: glyph
                    font.pixelSize: 11
                    font.weight: 600
                    color: Theme.orra.textPrimary
                }
            }
        }
    }
}
