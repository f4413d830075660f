import QtQuick
import QtQuick.Controls.Basic
import QtTest
import QtMultimedia
import Korvel.Recovery
import "preview_volume.js" as Volume

// The preview pane: its pure rules (time text, fit and zoom, encoding entries), its rows per kind, and
// real previews of files found by a scan of a small FAT16 volume through the real controller and
// preview session (a picture, an animated picture, a PDF, a GBK text, a DOCX, a video, a cut video, a
// sound).
Item {
    id: root
    width: 900
    height: 700

    readonly property var session: recovery.previewSession
    // What this machine lacks for the preview volume; empty when the volume was scanned.
    property string volumeLack: ""

    Component {
        id: paneComponent
        PreviewPane { width: 420; height: 420 }
    }

    // The session's playback failure text, made in the current language.
    function failed() {
        return session.message.startsWith(i18n.text("播放失败："))
    }
    function child(item, name) {
        return rules.findChild(item, name)
    }

    TestCase {
        id: rules
        name: "PreviewPaneRules"
        when: windowShown

        function init() { recovery.page = 3 }

        function test_time_data() {
            return [
                { tag: "zero", ms: 0, text: "0:00" },
                { tag: "under a second", ms: 999, text: "0:00" },
                { tag: "one minute five", ms: 65000, text: "1:05" },
                { tag: "last second of an hour", ms: 3599999, text: "59:59" },
                { tag: "an hour has no hours field", ms: 3600000, text: "60:00" },
                { tag: "beyond an hour", ms: 3725000, text: "62:05" },
            ]
        }
        function test_time(data) {
            const pane = createTemporaryObject(paneComponent, root)
            compare(pane.time(data.ms), data.text)
        }

        function test_fit_data() {
            return [
                { tag: "small picture is enlarged", view: [400, 300], natural: [100, 100], zoom: 1, size: [300, 300] },
                { tag: "small picture at zoom 4", view: [400, 300], natural: [100, 100], zoom: 4, size: [1200, 1200] },
                { tag: "wide picture fits the width", view: [400, 300], natural: [800, 100], zoom: 1, size: [400, 50] },
                { tag: "tall picture fits the height", view: [400, 300], natural: [100, 600], zoom: 1.5, size: [75, 450] },
                { tag: "not loaded: no division by zero", view: [400, 300], natural: [0, 0], zoom: 1, size: [0, 0] },
            ]
        }
        function test_fit(data) {
            const pane = createTemporaryObject(paneComponent, root)
            const scale = pane.fitScale(data.view[0], data.view[1], data.natural[0], data.natural[1])
            verify(isFinite(scale))
            compare(data.natural[0] * scale * data.zoom, data.size[0])
            compare(data.natural[1] * scale * data.zoom, data.size[1])
        }

        function test_zoomSteps_data() {
            return [
                { tag: "out at 100% stays", start: 1, step: "out", zoom: 1, label: "100%" },
                { tag: "in at 400% stays", start: 4, step: "in", zoom: 4, label: "400%" },
                { tag: "in from 100%", start: 1, step: "in", zoom: 1.25, label: "125%" },
                { tag: "out from 175%", start: 1.75, step: "out", zoom: 1.5, label: "150%" },
                { tag: "in near the top is capped", start: 3.9, step: "in", zoom: 4, label: "400%" },
                { tag: "out near the bottom is capped", start: 1.1, step: "out", zoom: 1, label: "100%" },
            ]
        }
        function test_zoomSteps(data) {
            const pane = createTemporaryObject(paneComponent, root)
            const zoom = data.step === "in" ? pane.zoomedIn(data.start) : pane.zoomedOut(data.start)
            compare(zoom, data.zoom)
            compare(pane.zoomText(zoom), data.label)
        }

        function test_encodingEntries_data() {
            return [
                { tag: "automatic", encoding: "", index: 0 },
                { tag: "first named", encoding: "UTF-8", index: 1 },
                { tag: "GBK", encoding: "GBK", index: 7 },
                { tag: "last", encoding: "ISO-8859-1", index: 13 },
                { tag: "not in the list shows as automatic", encoding: "KOI8-R", index: 0 },
            ]
        }
        function test_encodingEntries(data) {
            const pane = createTemporaryObject(paneComponent, root)
            const names = root.session.textEncodings
            compare(names.length, 13)
            compare(pane.encodingIndex(data.encoding, names), data.index)
            compare(pane.encodingAt(data.index, names), data.index === 0 ? "" : data.encoding)
        }

        // With nothing focused: the background and the status message, no extra row.
        function test_emptyPane() {
            recovery.focusFile(-1)
            for (const compact of [false, true]) {
                const pane = createTemporaryObject(paneComponent, root, { compact: compact })
                const status = root.child(pane, "previewStatusMessage")
                verify(status.visible)
                compare(status.text, i18n.text("选择文件以预览"))
                compare(status.maximumLineCount, compact ? 4 : 8)
                for (const row of ["previewEncodingRow", "previewMediaRow", "previewVolumeRow", "previewPageRow",
                                   "previewZoomRow", "previewMessageLine", "previewBusyIndicator"])
                    verify(!root.child(pane, row).visible, row + " hidden")
                compare(pane.active, true)
            }
        }

        // The default of active follows the page; an inactive pane shows no busy indicator.
        function test_activeFollowsPage() {
            const pane = createTemporaryObject(paneComponent, root)
            compare(pane.active, true)
            recovery.page = 0
            compare(pane.active, false)
            recovery.page = 3
            compare(pane.active, true)
            pane.visible = false
            compare(pane.active, false)
        }
    }

    TestCase {
        id: real
        name: "PreviewPaneReal"
        when: windowShown

        function initTestCase() {
            recovery.selectScenario(1)
            tryVerify(() => recovery.state === "idle", 30000, "device enumeration ends")
            root.volumeLack = Volume.use(real)
            if (root.volumeLack !== "")
                return
            recovery.page = 2
            recovery.allCategories(true)
            recovery.startScan()
            tryVerify(() => !recovery.busy, 60000, "the scan ends")
            compare(recovery.state, "complete", recovery.phase + " " + recovery.error)
            Volume.checkScan(real)
        }
        // Leave the controller as the other tests expect it: the default scenario, no task.
        function cleanupTestCase() {
            recovery.newTask()
            recovery.selectScenario(0)
            tryVerify(() => recovery.state === "idle", 30000)
            recovery.newTask()
        }
        function init() {
            if (root.volumeLack !== "")
                skip(root.volumeLack)
            recovery.page = 3
        }

        // Focuses the found file and waits for its preview; skips only when the manifest says the
        // sample was not planted because its tool is missing here.
        function preview(name) {
            const id = Volume.found(real, name)
            recovery.focusFile(id)
            compare(recovery.focused.fileId, id)
            tryVerify(() => !root.session.busy, 20000, name + " is decoded")
            // Media show the busy indicator until the player has loaded them; a user presses play then.
            tryVerify(() => root.session.player.mediaStatus !== MediaPlayer.LoadingMedia, 10000)
        }

        function test_picture() {
            const pane = createTemporaryObject(paneComponent, root)
            const compact = createTemporaryObject(paneComponent, root, { compact: true, active: false, x: 440 })
            preview("photo.jpg")
            compare(root.session.kind, "image")
            const image = root.child(pane, "previewImage")
            tryCompare(image, "status", Image.Ready)
            // The session hands over the 64 x 48 photo enlarged into its preview box, aspect kept.
            const natural = [image.implicitWidth, image.implicitHeight]
            verify(natural[0] > 0)
            fuzzyCompare(natural[0] / natural[1], 64 / 48, 0.01)
            const view = root.child(pane, "previewImageViewport")
            const scale = Math.min(view.width / natural[0], view.height / natural[1])
            fuzzyCompare(image.width, natural[0] * scale, 0.01)
            fuzzyCompare(image.height, natural[1] * scale, 0.01)
            // The inactive pane keeps no picture, but its rows follow the session.
            compare(root.child(compact, "previewImage").source.toString(), "")
            verify(!root.child(compact, "previewZoomRow").visible)

            verify(root.child(pane, "previewZoomRow").visible)
            verify(!root.child(pane, "previewPageRow").visible, "one frame, no page row")
            verify(!root.child(pane, "previewEncodingRow").visible)
            verify(!root.child(pane, "previewMediaRow").visible)
            verify(!root.child(pane, "previewStatusMessage").visible)

            mouseClick(root.child(pane, "previewZoomInButton"))
            mouseClick(root.child(pane, "previewZoomInButton"))
            compare(root.child(pane, "previewZoomText").text, "150%")
            fuzzyCompare(image.width, natural[0] * scale * 1.5, 0.01)
            // Magnified about the centre, after the next turn of the event loop.
            tryVerify(() => Math.abs(view.contentX - (view.contentWidth - view.width) / 2) < 1)
            tryVerify(() => Math.abs(view.contentY - (view.contentHeight - view.height) / 2) < 1)
            mouseClick(root.child(pane, "previewZoomOutButton"))
            compare(root.child(pane, "previewZoomText").text, "125%")
            mouseClick(root.child(pane, "previewFitButton"))
            compare(pane.zoom, 1)
            compare(view.contentX, 0)
            compare(view.contentWidth, view.width)
        }

        // Frames of an animated picture and pages of a PDF step through the page row; each step returns
        // the zoom to 100%.
        function test_pages_data() {
            return [
                { tag: "animated picture", name: "frames.gif", kind: "image", pages: 5 },
                { tag: "pdf", name: "letter.pdf", kind: "pdf", pages: 3 },
            ]
        }
        function test_pages(data) {
            const pane = createTemporaryObject(paneComponent, root)
            preview(data.name)
            compare(root.session.kind, data.kind)
            compare(root.session.pageCount, data.pages)
            verify(root.session.imageUrl.startsWith("data:image/png;base64,"))
            const previous = root.child(pane, "previewPreviousPage")
            const next = root.child(pane, "previewNextPage")
            const label = root.child(pane, "previewPageText")
            verify(root.child(pane, "previewPageRow").visible)
            compare(label.text, "1 / " + data.pages)
            verify(!previous.enabled)
            verify(next.enabled)
            compare(previous.Accessible.name, i18n.text("上一页"))

            mouseClick(root.child(pane, "previewZoomInButton"))
            compare(pane.zoom, 1.25)
            const first = root.session.imageUrl
            mouseClick(next)
            compare(pane.zoom, 1, "a page change returns to 100%")
            verify(root.session.busy)
            verify(!next.enabled && !previous.enabled, "both disabled while busy")
            verify(root.child(pane, "previewBusyIndicator").visible)
            tryVerify(() => !root.session.busy, 20000)
            compare(root.session.page, 1)
            compare(label.text, "2 / " + data.pages)
            verify(root.session.imageUrl !== first)
            while (root.session.page + 1 < data.pages) {
                mouseClick(next)
                tryVerify(() => !root.session.busy, 20000)
            }
            compare(label.text, data.pages + " / " + data.pages)
            verify(!next.enabled)
            verify(previous.enabled)
        }

        function test_textEncoding() {
            const pane = createTemporaryObject(paneComponent, root)
            preview("gbk.txt")
            compare(root.session.kind, "text")
            const row = root.child(pane, "previewEncodingRow")
            const box = root.child(pane, "previewTextEncoding")
            const text = root.child(pane, "previewDocumentText")
            verify(row.visible)
            compare(box.count, 14)
            compare(box.textAt(0), i18n.text("自动识别"))
            compare(box.currentIndex, pane.encodingIndex(root.session.textEncoding, root.session.textEncodings))
            compare(text.textFormat, TextEdit.PlainText)

            box.activated(7)  // GBK
            compare(root.session.textEncoding, "GBK")
            tryVerify(() => !root.session.busy, 20000)
            compare(box.currentIndex, 7)
            verify(text.text.indexOf("Korvel 预览测试：数据恢复。") >= 0, text.text)

            box.activated(1)  // UTF-8: the GBK bytes no longer read as that passage
            tryVerify(() => !root.session.busy, 20000)
            compare(root.session.textEncoding, "UTF-8")
            verify(text.text.indexOf("预览测试") < 0)

            box.activated(0)  // automatic detection again sends an empty encoding
            compare(root.session.textEncoding, "")
            tryVerify(() => !root.session.busy, 20000)
            compare(box.currentIndex, 0)

            const compact = createTemporaryObject(paneComponent, root, { compact: true, active: false })
            verify(!root.child(compact, "previewEncodingRow").visible)
            compare(root.child(compact, "previewDocumentText").text, "", "an inactive pane holds no text")
        }

        // The text view copies through the controller, copies nothing without a selection and never cuts.
        function test_copyAndCut() {
            const pane = createTemporaryObject(paneComponent, root)
            preview("gbk.txt")
            root.session.setTextEncoding("GBK")
            tryVerify(() => !root.session.busy, 20000)
            const text = root.child(pane, "previewDocumentText")
            const before = text.text
            text.forceActiveFocus()
            uiTest.setClipboardText("untouched")
            text.deselect()
            keySequence(StandardKey.Copy)
            compare(uiTest.clipboardText(), "untouched", "nothing selected, nothing copied")

            text.select(0, 6)
            compare(text.selectedText, "Korvel")
            keySequence(StandardKey.Cut)
            compare(text.text, before)
            compare(uiTest.clipboardText(), "untouched", "cut does nothing")
            keySequence(StandardKey.Copy)
            compare(uiTest.clipboardText(), "Korvel")

            // The context menu's copy runs the same routine and needs a selection.
            const copyAction = root.child(pane, "previewCopyAction")
            verify(copyAction.enabled)
            uiTest.setClipboardText("untouched")
            copyAction.triggered()
            compare(uiTest.clipboardText(), "Korvel")
            text.deselect()
            verify(!copyAction.enabled)
            root.child(pane, "previewSelectAllAction").triggered()
            compare(text.selectedText, text.text)
            verify(text.persistentSelection)
            verify(text.selectByMouse)
        }

        function test_document() {
            const pane = createTemporaryObject(paneComponent, root)
            preview("letter.docx")
            compare(root.session.kind, "office")
            const text = root.child(pane, "previewDocumentText")
            compare(text.textFormat, TextEdit.RichText)
            verify(text.text.length > 0)
            verify(text.getText(0, text.length).indexOf("Korvel preview letter") >= 0)
            verify(root.child(pane, "previewDocumentText").visible)
            verify(!root.child(pane, "previewEncodingRow").visible)
            verify(!root.child(pane, "previewZoomRow").visible)
            verify(!root.child(pane, "previewStatusMessage").visible)
            compare(root.child(pane, "previewPageRow").visible, root.session.pageCount > 1)
        }

        // A video loads paused with the media message; play either plays it or shows the failure text.
        function test_video() {
            const pane = createTemporaryObject(paneComponent, root)
            const small = createTemporaryObject(paneComponent, root, { compact: true, active: false, x: 440, height: 160 })
            preview("clip.mp4")
            compare(root.session.kind, "video")
            const player = root.session.player
            tryVerify(() => player.videoOutput === root.child(pane, "previewVideo"), 5000, "the active pane draws the video")
            verify(root.child(pane, "previewVideo").visible)
            verify(root.child(pane, "previewMediaRow").visible)
            verify(root.child(pane, "previewVolumeRow").visible)
            verify(!root.child(pane, "previewStatusMessage").visible)
            verify(root.child(small, "previewMediaRow").visible)
            verify(!root.child(small, "previewVolumeRow").visible)
            const line = root.child(pane, "previewMessageLine")
            verify(line.visible)
            compare(line.text, i18n.savedText("点击播放；解码能力取决于文件编码和平台，损坏文件可能无法播放。"))
            const play = root.child(pane, "previewPlayButton")
            compare(play.text, i18n.text("播放"))
            compare(play.width, 70)
            compare(root.child(small, "previewPlayButton").width, 48)

            verify(play.enabled)
            mouseClick(play)
            tryVerify(() => player.playbackState === MediaPlayer.PlayingState
                            || root.failed(), 10000,
                      "state " + player.playbackState + " status " + player.mediaStatus + " error "
                      + player.error + " " + root.session.message)
            if (root.failed()) {
                verify(root.session.message.endsWith(i18n.text("。文件可能不完整或当前解码器不支持。")))
                tryCompare(play, "text", i18n.text("播放"))
                verify(!root.child(pane, "previewPositionSlider").enabled)
                return
            }
            compare(play.text, i18n.text("暂停"))
            tryVerify(() => player.position > 0, 5000)
            // Switching panes: the old one pauses at once, the new one draws after the next turn.
            pane.active = false
            compare(player.playbackState, MediaPlayer.PausedState)
            small.active = true
            tryVerify(() => player.videoOutput === root.child(small, "previewVideo"))
            compare(player.playbackState, MediaPlayer.PausedState)
            compare(play.text, i18n.text("播放"))
            small.active = false
            pane.active = true
            tryVerify(() => player.videoOutput === root.child(pane, "previewVideo"))
            // Played to the end, the session rewinds: the button reads play again.
            mouseClick(play)
            tryVerify(() => player.playbackState !== MediaPlayer.PlayingState, 10000)
            tryCompare(play, "text", i18n.text("播放"))
        }

        function test_damagedVideo() {
            const pane = createTemporaryObject(paneComponent, root)
            preview("cut.mp4")
            compare(root.session.kind, "video")
            mouseClick(root.child(pane, "previewPlayButton"))
            tryVerify(() => root.failed(), 10000, "a cut clip fails to play")
            const line = root.child(pane, "previewMessageLine")
            compare(line.text, i18n.savedText(root.session.message))
            compare(line.maximumLineCount, 2)
            tryCompare(root.child(pane, "previewPlayButton"), "text", i18n.text("播放"))
            verify(!root.child(pane, "previewPositionSlider").enabled)
        }

        function test_sound() {
            const pane = createTemporaryObject(paneComponent, root)
            preview("tone.mp3")
            compare(root.session.kind, "audio")
            verify(root.child(pane, "previewAudioGlyph").visible)
            verify(!root.child(pane, "previewVideo").visible)
            const mute = root.child(pane, "previewMuteButton")
            const muted = root.session.audio.muted
            compare(mute.text, muted ? i18n.text("取消静音") : i18n.text("静音"))
            mouseClick(mute)
            compare(root.session.audio.muted, !muted)
            compare(mute.text, !muted ? i18n.text("取消静音") : i18n.text("静音"))
            mouseClick(mute)
            compare(root.session.audio.muted, muted)
            const volume = root.child(pane, "previewVolumeSlider")
            fuzzyCompare(volume.value, root.session.audio.volume, 0.001)
            compare(root.child(pane, "previewDurationText").text, pane.time(root.session.player.duration))
        }
    }
}
