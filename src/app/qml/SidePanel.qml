pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Tarn

// The column at the right of the workspace: now playing, the four enhancements, the recent list.
Item {
    id: root

    required property PlayerScreenState screenState
    // How far the shadow reaches out from the panel's sides.
    readonly property int shadowReach: shadow.padding

    SoftShadow {
        id: shadow
        anchors.fill: panel
        anchors.margins: -shadow.padding
        radius: 8
        blurRadius: 18
        offsetY: 7
        color: Qt.rgba(0, 0, 0, Theme.light ? 0.06 : 0.2)
    }

    Rectangle {
        id: panel
        anchors.fill: parent
        radius: 8
        color: Theme.orra.surface
        border.width: 1
        border.color: Theme.orra.divider

        HoverHandler {
            onHoveredChanged: root.screenState.controls.handleSidePanelHover(hovered)
        }

        Flickable {
            id: scroller
            anchors.fill: parent
            anchors.margins: 1
            contentWidth: width
            contentHeight: column.implicitHeight + 36
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            ScrollBar.vertical: ScrollBar {
                width: 8
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
                contentItem: Rectangle {
                    implicitWidth: 4
                    radius: 2
                    color: Theme.orra.textMuted
                }
            }

            Column {
                id: column
                x: 18
                y: 18
                width: scroller.width - 36
                spacing: 0

                Item {
                    width: parent.width
                    height: nowPlayingHeading.implicitHeight

                    TarnText {
                        id: nowPlayingHeading
                        text: "正在播放"
                        font: Theme.titleFont
                    }
                    Rectangle {
                        objectName: "playingDot"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 7
                        height: 7
                        radius: 3.5
                        color: root.screenState.playback.isPlaying ? Theme.orra.accent : Theme.orra.textMuted
                    }
                }
                Item { width: 1; height: 12 }
                NowPlayingSummary {
                    width: parent.width
                    screenState: root.screenState
                }

                PanelDivider {}

                EnhancementSetting {
                    objectName: "memcSetting"
                    width: parent.width
                    iconName: "movie_filter"
                    title: "MEMC 插帧"
                    activeText: "显示同步 · 帧间平滑"
                    offText: "关闭 · 保持原帧率"
                    tint: Theme.orra.accent
                    on: root.screenState.interpolation.enabled
                    busy: root.screenState.interpolation.busy
                    onFlipped: root.screenState.interpolation.toggle()
                }
                Item { visible: root.screenState.interpolation.enabled; width: 1; height: 9 }
                InterpolationTargetSelector {
                    objectName: "memcTargetSelector"
                    visible: root.screenState.interpolation.enabled
                    width: parent.width
                    screenState: root.screenState
                    busy: root.screenState.interpolation.busy
                }

                PanelDivider {}

                EnhancementSetting {
                    objectName: "aiSetting"
                    width: parent.width
                    iconName: "auto_fix_high"
                    title: "AI 超分修复"
                    activeText: "Real-ESRGAN · NCNN Vulkan"
                    offText: "关闭 · 实时使用上方超分预设"
                    tint: Theme.orra.accent
                    on: root.screenState.aiSuperResolution.active
                    busy: root.screenState.aiSuperResolution.running
                    onFlipped: root.screenState.aiSuperResolution.toggle()
                }

                PanelDivider {}

                EnhancementSetting {
                    objectName: "experimentalSetting"
                    width: parent.width
                    iconName: "science"
                    title: "实验性插帧"
                    activeText: "临时文件 · AMF 优先 · 非 AI"
                    offText: "关闭 · 不修改原视频"
                    tint: Theme.orra.accentWarm
                    on: root.screenState.experimentalInterpolation.active
                    busy: root.screenState.experimentalInterpolation.running
                    onFlipped: root.screenState.experimentalInterpolation.toggle()
                }
                Item { visible: root.screenState.experimentalInterpolation.active; width: 1; height: 9 }
                InterpolationTargetSelector {
                    objectName: "experimentalTargetSelector"
                    visible: root.screenState.experimentalInterpolation.active
                    width: parent.width
                    screenState: root.screenState
                    busy: root.screenState.experimentalInterpolation.running
                }

                PanelDivider {}

                EnhancementSetting {
                    objectName: "superResolutionSetting"
                    width: parent.width
                    iconName: "auto_awesome"
                    title: "超分优化"
                    activeText: root.screenState.superResolution.summary
                    offText: "关闭 · 标准缩放"
                    tint: Theme.orra.accentWarm
                    on: root.screenState.superResolution.enabled
                    busy: root.screenState.superResolution.busy
                    onFlipped: root.screenState.superResolution.toggle()
                }
                Item { visible: root.screenState.superResolution.enabled; width: 1; height: 9 }
                SuperResolutionPresetSelector {
                    objectName: "presetSelector"
                    visible: root.screenState.superResolution.enabled
                    width: parent.width
                    screenState: root.screenState
                    busy: root.screenState.superResolution.busy
                }

                PanelDivider {}

                Item {
                    width: parent.width
                    height: recentHeading.implicitHeight

                    TarnText {
                        id: recentHeading
                        text: "最近打开"
                        font: Theme.titleFont
                    }
                    TarnText {
                        objectName: "recentCount"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: String(root.screenState.sources.recent.length)
                        font: Theme.captionFont
                        color: Theme.orra.textSecondary
                    }
                }
                Item { width: 1; height: 10 }

                Column {
                    objectName: "recentList"
                    width: parent.width
                    spacing: 2

                    Repeater {
                        model: root.screenState.sources.recent

                        RecentMediaTile {
                            required property int index
                            required property var modelData
                            objectName: "recentTile" + index
                            width: parent.width
                            title: modelData.title
                            subtitle: modelData.network ? modelData.host : "本地"
                            network: modelData.network
                            selected: modelData.selected
                            onClicked: root.screenState.sources.openRecent(index)
                        }
                    }
                }
                Item {
                    visible: root.screenState.sources.recent.length === 0
                    width: parent.width
                    height: 160

                    TarnText {
                        objectName: "recentEmptyText"
                        anchors.centerIn: parent
                        text: "最近播放会显示在这里"
                        font.pixelSize: 11
                        color: Theme.orra.textMuted
                    }
                }
            }
        }
    }

    component PanelDivider: Item {
        width: parent ? parent.width : 0
        height: 33

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 1
            color: Theme.orra.divider
        }
    }
}
