import QtQuick
import QtTest
import Korvel.Recovery
import "preview_volume.js" as Volume

// The single-file preview of the results page on a stand-in page (the members it reads: viewMode, wide,
// zoom, inViewport, showFile) with the real controller: the header and details with their fallbacks,
// the filmstrip (focus by tap, teal border, wheel scrolling, on-screen rule), the empty view, and a real
// preview of a found picture through a card.
Item {
    id: root
    width: 900
    height: 700

    Item {
        id: standIn
        anchors.fill: parent
        property bool wide: true
        property int viewMode: 2
        property real zoom: 1

        // The results page's on-screen rule, vertical extent only.
        function inViewport(item, viewport, scrollOffset) {
            if (!item || item.height <= 0)
                return false
            const inView = item.mapToItem(viewport, 0, 0).y
            const inPage = item.mapToItem(standIn, 0, 0).y
            return inView + item.height > 0 && inView < viewport.height
                    && inPage + item.height > 0 && inPage < standIn.height
        }
        function showFile(id) {
            recovery.focusFile(id)
            zoom = 1
        }
    }

    Component {
        id: modeComponent
        ResultPreviewMode { page: standIn; width: 860; height: 660 }
    }

    Component {
        id: resultsPageComponent
        ResultsPage { width: 1366; height: 760 }
    }

    function files(count) {
        const list = []
        for (let i = 1; i <= count; ++i)
            list.push({ id: i, name: "file" + i + ".jpg", path: "DCIM", extension: "jpg" })
        return list
    }
    function child(item, name) { return testCase.findChild(item, name) }
    function cards(view) {
        const strip = child(view, "previewStrip")
        const list = []
        const items = strip.contentItem.children
        for (let i = 0; i < items.length; ++i)
            if (items[i].objectName === "stripCard" && items[i].visible)
                list.push(items[i])
        return list
    }
    function card(view, fileId) { return cards(view).find(c => c.fileId === fileId) }

    TestCase {
        id: testCase
        name: "PreviewMode"
        when: windowShown

        function init() {
            uiTest.clearFiles()
            recovery.focusFile(-1)
            recovery.page = 3
            standIn.wide = true
            standIn.viewMode = 2
            standIn.zoom = 1
        }

        // The details text of a narrow page, piece by piece, with the fixed fallbacks.
        function test_details_data() {
            const size = i18n.text("\n大小：")
            const type = i18n.text("  ·  类型：")
            const modified = i18n.text("\n修改时间：")
            const integrity = i18n.text("  ·  恢复完整性：待验证")
            const unknown = i18n.text("未知")
            return [
                { tag: "no file", file: {}, text: size + "—" + type + "—" + modified + unknown + integrity },
                { tag: "complete", file: { filePath: "DCIM/2024", sizeText: "2.0 KB", extension: "png", modified: "2024-01-02 03:04" },
                  text: "DCIM/2024" + size + "2.0 KB" + type + "PNG" + modified + "2024-01-02 03:04" + integrity },
                { tag: "no extension, no time", file: { filePath: "x", sizeText: "5 B", extension: "", modified: "" },
                  text: "x" + size + "5 B" + type + "—" + modified + unknown + integrity },
            ]
        }
        function test_details(data) {
            const view = createTemporaryObject(modeComponent, root)
            compare(view.detailsText(data.file), data.text)
        }

        function test_noFocusedFile() {
            uiTest.addFiles(root.files(3))
            standIn.wide = false
            const view = createTemporaryObject(modeComponent, root)
            verify(child(view, "largePreviewContent").visible)
            compare(child(view, "singlePreviewTitle").text, i18n.text("单文件预览"))
            compare(child(view, "focusedFileName").text, i18n.text("请选择一个文件"))
            verify(!child(view, "focusedFileSelection").visible)
            const details = child(view, "focusedFileDetails")
            verify(details.visible)
            verify(details.text.startsWith(i18n.text("\n大小：") + "—"))
            tryVerify(() => root.cards(view).length === 3)
            for (const c of root.cards(view))
                compare(c.border.color, Theme.line)
            verify(child(view, "largePreviewPane").active)
        }

        // A tap on a card focuses its file, returns the zoom to 1 and moves the teal border; the
        // header's box then selects that file; a wide page drops the details text at once.
        function test_tapFocusesCard() {
            uiTest.addFiles(root.files(4))
            const view = createTemporaryObject(modeComponent, root)
            tryVerify(() => root.cards(view).length === 4)
            standIn.zoom = 3
            mouseClick(root.card(view, 3), 60, 45)
            compare(recovery.focused.fileId, 3)
            compare(standIn.zoom, 1)
            compare(root.card(view, 3).border.color, Theme.teal)
            compare(root.card(view, 2).border.color, Theme.line)
            compare(child(view, "focusedFileName").text, "file3.jpg")

            const box = child(view, "focusedFileSelection")
            verify(box.visible)
            compare(box.text, i18n.text("选择此文件"))
            compare(box.Accessible.name, i18n.text("选择当前预览文件"))
            verify(box.viewportActive)
            verify(!recovery.files.isSelected(3))
            mouseClick(box)
            verify(recovery.files.isSelected(3))
            compare(box.checkState, Qt.Checked)

            // The card's own box toggles its file without moving the focus.
            const cardBox = child(root.card(view, 2), "previewStripSelection")
            compare(cardBox.Accessible.name, i18n.text("选择 ") + "file2.jpg")
            mouseClick(cardBox)
            verify(recovery.files.isSelected(2))
            compare(recovery.focused.fileId, 3)

            const details = child(view, "focusedFileDetails")
            verify(!details.visible)
            standIn.wide = false
            verify(details.visible)
            verify(details.text.startsWith("DCIM" + i18n.text("\n大小：")))
        }

        // With no file in the view the column and its pane give way to the empty-results message,
        // which stands in every view.
        function test_emptyView() {
            const view = createTemporaryObject(modeComponent, root)
            const message = child(view, "emptyResultsMessage")
            verify(!child(view, "largePreviewContent").visible)
            verify(!child(view, "largePreviewPane").active)
            verify(message.visible)
            verify(!recovery.scanning)
            compare(message.text, i18n.text("没有符合条件的文件\n可尝试切换分类、清除搜索或使用深度扫描"))
            compare(message.width, view.width - 40)
            compare(message.lineHeight, 1.8)
            for (const mode of [0, 1]) {
                standIn.viewMode = mode
                verify(message.visible, "view " + mode)
            }
            standIn.viewMode = 2
            uiTest.addFiles(root.files(1))
            verify(!message.visible)
            verify(child(view, "largePreviewContent").visible)
            verify(child(view, "largePreviewPane").active)
            compare(view.implicitHeight, child(view, "largePreviewContent").implicitHeight)
            verify(view.implicitHeight >= 210 + 64)
            standIn.viewMode = 0
            verify(!child(view, "largePreviewContent").visible)
            verify(!child(view, "largePreviewPane").active)
            compare(child(view, "previewStrip").model, null)
        }

        function test_scrollTarget_data() {
            return [
                { tag: "notch away at the start stays", x: 0, pixel: 0, angle: 120, origin: 0, content: 2000, width: 800, to: 0 },
                { tag: "notch towards moves one card", x: 0, pixel: 0, angle: -120, origin: 0, content: 2000, width: 800, to: 94 },
                { tag: "half a notch", x: 0, pixel: 0, angle: -60, origin: 0, content: 2000, width: 800, to: 47 },
                { tag: "notch towards near the end", x: 1150, pixel: 0, angle: -120, origin: 0, content: 2000, width: 800, to: 1200 },
                { tag: "pixel delta wins", x: 100, pixel: -37, angle: -120, origin: 0, content: 2000, width: 800, to: 137 },
                { tag: "pixel delta clamped at the start", x: 10, pixel: 50, angle: 0, origin: 0, content: 2000, width: 800, to: 0 },
                { tag: "cards that fit never move", x: 0, pixel: 0, angle: -120, origin: 0, content: 500, width: 800, to: 0 },
                { tag: "origin other than 0", x: -20, pixel: 0, angle: 120, origin: -20, content: 2000, width: 800, to: -20 },
            ]
        }
        function test_scrollTarget(data) {
            const view = createTemporaryObject(modeComponent, root)
            const delta = view.stripWheelDelta(data.pixel, data.angle, 8)
            compare(view.stripScrollTarget(data.x, delta, data.origin, data.content, data.width), data.to)
        }

        // Real wheel events on the strip: vertical notches step card by card, clamped; horizontal-only
        // motion is left to the list's own handling.
        function test_wheel() {
            uiTest.addFiles(root.files(30))
            const view = createTemporaryObject(modeComponent, root)
            const strip = child(view, "previewStrip")
            tryCompare(strip, "count", 30)
            const end = strip.originX + strip.contentWidth - strip.width
            verify(end > 200)
            mouseWheel(strip, 100, 30, 0, 120)
            compare(strip.contentX, strip.originX)
            mouseWheel(strip, 100, 30, 0, -120)
            compare(strip.contentX, strip.originX + 94)
            mouseWheel(strip, 100, 30, 0, -120 * 100)
            compare(strip.contentX, end)
            mouseWheel(strip, 100, 30, 0, 240)
            compare(strip.contentX, end - 188)

            strip.contentX = strip.originX
            mouseWheel(strip, 100, 30, -120, 0)
            tryVerify(() => strip.contentX > strip.originX, 2000, "horizontal wheel scrolls the list its own way")

            // Tapping a card far along focuses it without moving the strip.
            strip.contentX = end
            const before = strip.contentX
            const last = root.card(view, 30)
            verify(last)
            mouseClick(last, 60, 45)
            compare(recovery.focused.fileId, 30)
            compare(strip.contentX, before)
        }

        function test_wheelIgnoredWhenFew() {
            uiTest.addFiles(root.files(3))
            const view = createTemporaryObject(modeComponent, root)
            const strip = child(view, "previewStrip")
            tryCompare(strip, "count", 3)
            mouseWheel(strip, 100, 30, 0, -120)
            compare(strip.contentX, strip.originX)
        }

        // On the results page the large pane and the quick-info panel's small pane share the one
        // session: exactly one of them is active, by view mode and width.
        function test_onePaneActiveOnThePage_data() {
            return [
                { tag: "wide grid", width: 1366, mode: 0, large: false, small: true },
                { tag: "wide single-file preview", width: 1366, mode: 2, large: true, small: false },
                { tag: "narrow details", width: 1000, mode: 1, large: false, small: false },
                { tag: "narrow single-file preview", width: 1000, mode: 2, large: true, small: false },
            ]
        }
        function test_onePaneActiveOnThePage(data) {
            uiTest.addFiles(root.files(3))
            const page = createTemporaryObject(resultsPageComponent, root, { width: data.width })
            page.viewMode = data.mode
            compare(page.wide, data.width > 1050)
            compare(child(page, "largePreviewPane").active, data.large)
            compare(child(page, "quickPreviewPane").active, data.small)
            compare(child(page, "quickInfoPanel").visible, page.wide)
            compare(child(page, "focusedFileDetails").visible, data.mode === 2 && !page.wide)
            if (data.mode === 2) {
                page.zoom = 2
                mouseClick(root.card(page, 2), 60, 45)
                compare(recovery.focused.fileId, 2)
                compare(page.zoom, 1)
            }
        }

        // Only cards in the strip's visible band take part in selection updates and thumbnails.
        function test_cardsOnScreen() {
            uiTest.addFiles(root.files(30))
            const view = createTemporaryObject(modeComponent, root)
            const strip = child(view, "previewStrip")
            tryCompare(strip, "count", 30)
            const first = root.card(view, 1)
            verify(child(first, "previewStripSelection").viewportActive)
            strip.contentX = strip.originX + 94 * 3 + 10
            verify(!child(first, "previewStripSelection").viewportActive || first.pooled
                   || !first.visible)
            const fifth = root.card(view, 5)
            verify(child(fifth, "previewStripSelection").viewportActive)
            compare(fifth.width, 86)
            compare(fifth.height, 60)
            standIn.viewMode = 0
            compare(strip.model, null)
        }
    }

    TestCase {
        id: real
        name: "PreviewModeReal"
        when: windowShown
        // What this machine lacks for the preview volume; empty when the volume was scanned.
        property string volumeLack: ""

        function initTestCase() {
            uiTest.clearFiles()
            recovery.selectScenario(1)
            tryVerify(() => recovery.state === "idle", 30000, "device enumeration ends")
            volumeLack = Volume.use(real)
            if (volumeLack !== "")
                return
            recovery.page = 2
            recovery.allCategories(true)
            const view = createTemporaryObject(modeComponent, root)
            recovery.startScan()
            verify(recovery.scanning)
            if (recovery.results.count === 0)
                compare(child(view, "emptyResultsMessage").text,
                        i18n.text("正在寻找可恢复的文件…\n文件将在扫描过程中陆续显示"))
            tryVerify(() => !recovery.busy, 60000, "the scan ends")
            compare(recovery.state, "complete", recovery.phase)
            verify(!child(view, "emptyResultsMessage").visible)
            Volume.checkScan(real)
        }
        // Leave the controller as the other tests expect it: the default scenario, no task.
        function cleanupTestCase() {
            recovery.newTask()
            recovery.selectScenario(0)
            tryVerify(() => recovery.state === "idle", 30000)
            recovery.newTask()
        }

        function test_tapShowsFoundPicture() {
            if (volumeLack !== "")
                skip(volumeLack)
            standIn.viewMode = 2
            standIn.wide = false
            recovery.page = 3
            const view = createTemporaryObject(modeComponent, root)
            const strip = child(view, "previewStrip")
            tryCompare(strip, "count", recovery.results.count)
            const photoId = Volume.found(real, "photo.jpg")
            const photo = root.cards(view).find(c => c.fileId === photoId)
            verify(photo !== undefined, "a card for photo.jpg")
            mouseClick(photo, 60, 45)
            compare(recovery.focused.fileId, photo.fileId)
            tryVerify(() => !recovery.previewSession.busy, 20000)
            const pane = child(view, "largePreviewPane")
            tryCompare(child(pane, "previewImage"), "status", Image.Ready)
            verify(child(pane, "previewZoomRow").visible)
            compare(photo.border.color, Theme.teal)
            const details = child(view, "focusedFileDetails")
            verify(details.text.indexOf(recovery.focused.sizeText) >= 0)
            verify(details.text.indexOf("JPG") >= 0)
        }
    }
}
