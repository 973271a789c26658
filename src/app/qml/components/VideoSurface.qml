import QtQuick
import Tarn

// The engine's picture, fitted into the stage with black bars. libmpv draws it into the window
// under the scene, so nothing opaque may lie over this area; until the first frame has come the
// item paints the area black itself.
Item {
    property alias engine: video.engine
    readonly property alias videoShown: video.videoShown

    MpvVideoItem {
        id: video
        objectName: "videoView"
        anchors.fill: parent
    }
}
