import QtQuick
import Tarn

// What is playing: the title, its kind and origin, and the duration.
Column {
    id: summary

    required property PlayerScreenState screenState

    spacing: 0

    TarnText {
        objectName: "nowPlayingEmpty"
        visible: !summary.screenState.playback.hasCurrent
        text: "尚未选择媒体"
        font.pixelSize: 12
        color: Theme.orra.textMuted
    }

    TarnText {
        objectName: "nowPlayingTitle"
        visible: summary.screenState.playback.hasCurrent
        width: parent.width
        text: summary.screenState.playback.currentTitle
        font.pixelSize: 14
        font.weight: 600
        lineHeight: 1.4
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    Item { visible: summary.screenState.playback.hasCurrent; width: 1; height: 7 }
    Row {
        visible: summary.screenState.playback.hasCurrent
        width: parent.width
        spacing: 8

        StatusPill {
            id: kindPill
            objectName: "nowPlayingKind"
            anchors.verticalCenter: parent.verticalCenter
            tint: Theme.orra.textSecondary
            iconName: summary.screenState.playback.currentIsNetwork ? "wifi" : "folder"
            text: !summary.screenState.playback.currentIsNetwork ? "LOCAL" : summary.screenState.playback.currentIsHls ? "HLS" : "URL"
        }
        TarnText {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - kindPill.width - 8
            text: summary.screenState.playback.currentIsNetwork ? summary.screenState.playback.currentHost : summary.screenState.playback.currentSource
            font.pixelSize: 10
            color: Theme.orra.textMuted
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    Item { visible: summary.screenState.playback.hasCurrent; width: 1; height: 9 }
    TarnText {
        objectName: "nowPlayingDuration"
        visible: summary.screenState.playback.hasCurrent
        text: summary.screenState.playback.durationMs < 0.001 ? "时长未知" : summary.screenState.playback.durationText
        font.pixelSize: 10
        color: Theme.orra.textMuted
    }
}
