pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Tarn

// The bar along the bottom of the stage: timeline, transport, the two real-time enhancements, rate,
// volume and full screen. Compact below 680 wide.
Item {
    id: bar

    required property PlayerScreenState screenState
    readonly property bool compact: width < 680
    readonly property real sidePadding: compact ? 12 : 18

    implicitHeight: content.implicitHeight + 10 + 12

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop {
                position: 0
                color: Qt.rgba(Theme.orra.overlaySurface.r, Theme.orra.overlaySurface.g, Theme.orra.overlaySurface.b, 0.96)
            }
            GradientStop {
                position: 1
                color: Qt.rgba(Theme.orra.overlaySurface.r, Theme.orra.overlaySurface.g, Theme.orra.overlaySurface.b, 0.9)
            }
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: Theme.orra.overlayBorder
    }

    Column {
        id: content
        x: bar.sidePadding
        y: 10
        width: bar.width - 2 * bar.sidePadding
        spacing: 3

        Timeline {
            objectName: "timeline"
            width: parent.width
            screenState: bar.screenState
        }

        RowLayout {
            width: parent.width
            spacing: 0

            RoundControl {
                objectName: "playButton"
                edge: 38
                primary: true
                iconName: bar.screenState.playback.isPlaying ? "pause" : "play_arrow"
                tip: bar.screenState.playback.isPlaying ? "暂停" : "播放"
                onClicked: bar.screenState.playback.togglePlayback()
            }
            RoundControl {
                objectName: "skipBackButton"
                Layout.leftMargin: 4
                iconName: "replay_10"
                tip: "后退 10 秒"
                onClicked: bar.screenState.playback.seekBy(-10000)
            }
            RoundControl {
                objectName: "skipForwardButton"
                iconName: "forward_10"
                tip: "前进 10 秒"
                onClicked: bar.screenState.playback.seekBy(10000)
            }

            Item {
                Layout.fillWidth: true
            }

            EnhancementButton {
                objectName: "memcButton"
                label: "MEMC"
                iconName: "movie_filter"
                active: bar.screenState.interpolation.enabled
                busy: bar.screenState.interpolation.busy
                compact: bar.compact
                tint: Theme.orra.accent
                onClicked: bar.screenState.interpolation.toggle()
            }
            EnhancementButton {
                objectName: "superResolutionButton"
                Layout.leftMargin: 5
                label: "超分"
                iconName: "auto_awesome"
                active: bar.screenState.superResolution.enabled
                busy: bar.screenState.superResolution.busy
                compact: bar.compact
                tint: Theme.orra.accentWarm
                onClicked: bar.screenState.superResolution.toggle()
            }

            Button {
                id: rateButton
                objectName: "rateButton"
                Layout.leftMargin: 5
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                implicitHeight: 30
                leftPadding: 10
                rightPadding: 10
                topPadding: 0
                bottomPadding: 0
                text: bar.screenState.playback.rateText
                onClicked: rateMenu.openAtButton()

                contentItem: TarnText {
                    text: rateButton.text
                    font.pixelSize: 11
                    font.weight: 600
                    color: Theme.orra.overlayTextSecondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 6
                    color: Qt.rgba(Theme.orra.accent.r, Theme.orra.accent.g, Theme.orra.accent.b,
                                   rateButton.hovered || rateButton.pressed ? 0.12 : 0)
                    border.width: 1
                    border.color: Theme.orra.border
                }
                HoverTip {
                    text: "播放速度"
                    visible: rateButton.hovered && !rateMenu.visible
                }

                TarnMenu {
                    id: rateMenu
                    objectName: "rateMenu"
                    controls: bar.screenState.controls
                    // Taken when the menu opens, so the entries stay while one is chosen.
                    property var choices: []

                    function openAtButton() {
                        choices = bar.screenState.playback.rateChoices;
                        let current = -1;
                        for (let i = 0; i < choices.length; ++i)
                            if (choices[i].selected)
                                current = i;
                        currentIndex = current;
                        popup(rateButton, 0, 0, current >= 0 ? itemAt(current) : null);
                    }

                    Instantiator {
                        model: rateMenu.choices
                        delegate: TarnMenuItem {
                            required property var modelData
                            objectName: "rateEntry" + modelData.value
                            text: modelData.label
                            choice: true
                            current: modelData.selected
                            onTriggered: bar.screenState.playback.setRate(modelData.value)
                        }
                        onObjectAdded: (index, object) => rateMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => rateMenu.removeItem(object)
                    }
                }
            }

            RoundControl {
                objectName: "muteButton"
                Layout.leftMargin: bar.compact ? 5 : 7
                readonly property real volume: bar.screenState.playback.volume
                iconName: bar.compact || volume >= 50 ? "volume_up" : volume <= 0 ? "volume_off" : "volume_down"
                tip: !bar.compact && volume <= 0 ? "取消静音" : "静音"
                onClicked: bar.screenState.playback.toggleMute()
            }
            TarnSlider {
                objectName: "volumeSlider"
                visible: !bar.compact
                Layout.preferredWidth: 82
                from: 0
                to: 100
                value: Math.max(0, Math.min(100, bar.screenState.playback.volume))
                onMoved: bar.screenState.playback.setVolume(value)
            }

            RoundControl {
                objectName: "fullscreenButton"
                Layout.leftMargin: 5
                iconName: bar.screenState.controls.fullscreen ? "fullscreen_exit" : "fullscreen"
                tip: bar.screenState.controls.fullscreen ? "退出全屏" : "全屏"
                onClicked: bar.screenState.controls.toggleFullscreen()
            }
        }
    }
}
