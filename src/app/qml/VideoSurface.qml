import QtQuick
import Tarn

// The engine's picture, fitted into the stage with black bars.
Rectangle {
    property alias engine: video.engine

    color: "black"

    MpvVideoItem {
        id: video
        objectName: "videoView"
        anchors.fill: parent
    }
}
