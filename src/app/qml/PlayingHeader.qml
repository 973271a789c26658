import QtQuick
import QtQuick.Layouts
import Tarn

// The line over the video naming the media, its origin and its active features.
Item {
    id: root

    required property PlayerScreenState screenState

    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        Column {
            Layout.fillWidth: true
            spacing: 6

            TarnText {
                objectName: "playingTitle"
                width: parent.width
                text: root.screenState.playback.currentTitle
                font.pixelSize: 16
                font.weight: 600
                color: Theme.orra.stageText
                elide: Text.ElideRight
                maximumLineCount: 1
                style: Text.Raised
                styleColor: Qt.rgba(0, 0, 0, 0.35)
            }
            TarnText {
                objectName: "playingOrigin"
                width: parent.width
                // The kind of media: a sound file says so.
                text: root.screenState.playback.currentIsNetwork
                      ? (root.screenState.playback.audioOnly ? "网络音频 · " : "") + root.screenState.playback.currentHost
                      : root.screenState.playback.audioOnly ? "本地音频" : "本地视频"
                font.pixelSize: 11
                color: Theme.orra.stageTextSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
                style: Text.Raised
                styleColor: Qt.rgba(0, 0, 0, 0.35)
            }
        }

        Row {
            objectName: "playingPills"
            Layout.leftMargin: 12
            Layout.alignment: Qt.AlignVCenter
            spacing: 6

            StatusPill {
                objectName: "kindPill"
                overlay: true
                tint: Theme.orra.stageTextSecondary
                iconName: root.screenState.playback.currentIsNetwork ? "wifi" : "folder"
                text: !root.screenState.playback.currentIsNetwork ? "LOCAL" : root.screenState.playback.currentIsHls ? "HLS" : "NETWORK"
            }
            StatusPill {
                visible: root.screenState.interpolation.enabled
                overlay: true
                tint: Theme.orra.accentWarm
                iconName: "movie_filter"
                text: "MEMC"
            }
            StatusPill {
                visible: root.screenState.experimentalInterpolation.active
                overlay: true
                tint: "#FFFFC66D"
                iconName: "science"
                text: "MOTION EXP"
            }
            StatusPill {
                visible: root.screenState.superResolution.enabled
                overlay: true
                tint: Theme.orra.accent
                iconName: "auto_awesome"
                text: "SUPER RES"
            }
            StatusPill {
                visible: root.screenState.aiSuperResolution.active
                overlay: true
                tint: "#FFF7FAFC"
                iconName: "auto_fix_high"
                text: "AI UPSCALE"
            }
            StatusPill {
                objectName: "subtitlePill"
                visible: root.screenState.playback.subtitleName !== ""
                overlay: true
                tint: "#FF8CC8FF"
                iconName: "subtitles"
                text: "SUBTITLE"
            }
        }
    }
}
