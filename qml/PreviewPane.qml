import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtMultimedia
import Korvel.Recovery

// The preview of the focused file, drawn from the controller's one preview session: a picture with
// zoom, plain or rich text, a player for sound and video, or the session's message. The results page
// holds two of these (the large one of the single-file preview and the small one of the quick-info
// panel); only the active one loads the picture and the text and draws the video, so a large preview is
// laid out once.
Item {
    id: pane
    objectName: "previewPane"
    clip: true

    property bool compact: false
    property bool active: visible && recovery.page === 3
    readonly property var session: recovery.previewSession
    readonly property bool media: session.kind === "audio" || session.kind === "video"
    property real zoom: 1

    readonly property var player: session.player
    readonly property bool playerFailed: player.error !== MediaPlayer.NoError
    readonly property bool playing: !playerFailed && player.playbackState === MediaPlayer.PlayingState

    function attach() {
        if (active)
            session.attachVideo(video)
    }

    // Minutes (without an hours field), a colon and two-digit seconds.
    function time(ms) {
        const seconds = Math.floor(ms / 1000)
        const minutes = Math.floor(seconds / 60)
        const rest = seconds % 60
        return minutes + ":" + (rest < 10 ? "0" : "") + rest
    }

    // The scale that fits a picture into the view; a picture not yet loaded (size 0) counts as 1 x 1.
    function fitScale(viewWidth, viewHeight, naturalWidth, naturalHeight) {
        return Math.min(viewWidth / Math.max(1, naturalWidth), viewHeight / Math.max(1, naturalHeight))
    }
    function zoomedIn(value) { return Math.min(4, value + 0.25) }
    function zoomedOut(value) { return Math.max(1, value - 0.25) }
    function zoomText(value) { return Math.floor(value * 100 + 0.5) + "%" }

    // Entry 0 of the encoding box is automatic detection, then the session's encodings in their order.
    function encodingIndex(encoding, encodings) {
        return encoding === "" ? 0 : encodings.indexOf(encoding) + 1
    }
    function encodingAt(index, encodings) {
        return index <= 0 || index > encodings.length ? "" : encodings[index - 1]
    }

    function copySelection() {
        recovery.copyPreviewText(documentText.selectedText)
    }

    onActiveChanged: {
        if (active)
            Qt.callLater(pane.attach)
        else
            session.pause()
    }
    Component.onCompleted: Qt.callLater(pane.attach)

    Connections {
        target: pane.session
        function onChanged() {
            if (pane.session.busy)
                pane.zoom = 1
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: pane.compact ? 3 : 7

        Item {
            id: viewport
            objectName: "previewContentViewport"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 40
            clip: true

            Rectangle {
                anchors.fill: parent
                radius: 4
                color: pane.media ? Theme.surfaceColor("#132d32") : Theme.soft
            }

            VideoOutput {
                id: video
                objectName: "previewVideo"
                anchors.fill: parent
                visible: pane.session.kind === "video"
                fillMode: VideoOutput.PreserveAspectFit
            }

            Glyph {
                objectName: "previewAudioGlyph"
                anchors.centerIn: parent
                visible: pane.session.kind === "audio"
                name: "audio"
                width: pane.compact ? 32 : 64
                height: width
                ink: Theme.textColor("#d4eeeb")
            }

            Flickable {
                id: imageViewport
                objectName: "previewImageViewport"
                anchors.fill: parent
                visible: pane.session.imageUrl !== ""
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                contentWidth: Math.max(width, previewImage.width)
                contentHeight: Math.max(height, previewImage.height)

                readonly property real fit: pane.fitScale(width, height, previewImage.implicitWidth,
                                                          previewImage.implicitHeight)

                function centerImage() {
                    cancelFlick()
                    contentX = Math.max(0, (contentWidth - width) / 2)
                    contentY = Math.max(0, (contentHeight - height) / 2)
                }

                onContentWidthChanged: Qt.callLater(centerImage)
                onContentHeightChanged: Qt.callLater(centerImage)
                onWidthChanged: Qt.callLater(centerImage)
                onHeightChanged: Qt.callLater(centerImage)
                onVisibleChanged: if (visible) Qt.callLater(centerImage)

                Image {
                    id: previewImage
                    objectName: "previewImage"
                    source: pane.active ? pane.session.imageUrl : ""
                    asynchronous: true
                    cache: false
                    width: implicitWidth * imageViewport.fit * pane.zoom
                    height: implicitHeight * imageViewport.fit * pane.zoom
                    x: (imageViewport.contentWidth - width) / 2
                    y: (imageViewport.contentHeight - height) / 2
                    onSourceChanged: pane.zoom = 1
                    onStatusChanged: if (status === Image.Ready) Qt.callLater(imageViewport.centerImage)
                }
            }

            ScrollView {
                id: documentScroll
                anchors.fill: parent
                anchors.margins: 6
                visible: pane.session.text !== ""
                clip: true
                contentHeight: documentText.height

                // As wide as the view, or as the text's content where that is wider (a wide table of
                // rich text), so a horizontal bar shows only then. Set from handlers, since the text's
                // content width is laid out again while the view's widths settle.
                function updateContentWidth() {
                    contentWidth = Math.max(availableWidth, documentText.contentWidth + 12)
                }
                onAvailableWidthChanged: updateContentWidth()
                Component.onCompleted: updateContentWidth()
                ScrollBar.horizontal.policy: ScrollBar.AsNeeded

                // A plain holder keeps the text area out of the scroll view's own text-area handling,
                // which would size the content from the text and fight the widths set here.
                Item {
                    width: documentScroll.contentWidth
                    height: documentText.height

                TextArea {
                    id: documentText
                    objectName: "previewDocumentText"
                    width: documentScroll.availableWidth
                    text: pane.active ? pane.session.text : ""
                    textFormat: pane.session.kind === "office" ? TextEdit.RichText : TextEdit.PlainText
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    readOnly: true
                    selectByMouse: !pane.compact
                    persistentSelection: true
                    font.family: Theme.font
                    font.pixelSize: Theme.fontCaption
                    color: Theme.ink
                    background: Rectangle { color: Theme.surfaceColor("white") }
                    onContentWidthChanged: documentScroll.updateContentWidth()

                    // The view copies only through the controller and never cuts.
                    Keys.priority: Keys.BeforeItem
                    Keys.onShortcutOverride: (event) => {
                        if (event.matches(StandardKey.Copy) || event.matches(StandardKey.Cut))
                            event.accepted = true
                    }
                    Keys.onPressed: (event) => {
                        if (event.matches(StandardKey.Copy)) {
                            event.accepted = true
                            pane.copySelection()
                        } else if (event.matches(StandardKey.Cut)) {
                            event.accepted = true
                        }
                    }

                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: (eventPoint) => textMenu.popup()
                    }

                    Menu {
                        id: textMenu
                        objectName: "previewTextMenu"
                        MenuItem {
                            objectName: "previewCopyAction"
                            text: i18n.text("复制")
                            enabled: documentText.selectedText !== ""
                            onTriggered: pane.copySelection()
                        }
                        MenuSeparator { }
                        MenuItem {
                            objectName: "previewSelectAllAction"
                            text: i18n.text("全选")
                            onTriggered: documentText.selectAll()
                        }
                    }
                }
                }
            }

            BusyIndicator {
                objectName: "previewBusyIndicator"
                anchors.centerIn: parent
                running: visible
                visible: pane.active && (pane.session.busy
                                         || (pane.media && pane.player.mediaStatus === MediaPlayer.LoadingMedia))
            }

            Text {
                objectName: "previewStatusMessage"
                anchors.centerIn: parent
                width: parent.width - 16
                visible: !pane.session.busy && !pane.media && pane.session.imageUrl === ""
                         && pane.session.text === ""
                text: pane.session.message !== "" ? i18n.savedText(pane.session.message)
                                                  : i18n.text("选择文件以预览")
                wrapMode: Text.WordWrap
                maximumLineCount: pane.compact ? 4 : 8
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
        }

        RowLayout {
            objectName: "previewEncodingRow"
            Layout.fillWidth: true
            visible: !pane.compact && pane.session.kind === "text"

            Text {
                text: i18n.text("文本编码")
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
            ComboBox {
                id: encodingBox
                objectName: "previewTextEncoding"
                Layout.fillWidth: true
                Layout.maximumWidth: 220
                Layout.preferredHeight: 30
                font.family: Theme.font
                font.pixelSize: Theme.fontControl
                Accessible.name: i18n.text("文本编码")
                model: [i18n.text("自动识别")].concat(pane.session.textEncodings)
                currentIndex: pane.encodingIndex(pane.session.textEncoding, pane.session.textEncodings)
                onActivated: (index) => {
                    pane.session.setTextEncoding(pane.encodingAt(index, pane.session.textEncodings))
                    // Follow the session again, also when it ignored the choice.
                    currentIndex = Qt.binding(() => pane.encodingIndex(pane.session.textEncoding,
                                                                       pane.session.textEncodings))
                }
            }
        }

        RowLayout {
            objectName: "previewMediaRow"
            Layout.fillWidth: true
            visible: pane.media
            spacing: 3

            ActionButton {
                objectName: "previewPlayButton"
                Layout.preferredWidth: pane.compact ? 48 : 70
                Layout.preferredHeight: 30
                enabled: !pane.session.busy
                text: pane.playing ? i18n.text("暂停") : i18n.text("播放")
                onClicked: {
                    if (pane.playing)
                        pane.session.pause()
                    else
                        pane.session.play()
                }
            }
            Slider {
                objectName: "previewPositionSlider"
                Layout.fillWidth: true
                Layout.minimumWidth: 20
                from: 0
                to: Math.max(1, pane.player.duration)
                value: pane.player.position
                enabled: !pane.session.busy && !pane.playerFailed && pane.player.seekable
                Accessible.name: i18n.text("播放进度")
                onMoved: pane.session.seek(value)
            }
            Text {
                objectName: "previewPositionText"
                text: pane.time(pane.player.position)
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
        }

        RowLayout {
            objectName: "previewVolumeRow"
            Layout.fillWidth: true
            visible: pane.media && !pane.compact

            Text {
                objectName: "previewDurationText"
                text: pane.time(pane.player.duration)
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "previewMuteButton"
                Layout.preferredHeight: 28
                text: pane.session.audio.muted ? i18n.text("取消静音") : i18n.text("静音")
                onClicked: pane.session.audio.muted = !pane.session.audio.muted
            }
            Slider {
                objectName: "previewVolumeSlider"
                Layout.preferredWidth: 85
                from: 0
                to: 1
                value: pane.session.audio.volume
                Accessible.name: i18n.text("音量")
                onMoved: pane.session.audio.volume = value
            }
        }

        RowLayout {
            objectName: "previewPageRow"
            Layout.alignment: Qt.AlignHCenter
            visible: pane.session.pageCount > 1
            spacing: 4

            ActionButton {
                objectName: "previewPreviousPage"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 28
                text: "\u2039"
                Accessible.name: i18n.text("上一页")
                enabled: !pane.session.busy && pane.session.page > 0
                onClicked: pane.session.showPage(pane.session.page - 1)
            }
            Text {
                objectName: "previewPageText"
                text: (pane.session.page + 1) + " / " + pane.session.pageCount
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
            ActionButton {
                objectName: "previewNextPage"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 28
                text: "\u203a"
                Accessible.name: i18n.text("下一页")
                enabled: !pane.session.busy && pane.session.page + 1 < pane.session.pageCount
                onClicked: pane.session.showPage(pane.session.page + 1)
            }
        }

        RowLayout {
            objectName: "previewZoomRow"
            Layout.alignment: Qt.AlignHCenter
            visible: !pane.compact && pane.session.imageUrl !== ""

            ActionButton {
                objectName: "previewFitButton"
                Layout.preferredHeight: 30
                text: i18n.text("适应窗口")
                onClicked: {
                    pane.zoom = 1
                    imageViewport.centerImage()
                }
            }
            ActionButton {
                objectName: "previewZoomOutButton"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 30
                text: "\u2212"
                onClicked: pane.zoom = pane.zoomedOut(pane.zoom)
            }
            Text {
                objectName: "previewZoomText"
                text: pane.zoomText(pane.zoom)
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
            ActionButton {
                objectName: "previewZoomInButton"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 30
                text: "+"
                onClicked: pane.zoom = pane.zoomedIn(pane.zoom)
            }
        }

        Text {
            objectName: "previewMessageLine"
            Layout.fillWidth: true
            visible: !pane.compact && pane.session.message !== ""
            text: i18n.savedText(pane.session.message)
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted

            HoverHandler { id: messageHover }
            ToolTip.visible: messageHover.hovered
            ToolTip.text: text
        }
    }
}
