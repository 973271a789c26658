import QtQuick

// The page colour everywhere except in `hole`: the video is drawn into the window before the
// scene and must not be covered there. Four opaque bands around the hole.
Item {
    id: backdrop

    property color color: "black"
    property rect hole: Qt.rect(0, 0, 0, 0)

    Rectangle {
        width: backdrop.width
        height: Math.max(0, backdrop.hole.y)
        color: backdrop.color
    }
    Rectangle {
        y: backdrop.hole.y + backdrop.hole.height
        width: backdrop.width
        height: Math.max(0, backdrop.height - y)
        color: backdrop.color
    }
    Rectangle {
        y: backdrop.hole.y
        width: Math.max(0, backdrop.hole.x)
        height: backdrop.hole.height
        color: backdrop.color
    }
    Rectangle {
        x: backdrop.hole.x + backdrop.hole.width
        y: backdrop.hole.y
        width: Math.max(0, backdrop.width - x)
        height: backdrop.hole.height
        color: backdrop.color
    }
}
