import QtQuick
import QtTest
import Korvel.Recovery
import "preview_volume.js" as Volume

// The results page's quick-info panel on a stand-in page (the page members it reads: wide, viewMode)
// with the real controller: fallbacks for missing values, the focused file's rows, what shows on a wide
// and a narrow page and in each view, long texts, high contrast, and a real preview in its small pane.
Item {
    id: root
    width: 1200
    height: 760

    Item {
        id: standIn
        anchors.fill: parent
        property bool wide: true
        property int viewMode: 0
    }

    Component {
        id: panelComponent
        ResultQuickInfo { page: standIn; height: 700 }
    }

    function row(panel, name) { return testCase.findChild(panel, name) }

    TestCase {
        id: testCase
        name: "QuickInfo"
        when: windowShown

        function init() {
            uiTest.clearFiles()
            recovery.focusFile(-1)
            recovery.page = 3
            standIn.wide = true
            standIn.viewMode = 0
        }
        function cleanup() { uiTest.setHighContrast(false) }

        // The rows' texts for a focused-file map, with the fixed fallbacks for empty or missing values.
        function test_rows_data() {
            const unknown = i18n.text("未知")
            return [
                { tag: "no file", file: {},
                  rows: [i18n.text("尚未选择文件"), i18n.text("点击文件查看详细信息"), "—", "—", unknown] },
                { tag: "complete", file: { fileName: "a.jpg", filePath: "DCIM/2024", sizeText: "1.5 KB",
                                           extension: "jpg", modified: "2024-05-06 07:08" },
                  rows: ["a.jpg", "DCIM/2024", "1.5 KB", "JPG", "2024-05-06 07:08"] },
                { tag: "empty values", file: { fileName: "", filePath: "", sizeText: "", extension: "", modified: "" },
                  rows: [i18n.text("尚未选择文件"), i18n.text("点击文件查看详细信息"), "—", "—", unknown] },
                { tag: "no extension, no time", file: { fileName: "README", filePath: "x", sizeText: "0 B" },
                  rows: ["README", "x", "0 B", "—", unknown] },
                { tag: "two-part extension", file: { fileName: "b.tar.gz", extension: "tar.gz", modified: "2020" },
                  rows: ["b.tar.gz", i18n.text("点击文件查看详细信息"), "—", "TAR.GZ", "2020"] },
            ]
        }
        function test_rows(data) {
            const panel = createTemporaryObject(panelComponent, root)
            compare(panel.nameText(data.file), data.rows[0])
            compare(panel.pathText(data.file), data.rows[1])
            compare(panel.sizeText(data.file), i18n.text("大小       ") + data.rows[2])
            compare(panel.typeText(data.file), i18n.text("类型       ") + data.rows[3])
            compare(panel.modifiedText(data.file), i18n.text("修改时间   ") + data.rows[4])
        }

        // The panel follows the controller's focused file and preview message; the integrity note stays.
        function test_focusedFile() {
            uiTest.addFiles([{ id: 1, name: "report.pdf", path: "Work/2024", extension: "pdf", bytes: 2048 },
                             { id: 2, name: "notes", path: "Work", extension: "", bytes: 10 }])
            const panel = createTemporaryObject(panelComponent, root)
            compare(row(panel, "quickInfoName").text, i18n.text("尚未选择文件"))
            compare(row(panel, "quickInfoIntegrity").text, i18n.text("恢复完整性   待验证"))
            compare(row(panel, "quickInfoTitle").text, i18n.text("快速预览"))

            recovery.focusFile(1)
            compare(row(panel, "quickInfoName").text, "report.pdf")
            compare(row(panel, "quickInfoPath").text, "Work/2024")
            compare(row(panel, "quickInfoSize").text, i18n.text("大小       ") + recovery.focused.sizeText)
            compare(row(panel, "quickInfoType").text, i18n.text("类型       ") + "PDF")
            compare(row(panel, "quickInfoModified").text, i18n.text("修改时间   ") + i18n.text("未知"))
            const message = row(panel, "quickInfoMessage")
            verify(message.visible)
            compare(message.text, i18n.savedText(recovery.previewMessage))
            compare(message.maximumLineCount, 3)
            // A message made before a language switch is shown in the new language.
            const english = message.text
            i18n.selected = "de_DE"
            verify(message.text !== english)
            compare(message.text, i18n.savedText(recovery.previewMessage))
            compare(row(panel, "quickInfoIntegrity").text, i18n.text("恢复完整性   待验证"))
            i18n.selected = "en_US"
            compare(message.text, english)
            compare(row(panel, "quickInfoIntegrity").text, i18n.text("恢复完整性   待验证"))

            recovery.focusFile(2)
            compare(row(panel, "quickInfoType").text, i18n.text("类型       ") + "—")

            // An id that is not in the list clears the focus and the preview: back to the fallbacks.
            recovery.focusFile(99)
            compare(row(panel, "quickInfoName").text, i18n.text("尚未选择文件"))
            compare(row(panel, "quickInfoPath").text, i18n.text("点击文件查看详细信息"))
            compare(recovery.previewMessage, "")
            verify(!message.visible)
        }

        // Shown only on a wide page; its small pane only outside the single-file preview, and active
        // only there on the results page.
        function test_visibility_data() {
            return [
                { tag: "wide grid", wide: true, mode: 0, page: 3, panel: true, pane: true, active: true },
                { tag: "wide details", wide: true, mode: 1, page: 3, panel: true, pane: true, active: true },
                { tag: "wide single-file preview", wide: true, mode: 2, page: 3, panel: true, pane: false, active: false },
                { tag: "narrow", wide: false, mode: 0, page: 3, panel: false, pane: false, active: false },
                { tag: "another page", wide: true, mode: 0, page: 6, panel: true, pane: true, active: false },
            ]
        }
        function test_visibility(data) {
            const panel = createTemporaryObject(panelComponent, root)
            standIn.wide = data.wide
            standIn.viewMode = data.mode
            recovery.page = data.page
            const pane = row(panel, "quickPreviewPane")
            compare(panel.visible, data.panel)
            compare(pane.visible, data.pane)
            compare(pane.active, data.active)
            compare(pane.compact, true)
            if (data.panel) {
                // The column closes the gap of a hidden preview; the title and the texts stay.
                verify(row(panel, "quickInfoTitle").visible)
                const name = row(panel, "quickInfoName")
                tryVerify(() => data.pane ? name.y > 160 : name.y < 60, 1000, "name row at " + name.y)
            }
            recovery.page = 3
        }

        function test_frame() {
            const panel = createTemporaryObject(panelComponent, root)
            compare(panel.width, 220)
            const column = row(panel, "quickInfo")
            verify(column.implicitHeight > 160 + 6 * 10)
            compare(column.x, 17)
            compare(column.y, 0)
            compare(panel.color, Theme.surfaceColor("#fcfdfc"))
            compare(row(panel, "quickInfoIntegrity").color, Theme.teal)
        }

        function test_longTexts() {
            const folder = "Very Long Folder Name With Spaces/".repeat(12) + "end"
            const name = "a-file-name-without-any-spaces-".repeat(8) + ".jpg"
            uiTest.addFiles([{ id: 7, name: name, path: folder, extension: "averyveryverylongextensionname",
                               bytes: 123456789 }])
            recovery.focusFile(7)
            const panel = createTemporaryObject(panelComponent, root)
            for (const rowName of ["quickInfoName", "quickInfoPath"]) {
                const text = row(panel, rowName)
                tryCompare(text, "lineCount", 2, 1000, rowName)
                verify(text.truncated, rowName + " is elided")
                verify(text.width <= 220 - 17)
            }
            const type = row(panel, "quickInfoType")
            tryCompare(type, "lineCount", 1)
            verify(type.truncated)
            const size = row(panel, "quickInfoSize")
            verify(!size.truncated)
            compare(size.text, i18n.text("大小       ") + recovery.focused.sizeText)
        }

        function test_hoverShowsWholeText() {
            uiTest.addFiles([{ id: 3, name: "photo.jpg", path: "DCIM", extension: "jpg" }])
            recovery.focusFile(3)
            const panel = createTemporaryObject(panelComponent, root)
            const name = row(panel, "quickInfoName")
            const hover = row(panel, "quickNameHover")
            verify(!hover.hovered)
            mouseMove(name, 5, 5)
            tryVerify(() => hover.hovered)
            mouseMove(row(panel, "quickInfoPath"), 5, 5)
            tryVerify(() => row(panel, "quickPathHover").hovered)
            verify(!hover.hovered)
        }

        function test_highContrast() {
            const panel = createTemporaryObject(panelComponent, root)
            uiTest.setHighContrast(true)
            compare(panel.color, Theme.paper)
            compare(row(panel, "quickInfoIntegrity").color, appearance.highlight)
            compare(row(panel, "quickInfoName").color, appearance.foreground)
        }
    }

    TestCase {
        id: real
        name: "QuickInfoReal"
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
            recovery.startScan()
            tryVerify(() => !recovery.busy, 60000, "the scan ends")
            compare(recovery.state, "complete", recovery.phase)
            Volume.checkScan(real)
        }
        // Leave the controller as the other tests expect it: the default scenario, no task.
        function cleanupTestCase() {
            recovery.newTask()
            recovery.selectScenario(0)
            tryVerify(() => recovery.state === "idle", 30000)
            recovery.newTask()
        }

        // A found PDF: its details from the scan, and its first page in the small pane.
        function test_foundPdf() {
            if (volumeLack !== "")
                skip(volumeLack)
            standIn.wide = true
            standIn.viewMode = 0
            recovery.page = 3
            const id = Volume.found(real, "letter.pdf")
            const panel = createTemporaryObject(panelComponent, root)
            recovery.focusFile(id)
            compare(row(panel, "quickInfoMessage").text, i18n.text("正在读取预览…"))
            tryVerify(() => !recovery.previewSession.busy, 20000)
            compare(row(panel, "quickInfoName").text.toLowerCase(), "letter.pdf")
            compare(row(panel, "quickInfoType").text, i18n.text("类型       ") + "PDF")
            compare(row(panel, "quickInfoSize").text, i18n.text("大小       ") + recovery.focused.sizeText)
            const pane = row(panel, "quickPreviewPane")
            tryCompare(row(pane, "previewImage"), "status", Image.Ready)
            verify(row(pane, "previewPageRow").visible, "the compact pane keeps its page row")
            verify(!row(pane, "previewZoomRow").visible)
            verify(!row(pane, "previewMessageLine").visible)
            compare(row(panel, "quickInfoMessage").visible, recovery.previewMessage !== "")
        }
    }
}
