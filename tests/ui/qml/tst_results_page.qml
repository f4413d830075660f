import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Korvel.Recovery

// The results page on the real controller: its view state survives leaving and re-entering the page,
// the selected-node label follows the filter and the language, and the header follows the scan.
Item {
    id: root
    width: 1366
    height: 700

    Component {
        id: pageComponent
        ResultsPage {
            width: root.width
            height: root.height
        }
    }

    TestCase {
        id: test
        name: "ResultsPage"
        when: windowShown

        // Lets layouts and lists settle (a polish pass and a frame); waiting for a render that nothing
        // asks for would only time out.
        function settle() { wait(50) }
        // A scan of a blank image with the rebuild and signature scan (the smart diagnosis), whatever
        // scenario an earlier test chose.
        function useBlankImage(megabytes) {
            recovery.selectScenario(0)
            tryVerify(() => !recovery.busy, 30000, "device enumeration")
            recovery.page = 3
            verify(uiTest.useBlankImage(megabytes))
        }
        function openPage() {
            recovery.page = 3
            const page = createTemporaryObject(pageComponent, root)
            verify(page !== null)
            return page
        }
        function leavePage(page) {
            recovery.page = 0
            page.destroy()
            wait(0)
        }

        function init() {
            i18n.selected = "en_US"
            uiTest.clearFiles()
            recovery.results.filter("", "")
            recovery.results.search("")
            recovery.resultsViewState = ({})
        }
        function cleanup() {
            uiTest.releaseWorker()
            if (recovery.busy) {
                recovery.stop()
                tryVerify(() => !recovery.busy, 20000)
            }
            recovery.newTask()
            i18n.selected = "en_US"
            recovery.results.search("")
        }

        // How a stored view state reads back, whatever the saved file held.
        function test_restoreClamps_data() {
            return [
                { tag: "empty", state: {}, viewMode: 0, treeMode: 0, zoom: 1 },
                { tag: "details and type tree", state: { viewMode: 1, treeMode: 1, zoom: 2 }, viewMode: 1, treeMode: 1, zoom: 2 },
                { tag: "view 7 is the preview", state: { viewMode: 7 }, viewMode: 2, treeMode: 0, zoom: 1 },
                { tag: "view -3 is the grid", state: { viewMode: -3 }, viewMode: 0, treeMode: 0, zoom: 1 },
                { tag: "view text", state: { viewMode: "x" }, viewMode: 0, treeMode: 0, zoom: 1 },
                { tag: "view as text number", state: { viewMode: "1" }, viewMode: 1, treeMode: 0, zoom: 1 },
                { tag: "tree as text 1", state: { treeMode: "1" }, viewMode: 0, treeMode: 1, zoom: 1 },
                { tag: "tree 2 is the folder tree", state: { treeMode: 2 }, viewMode: 0, treeMode: 0, zoom: 1 },
                { tag: "tree true", state: { treeMode: true }, viewMode: 0, treeMode: 0, zoom: 1 },
                { tag: "zoom 0", state: { zoom: 0 }, viewMode: 0, treeMode: 0, zoom: 1 },
                { tag: "zoom 20", state: { zoom: 20 }, viewMode: 0, treeMode: 0, zoom: 8 },
                { tag: "zoom tiny", state: { zoom: 0.01 }, viewMode: 0, treeMode: 0, zoom: 0.1 },
                { tag: "zoom text", state: { zoom: "big" }, viewMode: 0, treeMode: 0, zoom: 1 },
            ]
        }
        function test_restoreClamps(data) {
            recovery.resultsViewState = data.state
            const page = openPage()
            compare(page.viewMode, data.viewMode)
            compare(page.treeMode, data.treeMode)
            fuzzyCompare(page.zoom, data.zoom, 1e-9)
            leavePage(page)
        }

        function test_leavingAndReturningKeepsTheView() {
            uiTest.addFiles([{ id: 1, name: "a.jpg", path: "x/y", extension: "jpg" },
                             { id: 2, name: "b.pdf", path: "x/z", extension: "pdf" }])
            let page = openPage()
            page.viewMode = 1
            page.treeMode = 1
            page.zoom = 3
            page.collapsedPaths = { "x": true }
            page.expandedTypes = { "图片": true, "文档": false }
            recovery.results.filter("category", "图片")
            recovery.results.search("a")
            page.updateSelectedNode()
            leavePage(page)

            const saved = recovery.resultsViewState
            compare(Object.keys(saved).sort(),
                    ["collapsedPaths", "expandedTypes", "selectedNode", "treeMode", "viewMode", "zoom"])
            compare(saved.viewMode, 1)
            compare(saved.treeMode, 1)
            compare(saved.selectedNode, "图片")
            compare(saved.zoom, 3)
            compare(saved.collapsedPaths, { "x": true })
            compare(saved.expandedTypes, { "图片": true, "文档": false })

            page = openPage()
            compare(page.viewMode, 1)
            compare(page.treeMode, 1)
            compare(page.zoom, 3)
            compare(page.collapsedPaths, { "x": true })
            compare(page.expandedTypes, { "图片": true, "文档": false })
            compare(page.selectedNode, "图片")
            compare(page.fileSearch.text, "a")
            compare(recovery.results.query, "a")
        }

        // A saved view state comes from a file: whatever its maps hold, the page reads a map.
        function test_restoreTakesOnlyMaps_data() {
            return [
                { tag: "missing", value: undefined, expected: {} },
                { tag: "text", value: "x/y", expected: {} },
                { tag: "number", value: 5, expected: {} },
                { tag: "list", value: ["x/y"], expected: {} },
                { tag: "map", value: { "x/y": true, "z": false }, expected: { "x/y": true, "z": false } },
            ]
        }
        function test_restoreTakesOnlyMaps(data) {
            recovery.resultsViewState = data.value === undefined ? {}
                                      : { collapsedPaths: data.value, expandedTypes: data.value }
            const page = openPage()
            compare(page.collapsedPaths, data.expected)
            compare(page.expandedTypes, data.expected)
            verify(page.pathVisible("x/y/z") === !(data.expected["x/y"] === true))
        }

        function test_leavingCommitsAPendingSearchEdit() {
            const page = openPage()
            page.fileSearch.text = "abc"
            page.searchDelay.restart()
            leavePage(page)
            compare(recovery.results.query, "abc")
        }

        // Without a pending edit the field may be older than the search in force: it must not win.
        function test_leavingKeepsTheSearchInForce() {
            const page = openPage()
            page.fileSearch.text = "old"
            recovery.results.search("new")
            leavePage(page)
            compare(recovery.results.query, "new")
        }

        function test_selectedNodeComesFromTheFilter_data() {
            return [
                { tag: "all", kind: "", value: "", en: "All files", zh: "全部文件" },
                { tag: "unknown kind", kind: "size", value: "9", en: "All files", zh: "全部文件" },
                { tag: "existing", kind: "deleted", value: "0", en: "Existing", zh: "现有文件" },
                { tag: "deleted", kind: "deleted", value: "1", en: "Deleted", zh: "已删除文件" },
                { tag: "folder", kind: "path", value: "DCIM/相机", en: "DCIM/相机", zh: "DCIM/相机" },
                { tag: "category", kind: "category", value: "图片", en: "图片", zh: "图片" },
                { tag: "extension", kind: "extension", value: "jpeg", en: "JPEG", zh: "JPEG" },
            ]
        }
        function test_selectedNodeComesFromTheFilter(data) {
            recovery.resultsViewState = { selectedNode: "stale label" }
            recovery.results.filter(data.kind, data.value)
            const page = openPage()
            compare(page.selectedNode, data.en)
            i18n.selected = "zh_CN"
            compare(page.selectedNode, data.zh)
            const status = findChild(page, "resultStatusLine")
            verify(status.text.startsWith(data.kind === "category" ? "图片" : data.zh), status.text)
            i18n.selected = "en_US"
            compare(page.selectedNode, data.en)
            verify(status.text.startsWith(data.kind === "category" ? "Pictures" : data.en), status.text)
        }

        function test_restoredSignalAppliesTheViewAgain() {
            const page = openPage()
            recovery.resultsViewState = { viewMode: 2, treeMode: 1, zoom: 0.5, collapsedPaths: { "a": true } }
            recovery.results.filter("path", "a/b")
            recovery.results.search("report")
            page.fileSearch.text = "typed"
            page.searchDelay.restart()
            recovery.resultsViewRestored()
            compare(page.viewMode, 2)
            compare(page.treeMode, 1)
            compare(page.zoom, 0.5)
            compare(page.collapsedPaths, { "a": true })
            compare(page.selectedNode, "a/b")
            compare(page.fileSearch.text, "report")
            verify(!page.searchDelay.running, "restoring the field must not search")
            wait(250)
            compare(recovery.results.query, "report")
        }

        function test_modelResetClearsFoldersAndSearch() {
            uiTest.addFiles([{ id: 1, name: "a.jpg", path: "x", extension: "jpg" }])
            const page = openPage()
            page.viewMode = 1
            page.treeMode = 1
            page.zoom = 2
            page.expandedTypes = { "视频": true }
            page.collapsedPaths = { "x": true }
            recovery.results.filter("path", "x")
            page.updateSelectedNode()
            page.fileSearch.text = "pending"
            page.searchDelay.restart()
            uiTest.clearFiles()
            compare(page.selectedNode, "All files")
            compare(page.collapsedPaths, {})
            compare(page.fileSearch.text, "")
            verify(!page.searchDelay.running)
            compare(page.viewMode, 1)
            compare(page.treeMode, 1)
            compare(page.zoom, 2)
            compare(page.expandedTypes, { "视频": true })
        }

        function test_pathVisible_data() {
            return [
                { tag: "child of collapsed", path: "x/y/z", visible: false },
                { tag: "grandchild of collapsed", path: "x/y/z/w", visible: false },
                { tag: "the collapsed folder itself", path: "x/y", visible: true },
                { tag: "sibling sharing a prefix", path: "x/yz", visible: true },
                { tag: "parent", path: "x", visible: true },
                { tag: "under a folder set false", path: "q/r", visible: true },
                { tag: "under a folder set to text", path: "t/u", visible: true },
                { tag: "other tree", path: "a/x/y/z", visible: true },
            ]
        }
        function test_pathVisible(data) {
            const page = openPage()
            page.collapsedPaths = { "x/y": true, "q": false, "t": "true" }
            compare(page.pathVisible(data.path), data.visible)
            page.collapsedPaths = { "x/y": false, "q": false, "t": "true" }
            verify(page.pathVisible(data.path), "expanding again shows every folder")
        }

        function test_inViewport() {
            root.height = 200
            const page = openPage()
            const rootRow = findChild(page, "resultRootRow")
            const navigation = findChild(page, "navigationScroll")
            settle()
            verify(page.inViewport(rootRow, navigation, 0))
            const flat = createTemporaryQmlObject("import QtQuick; Item { width: 10; height: 0 }", rootRow)
            verify(!page.inViewport(flat, navigation, 0), "an item of height 0 is never on screen")
            // Scrolled out of the page while still inside its own panel.
            verify(page.contentHeight > page.height)
            page.contentItem.contentY = page.contentHeight - page.height
            const y = rootRow.mapToItem(page, 0, 0).y
            verify(y + rootRow.height <= 0, "root row at " + y)
            verify(!page.inViewport(rootRow, navigation, 0))
            page.contentItem.contentY = 0
            verify(page.inViewport(rootRow, navigation, 0))
            root.height = 700
        }

        // Texts of every visible text item below `item` that show letters (numbers and marks excepted).
        function visibleTexts(item) {
            const found = []
            const walk = node => {
                if (!node || !node.visible)
                    return
                if (typeof node.text === "string" && node.font !== undefined && /[^\d\s✓−·%:]/.test(node.text))
                    found.push(node)
                for (let i = 0; i < node.children.length; ++i)
                    walk(node.children[i])
            }
            walk(item)
            return found
        }

        // Every text of the header, the tree and the status line follows a language switch at once.
        function test_languageSwitchRetranslatesThePage_data() {
            return [
                { tag: "to Japanese", from: "en_US", to: "ja_JP" },
                { tag: "to Simplified Chinese", from: "de_DE", to: "zh_CN" },
            ]
        }
        function test_languageSwitchRetranslatesThePage(data) {
            i18n.selected = data.from
            const page = openPage()
            page.treeMode = 1
            const parts = [findChild(page, "resultScanHeader"), findChild(page, "resultTreePanel"),
                           findChild(page, "resultStatusLine")]
            const items = []
            for (const part of parts)
                for (const item of visibleTexts(part))
                    items.push(item)
            verify(items.length >= 12, "found " + items.length + " texts")
            const before = items.map(item => item.text)
            i18n.selected = data.to
            for (let i = 0; i < items.length; ++i)
                verify(items[i].text !== before[i], "\"" + before[i] + "\" stayed in place")
            i18n.selected = data.from
            compare(items.map(item => item.text), before)
        }

        function test_treeColumnFollowsTheWidth_data() {
            return [
                { tag: "wide", width: 1366, wide: true, tree: 210 },
                { tag: "at the breakpoint", width: 1050, wide: true, tree: 210 },
                { tag: "just below", width: 1049, wide: false, tree: 180 },
                { tag: "narrow", width: 1000, wide: false, tree: 180 },
            ]
        }
        function test_treeColumnFollowsTheWidth(data) {
            root.width = data.width
            const page = openPage()
            settle()
            compare(page.wide, data.wide)
            compare(findChild(page, "resultTreePanel").width, data.tree)
            root.width = 1366
        }

        function test_showFileFocusesAndResetsZoom() {
            uiTest.addFiles([{ id: 7, name: "seven.jpg", path: "x", extension: "jpg" }])
            const page = openPage()
            page.zoom = 4
            page.showFile(7)
            compare(recovery.focused.fileId, 7)
            compare(page.zoom, 1)
        }

        function test_percentText_data() {
            return [
                { tag: "none", progress: 0, text: "0%" },
                { tag: "just under half a percent", progress: 0.004999, text: "0%" },
                { tag: "half a percent", progress: 0.005, text: "1%" },
                { tag: "28.5", progress: 0.285, text: "29%" },
                { tag: "57.5", progress: 0.575, text: "58%" },
                { tag: "99.4", progress: 0.994, text: "99%" },
                { tag: "99.5", progress: 0.995, text: "100%" },
                { tag: "all", progress: 1, text: "100%" },
                { tag: "above one", progress: 1.7, text: "100%" },
                { tag: "below zero", progress: -0.2, text: "0%" },
                { tag: "not a number", progress: NaN, text: "0%" },
            ]
        }
        function test_percentText(data) {
            const page = openPage()
            compare(findChild(page, "resultScanHeader").percentText(data.progress), data.text)
        }

        function toolTipOf(button) {
            for (let i = 0; i < button.data.length; ++i)
                if (button.data[i] instanceof ToolTip)
                    return button.data[i]
            fail("no tool tip on " + button.objectName)
        }
        function controls(page) {
            const names = ["scanTitle", "scanCountLine", "scanStatusGlyph", "scanOrbit", "scanOrbitTurn",
                           "pauseScanButton", "stopScanButton", "saveScanStateButton", "resumeSavedScanButton",
                           "chooseAgainButton", "scanPauseResumeIcon", "scanStopIcon", "scanStatusEmblem"]
            const found = {}
            for (const name of names) {
                found[name] = findChild(page, name)
                verify(found[name] !== null, name)
            }
            return found
        }

        // A real scan of a blank image walked through every state the header shows while a scan runs.
        // The engine's worker is held until the stop is in, so a fast build cannot finish the scan first.
        function test_headerFollowsTheScan() {
            useBlankImage(64)
            uiTest.holdWorker()
            recovery.startScan()
            recovery.togglePause()
            compare(recovery.state, "paused")
            compare(recovery.page, 3)
            const page = openPage()
            const c = controls(page)

            // Paused: the ring stands still and the pause button offers to resume.
            compare(c.scanTitle.text, "Scan paused")
            compare(c.scanStatusEmblem.Accessible.name, "Scan paused")
            compare(c.scanStatusGlyph.name, "scan")
            verify(c.scanOrbit.visible)
            verify(!c.scanOrbitTurn.running)
            verify(c.pauseScanButton.visible && c.pauseScanButton.enabled)
            compare(c.pauseScanButton.text, "Resume")
            compare(c.scanPauseResumeIcon.name, "scan-resume")
            verify(c.stopScanButton.visible && c.stopScanButton.enabled)
            verify(!c.saveScanStateButton.visible && !c.resumeSavedScanButton.visible && !c.chooseAgainButton.visible)
            compare(c.scanCountLine.text, "Found: 0 files  ·  " + Math.round(recovery.progress * 100) + "%")
            i18n.selected = "de_DE"
            compare(c.scanTitle.text, "Scan angehalten")
            compare(c.pauseScanButton.text, "Fortsetzen")
            i18n.selected = "en_US"

            // Scanning: the title is the back end's phase in the current language, and follows a switch.
            mouseClick(c.pauseScanButton)
            compare(recovery.state, "scanning")
            compare(c.scanStatusEmblem.Accessible.name, "Scan status animation")
            verify(c.scanOrbitTurn.running)
            compare(c.pauseScanButton.text, "Pause")
            compare(c.scanPauseResumeIcon.name, "scan-pause")
            const phase = recovery.phase
            const english = c.scanTitle.text
            compare(english, i18n.savedText(phase))
            i18n.selected = "zh_CN"
            compare(c.scanTitle.text, i18n.savedText(phase))
            verify(c.scanTitle.text !== english, "the phase follows the language: " + english)
            i18n.selected = "en_US"
            compare(c.scanTitle.text, english)
            mouseClick(c.pauseScanButton)
            compare(recovery.state, "paused")

            // Stopping: both buttons stay, disabled, and the ring stands still until the scan ends.
            mouseClick(c.stopScanButton)
            compare(recovery.state, "stopping")
            compare(c.scanTitle.text, "Stopping…")
            verify(c.pauseScanButton.visible && !c.pauseScanButton.enabled)
            verify(c.stopScanButton.visible && !c.stopScanButton.enabled)
            compare(c.scanPauseResumeIcon.opacity, 0.4)
            compare(c.scanStopIcon.opacity, 0.4)
            verify(c.scanOrbit.visible && !c.scanOrbitTurn.running)

            // Stopped: save and choose-again; resume only while the back end keeps a resume point.
            uiTest.releaseWorker()
            tryCompare(recovery, "state", "stopped", 20000)
            settle()
            compare(c.scanStatusGlyph.name, "check")
            verify(!c.scanOrbit.visible)
            verify(!c.pauseScanButton.visible && !c.stopScanButton.visible)
            verify(c.saveScanStateButton.visible)
            compare(c.saveScanStateButton.enabled, recovery.canSaveScanState)
            compare(c.saveScanStateButton.text, "Save scan state")
            compare(c.resumeSavedScanButton.visible, recovery.canResumeScan)
            verify(c.chooseAgainButton.visible && c.chooseAgainButton.enabled)
            compare(c.scanTitle.text, i18n.savedText(recovery.phase))
            verify(recovery.canResumeScan, "a stopped scan keeps its resume point")
            verify(recovery.canSaveScanState)
            settle()
            mouseMove(c.saveScanStateButton)
            const saveTip = toolTipOf(c.saveScanStateButton)
            tryVerify(() => saveTip.visible)
            verify(saveTip.text.startsWith("Saves the source, results and browsing filters."), saveTip.text)
            verify(saveTip.width <= 380)
            mouseMove(c.resumeSavedScanButton)
            const resumeTip = toolTipOf(c.resumeSavedScanButton)
            compare(resumeTip.text, i18n.savedText(recovery.resumeDescription))
            tryVerify(() => resumeTip.visible === (resumeTip.text.length > 0))
            tryVerify(() => !saveTip.visible)
            if (recovery.canResumeScan) {
                mouseClick(c.resumeSavedScanButton)
                compare(recovery.state, "scanning")
                verify(c.pauseScanButton.visible)
                recovery.togglePause()
            }
        }

        // A scan that completes without finding anything keeps nothing to save.
        function test_headerAfterAnEmptyCompleteScan() {
            useBlankImage(1)
            recovery.startScan()
            const page = openPage()
            const c = controls(page)
            tryVerify(() => !recovery.busy, 20000)
            compare(recovery.state, "complete")
            compare(c.scanTitle.text, i18n.savedText(recovery.phase))
            compare(c.scanCountLine.text, "Found: 0 files  ·  100%")
            verify(c.saveScanStateButton.visible && !c.saveScanStateButton.enabled)
            verify(!c.resumeSavedScanButton.visible)
            verify(c.chooseAgainButton.visible && c.chooseAgainButton.enabled)
            mouseClick(c.chooseAgainButton)
            compare(recovery.page, 1)
        }

        function test_headerWhenIdle() {
            recovery.newTask()
            recovery.page = 3
            const page = openPage()
            const c = controls(page)
            compare(recovery.state, "idle")
            compare(c.scanTitle.text, i18n.savedText(recovery.phase) || "Scan results")
            compare(c.scanStatusGlyph.name, "check")
            verify(!c.scanOrbit.visible)
            verify(c.saveScanStateButton.visible && !c.saveScanStateButton.enabled)
            verify(!c.resumeSavedScanButton.visible)
            verify(c.chooseAgainButton.enabled)
        }
    }
}
