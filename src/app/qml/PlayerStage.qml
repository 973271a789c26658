// Components here are made by loaders and popups in their own contexts and reach this file's
// ids from there, which Qt 6.4's lint cannot follow.
// qmllint disable unqualified
import QtQuick
import Tarn

// The stage: the video (or the empty stage's grid and actions) with everything that floats over it,
// the error overlay on top, and the stage's own gestures. Outside full screen the page around it
// draws its rounded corners, outline and shadow (StageFrame).
Item {
    id: stage

    required property PlayerScreenState screenState
    property bool fullscreen: false

    readonly property bool hasMedia: screenState.playback.hasCurrent
    // The controls bar is on screen; what floats near the bottom keeps clear of it.
    readonly property bool controlsShown: hasMedia && screenState.controls.visible
    readonly property real controlsHeight: controlsRegion.height
    // The controls and the title fade in and out only once the file plays (a picture is on the
    // stage, or the position moves): while a file opens the stage stays still, so that no fade
    // frames compete with its first frame.
    readonly property bool fadesWanted: surface.videoShown || screenState.playback.positionMs > 0
    // The idle pointer hides with the controls over playing media, but never while a dialog is
    // over the stage (menus hold the controls shown, so they keep it too).
    readonly property bool dialogOpen: screenState.sources.networkDialog !== null
                                       || screenState.updates.dialog !== null
                                       || screenState.fileAssociations.dialog !== null
    readonly property bool pointerHidden: hasMedia && screenState.controls.pointerHidden && !dialogOpen
    // What floats at the top corners starts 58 down, or lower when the playing header's two lines
    // (their height is the font's) reach past that: the FPS badge keeps clear of the header's
    // pills at any size. The task cards keep their place one badge row below.
    readonly property real overlayTop: hasMedia ? Math.max(58, playingHeader.y + playingHeader.height + 8) : 58
    readonly property real cardTop: overlayTop + 36

    // The keys belong to the screen again (after a menu, or a click on the stage).
    signal keysWanted()

    Item {
        id: content
        objectName: "stageContent"
        anchors.fill: parent
        clip: true

        // No background of its own: the video is drawn into the window under the scene, and
        // without media the grid fills the stage.
        // Layers 1 to 12. Behind the error overlay they take no clicks or hovers.
        Item {
            id: layers
            anchors.fill: parent
            enabled: !stage.screenState.playback.hasError

            // 1: the video surface, always present so that its renderer exists before the first
            // open; the grid covers it while nothing is open.
            VideoSurface {
                id: surface
                anchors.fill: parent
                visible: stage.hasMedia
                engine: stage.screenState.engine
                onVideoShownChanged: if (videoShown) stage.screenState.pictureShown()
            }
            StageGrid {
                objectName: "stageGrid"
                anchors.fill: parent
                visible: !stage.hasMedia
            }

            // 2
            EmptyStageActions {
                objectName: "emptyStageActions"
                anchors.fill: parent
                visible: !stage.hasMedia
                onPickLocal: stage.screenState.sources.pickLocalMedia()
                onOpenNetwork: stage.screenState.sources.showNetworkDialog()
            }

            // Sound without a cover picture: the stage says what plays instead of staying black.
            Column {
                objectName: "audioStage"
                visible: stage.hasMedia && stage.screenState.playback.audioOnly
                         && !stage.screenState.playback.hasCoverArt
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 520)
                spacing: 16

                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 66
                    height: 66
                    radius: 8
                    color: Theme.orra.overlaySurface
                    border.width: 1
                    border.color: Theme.orra.overlayBorder

                    Icon {
                        anchors.centerIn: parent
                        name: "music_note"
                        size: 38
                        color: Theme.orra.accent
                    }
                }
                TarnText {
                    objectName: "audioStageTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: stage.screenState.playback.currentTitle
                    font.pixelSize: 18
                    font.weight: 600
                    color: Theme.orra.stageText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
            }

            // 3: the shade keeps the header and the bar readable over bright pictures, so it shows
            // only with them and fades with them; hidden, it costs nothing on each video frame.
            // Only its two ends have colour (0 to 0.2 and 0.68 to 1 of the height); the middle is
            // left undrawn.
            Item {
                id: shade
                objectName: "stageShade"
                anchors.fill: parent
                opacity: stage.screenState.controls.visible ? 1 : 0
                visible: stage.hasMedia && opacity > 0
                Behavior on opacity {
                    enabled: stage.fadesWanted
                    NumberAnimation { duration: 180 }
                }

                Rectangle {
                    width: parent.width
                    height: parent.height * 0.2
                    gradient: Gradient {
                        GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.58) }
                        GradientStop { position: 1; color: "transparent" }
                    }
                }
                Rectangle {
                    y: parent.height * 0.68
                    width: parent.width
                    height: parent.height - y
                    gradient: Gradient {
                        GradientStop { position: 0; color: "transparent" }
                        GradientStop {
                            position: 1
                            color: Qt.rgba(Theme.orra.overlaySurface.r, Theme.orra.overlaySurface.g, Theme.orra.overlaySurface.b, 0.94)
                        }
                    }
                }
            }

            // Subtitles sit over the shade, so they stay white, and rise above the controls bar
            // while it shows, so its buttons never cover a line.
            SubtitleText {
                objectName: "subtitleLayer"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.bottomMargin: stage.controlsShown ? controlsRegion.height : 0
                visible: stage.hasMedia && text !== ""
                text: stage.screenState.playback.subtitleText
                stageHeight: stage.height
                Behavior on anchors.bottomMargin {
                    enabled: stage.fadesWanted
                    NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
                }
            }

            // 4
            PlayingHeader {
                id: playingHeader
                objectName: "playingHeader"
                visible: stage.hasMedia
                x: 18
                y: 16
                width: parent.width - 36
                screenState: stage.screenState
                opacity: stage.screenState.controls.visible ? 1 : 0
                Behavior on opacity {
                    enabled: stage.fadesWanted
                    NumberAnimation { duration: 180 }
                }
            }

            // 5
            FpsBadge {
                objectName: "fpsBadge"
                anchors.right: parent.right
                anchors.rightMargin: 18
                y: stage.overlayTop
                fps: stage.screenState.telemetry.fps === undefined ? null : stage.screenState.telemetry.fps
                opacity: stage.screenState.telemetry.fpsVisible ? 1 : 0
                visible: opacity > 0
                enabled: false
                Behavior on opacity { NumberAnimation { duration: 160 } }
            }

            // 6 to 10 are built only while they show.
            Loader {
                active: stage.screenState.telemetry.statsVisible && stage.screenState.playback.currentIsNetwork
                x: 18
                y: stage.overlayTop
                width: 252
                sourceComponent: PlaybackStatsPanel {
                    objectName: "statsPanel"
                    values: stage.screenState.telemetry.statsTexts === undefined ? [] : stage.screenState.telemetry.statsTexts
                    onClose: stage.screenState.telemetry.setStatsVisible(false)
                }
            }

            // 7
            Loader {
                active: stage.screenState.downloads.running
                anchors.right: parent.right
                anchors.rightMargin: 18
                y: stage.cardTop
                width: 276
                sourceComponent: DownloadTaskCard {
                    objectName: "downloadCard"
                    title: stage.screenState.downloads.title
                    status: stage.screenState.downloads.status
                    progress: stage.screenState.downloads.progress
                    onCancel: stage.screenState.downloads.cancel()
                }
            }

            // 8
            Loader {
                active: stage.screenState.experimentalInterpolation.running
                x: 18
                y: stage.cardTop
                width: 276
                sourceComponent: DownloadTaskCard {
                    objectName: "experimentalInterpolationCard"
                    title: "实验性插帧处理"
                    cancelTip: "取消处理"
                    status: stage.screenState.experimentalInterpolation.status
                    progress: stage.screenState.experimentalInterpolation.progress
                    onCancel: stage.screenState.experimentalInterpolation.cancel()
                }
            }

            // 9
            Loader {
                active: stage.screenState.aiSuperResolution.running
                x: 18
                y: stage.cardTop
                width: 276
                sourceComponent: DownloadTaskCard {
                    objectName: "aiSuperResolutionCard"
                    title: "Real-ESRGAN AI 超分"
                    cancelTip: "取消处理"
                    status: stage.screenState.aiSuperResolution.status
                    progress: stage.screenState.aiSuperResolution.progress
                    onCancel: stage.screenState.aiSuperResolution.cancel()
                }
            }

            // 10
            Loader {
                active: stage.screenState.updates.updating
                anchors.right: parent.right
                anchors.rightMargin: 18
                y: stage.cardTop
                width: 276
                sourceComponent: UpdateTaskCard {
                    objectName: "updateCard"
                    status: stage.screenState.updates.status
                    progress: stage.screenState.updates.progress
                }
            }

            // 11: the controls bar fades and slides down when hidden, and then lets clicks through.
            Item {
                id: controlsRegion
                objectName: "controlsRegion"
                visible: stage.hasMedia
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: controls.implicitHeight

                HoverHandler {
                    onHoveredChanged: stage.screenState.controls.handleControlsHover(hovered)
                }

                ControlsBar {
                    id: controls
                    objectName: "controlsBar"
                    width: parent.width
                    height: implicitHeight
                    screenState: stage.screenState
                    enabled: stage.screenState.controls.visible
                    opacity: stage.screenState.controls.visible ? 1 : 0
                    transform: Translate {
                        y: stage.screenState.controls.visible ? 0 : controls.height / 4
                        Behavior on y {
                            enabled: stage.fadesWanted
                            NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
                        }
                    }
                    Behavior on opacity {
                        enabled: stage.fadesWanted
                        NumberAnimation { duration: 180 }
                    }
                }
            }

            // 12
            BufferingRing {
                objectName: "bufferingRing"
                visible: stage.hasMedia && opacity > 0
                anchors.centerIn: parent
                busy: stage.screenState.playback.buffering || stage.screenState.playback.loading
                prompt: stage.screenState.playback.retrying
                enabled: false
            }
        }

        // 13
        Loader {
            anchors.fill: parent
            active: stage.screenState.playback.hasError
            sourceComponent: ErrorOverlay {
                objectName: "errorOverlay"
                message: stage.screenState.playback.errorText
                canRetry: stage.hasMedia
                onDismiss: stage.screenState.playback.dismissError()
                onRetry: stage.screenState.retryCurrent()
            }
        }

        // The stage's gestures, under everything that takes pointer input itself.
        TapHandler {
            id: tap
            acceptedButtons: Qt.LeftButton
            // A single tap counts only once no second tap follows.
            onSingleTapped: {
                stage.keysWanted();
                singleTapTimer.restart();
            }
            onDoubleTapped: {
                singleTapTimer.stop();
                stage.screenState.controls.toggleFullscreen();
            }
        }
        Timer {
            id: singleTapTimer
            // Qt 6.4's lint types Qt.styleHints as a plain QObject.
            interval: Qt.styleHints.mouseDoubleClickInterval // qmllint disable
            onTriggered: stage.screenState.stageTap()
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onPressedChanged: {
                if (pressed)
                    stage.openContextMenu(point.position.x, point.position.y);
            }
        }
        HoverHandler {
            // Qt Quick delivers the hover again each frame the scene repaints (every video frame)
            // with the pointer resting: only a real move counts as activity.
            property point lastScenePosition: Qt.point(-1, -1)
            onPointChanged: {
                const p = point.scenePosition;
                if (!hovered || (p.x === lastScenePosition.x && p.y === lastScenePosition.y))
                    return;
                lastScenePosition = p;
                stage.screenState.controls.handlePointerActivity();
            }
        }
        WheelHandler {
            onWheel: stage.screenState.controls.handlePointerActivity()
        }

        // The pointer's shape over the whole stage. An item's cursor (unlike a handler's) takes
        // effect at once, without waiting for the pointer to move. It takes no clicks or hovers.
        MouseArea {
            objectName: "stagePointer"
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            hoverEnabled: false
            cursorShape: stage.pointerHidden ? Qt.BlankCursor : Qt.ArrowCursor
        }
    }

    // Built at the first right click.
    Loader {
        id: contextMenuLoader
        active: false
        sourceComponent: Item {
            property alias menu: contextMenu
            StageContextMenu {
                id: contextMenu
                objectName: "stageContextMenu"
                screenState: stage.screenState // qmllint disable unqualified
                onClosed: stage.keysWanted() // qmllint disable unqualified
            }
        }
    }

    function openContextMenu(x, y) {
        stage.screenState.controls.handlePointerActivity();
        contextMenuLoader.active = true;
        // The loaded item's alias is not typed for the lint.
        contextMenuLoader.item.menu.openAt(content, x, y); // qmllint disable
    }
}
