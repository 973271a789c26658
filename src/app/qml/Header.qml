import QtQuick
import QtQuick.Layouts
import Tarn

// The header: brand, status pills (from 1020 wide), the update, theme and download buttons and the
// two open buttons (icons only below 760 wide).
Rectangle {
    id: header

    required property PlayerScreenState screenState
    property bool isLightTheme: false
    signal toggleTheme()

    readonly property bool compact: width < 760
    readonly property bool pillsShown: width >= 1020

    implicitHeight: 76
    color: Theme.orra.background

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.orra.divider
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.bottomMargin: 1
        spacing: 0

        OrraMark {
            size: 36
        }

        Column {
            Layout.leftMargin: 12
            Layout.alignment: Qt.AlignVCenter
            spacing: 5

            TarnText {
                objectName: "brandTitle"
                text: "TARN"
                font.family: Theme.brandFontFamily
                font.pixelSize: 17
                font.weight: 900
                lineHeightMode: Text.FixedHeight
                lineHeight: 17
            }
            TarnText {
                text: "PLAYER"
                font.family: Theme.brandFontFamily
                font.pixelSize: 9
                font.weight: 800
                color: Theme.orra.textMuted
            }
        }

        Item {
            Layout.fillWidth: true
        }

        Row {
            objectName: "headerPills"
            visible: header.pillsShown
            Layout.rightMargin: 18
            spacing: 8

            StatusPill {
                objectName: "pillHlsReady"
                iconName: "circle"
                text: "HLS READY"
                tint: Theme.orra.accent
            }
            StatusPill {
                objectName: "pillMemc"
                iconName: "movie_filter"
                text: header.screenState.interpolation.enabled ? "MEMC ON" : "MEMC OFF"
                tint: header.screenState.interpolation.enabled ? Theme.orra.accentWarm : Theme.orra.textMuted
            }
            StatusPill {
                objectName: "pillSr"
                visible: header.screenState.superResolution.enabled
                iconName: "auto_awesome"
                text: "SR ON"
                tint: Theme.orra.accent
            }
        }

        SquareButton {
            objectName: "updateButton"
            readonly property bool working: header.screenState.updates.checking || header.screenState.updates.updating
            iconName: "system_update"
            busy: working
            progress: header.screenState.updates.updating ? header.screenState.updates.progress : -1
            buttonEnabled: !working
            tip: working ? "正在检查或安装更新" : "检查更新"
            onClicked: header.screenState.updates.check()
        }

        SquareButton {
            objectName: "themeButton"
            Layout.leftMargin: 10
            iconName: header.isLightTheme ? "dark_mode" : "light_mode"
            tip: header.isLightTheme ? "切换到深色皮肤" : "切换到浅色皮肤"
            onClicked: {
                header.screenState.controls.handlePointerActivity();
                header.toggleTheme();
            }
        }

        SquareButton {
            objectName: "downloadButton"
            visible: header.screenState.playback.currentIsNetwork
            Layout.leftMargin: 10
            readonly property real fraction: header.screenState.downloads.progress
            iconName: "download"
            busy: header.screenState.downloads.running
            progress: fraction
            buttonEnabled: !header.screenState.downloads.running
            tip: !header.screenState.downloads.running ? "下载网络视频"
                 : fraction < 0 ? header.screenState.downloads.status
                 : Math.round(Math.max(0, Math.min(1, fraction)) * 100) + "% " + header.screenState.downloads.status
            onClicked: header.screenState.downloads.downloadCurrentMedia()
        }

        TarnButton {
            objectName: "openLocalButton"
            Layout.leftMargin: 10
            text: "本地视频"
            iconName: "folder"
            showLabel: !header.compact
            minWidth: header.compact ? 42 : 118
            onClicked: header.screenState.sources.pickLocalMedia()
        }

        TarnButton {
            objectName: "openNetworkButton"
            Layout.leftMargin: 10
            text: "网络地址"
            iconName: "link"
            filled: true
            showLabel: !header.compact
            minWidth: header.compact ? 42 : 118
            onClicked: header.screenState.sources.showNetworkDialog()
        }
    }
}
