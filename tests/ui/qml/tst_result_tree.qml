import QtQuick
import QtTest
import Korvel.Recovery

// The tree column of the results page on the real file model and folder tree: folders by path with
// collapse and indentation, the type tree by the scan's categories, label clicks that filter, and group
// boxes that show and change the selection only while they are on screen.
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
        name: "ResultTree"
        when: windowShown

        property var page: null

        function init() {
            i18n.selected = "en_US"
            uiTest.clearFiles()
            recovery.results.filter("", "")
            recovery.results.search("")
            recovery.resultsViewState = ({})
            recovery.page = 3
            page = createTemporaryObject(pageComponent, root)
            verify(page !== null)
        }
        function cleanup() {
            if (recovery.busy) {
                recovery.stop()
                tryVerify(() => !recovery.busy, 20000)
            }
            recovery.allCategories(true)
            recovery.newTask()
            uiTest.clearFiles()
            recovery.files.selectGroup("", "", false)
            i18n.selected = "en_US"
        }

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
        function file(id, path, extension, deleted) {
            return { id: id, name: "f" + id + "." + extension, path: path, extension: extension, deleted: !!deleted }
        }
        function list() { return findChild(page, "directoryList") }
        function waitForFolders(count) {
            tryCompare(list(), "count", count, 5000)
            settle()
        }
        // The row item of a folder, made visible first.
        function folderRow(path) {
            const view = list()
            for (let i = 0; i < view.count; ++i) {
                view.positionViewAtIndex(i, ListView.Contain)
                const item = view.itemAtIndex(i)
                if (item && item.path === path)
                    return item
            }
            fail("no folder row " + path)
        }
        function partOf(row, name) {
            const found = findChild(row, name)
            verify(found !== null, name + " in row")
            return found
        }
        function typeNode(key) {
            const block = findChild(page, "typeTreeBlock")
            for (let i = 0; i < block.children.length; ++i)
                if (block.children[i].key === key)
                    return block.children[i]
            fail("no type node " + key)
        }
        function visibleTypeKeys() {
            const block = findChild(page, "typeTreeBlock")
            const keys = []
            for (let i = 0; i < block.children.length; ++i)
                if (block.children[i].key !== undefined && block.children[i].visible)
                    keys.push(block.children[i].key)
            return keys
        }
        function extensionLabels(node) {
            const labels = []
            const walk = item => {
                if (item.objectName === "extensionLabel")
                    labels.push(item.text)
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(node)
            return labels
        }

        function test_emptyTreeShowsFixedRowsWithDisabledBoxes() {
            settle()
            compare(list().count, 0)
            const rootBox = findChild(page, "resultRootSelection")
            verify(rootBox.observing)
            verify(!rootBox.enabled)
            for (const name of ["existingFilesRow", "deletedFilesRow"]) {
                const box = partOf(findChild(page, name), "deletedStateSelection")
                verify(box.observing, name)
                verify(!box.enabled, name)
            }
            compare(findChild(page, "resultRootLabel").text, "Scan results    0")
        }

        function test_foldersAreIndentedByDepthUpToFive_data() {
            return [
                { tag: "top", path: "d1", indent: 0 },
                { tag: "depth 1", path: "d1/d2", indent: 8 },
                { tag: "depth 4", path: "d1/d2/d3/d4/d5", indent: 32 },
                { tag: "depth 5", path: "d1/d2/d3/d4/d5/d6", indent: 40 },
                { tag: "depth 7", path: "d1/d2/d3/d4/d5/d6/d7/d8", indent: 40 },
            ]
        }
        function test_foldersAreIndentedByDepthUpToFive(data) {
            uiTest.addFiles([file(1, "d1/d2/d3/d4/d5/d6/d7/d8", "jpg")])
            waitForFolders(8)
            const row = folderRow(data.path)
            compare(row.indent, data.indent)
            compare(partOf(row, "treeArrow").x, data.indent)
            compare(partOf(row, "directorySelection").x, data.indent + 20)
            compare(partOf(row, "directoryLabel").x, data.indent + 48)
            compare(partOf(row, "directoryLabel").text, data.path.split("/").pop() + "   1")
            compare(partOf(row, "directorySelection").Accessible.name, "Select folder " + data.path)
        }

        // Paths of the rows the folder list shows, in order.
        function shownPaths() {
            const view = list()
            const paths = []
            for (let i = 0; i < view.count; ++i) {
                view.positionViewAtIndex(i, ListView.Contain)
                paths.push(view.itemAtIndex(i).path)
            }
            return paths
        }

        function test_collapsingHidesEveryFolderBelow() {
            uiTest.addFiles([file(1, "a/b/c", "jpg"), file(2, "a/bc", "jpg"), file(3, "a/b/c/d", "pdf")])
            waitForFolders(5)
            const arrow = partOf(folderRow("a/b"), "treeArrow")
            mouseClick(arrow)
            compare(page.collapsedPaths, { "a/b": true })
            verify(!arrow.contentItem.expanded)
            // Hidden folders leave the list (no row item is made for them); the folder tree keeps them.
            compare(shownPaths(), ["a", "a/b", "a/bc"])
            compare(recovery.navigation.rowCount(), 5)

            // A folder that appears later below a collapsed one stays hidden.
            uiTest.addFiles([file(4, "a/b/new", "jpg"), file(5, "a/bd", "jpg")])
            tryVerify(() => recovery.navigation.rowCount() === 7)
            compare(shownPaths(), ["a", "a/b", "a/bc", "a/bd"])

            mouseClick(partOf(folderRow("a/b"), "treeArrow"))
            compare(page.collapsedPaths, { "a/b": false })
            compare(shownPaths(), ["a", "a/b", "a/b/c", "a/b/c/d", "a/b/new", "a/bc", "a/bd"])
            for (const path of shownPaths())
                compare(folderRow(path).height, 35, path)

            // Collapsing the top folder hides every depth below it.
            mouseClick(partOf(folderRow("a"), "treeArrow"))
            compare(shownPaths(), ["a"])
        }

        function test_labelClickFilters_data() {
            return [
                { tag: "root", tree: 0, row: "resultRootLabel", kind: "", value: "", label: "All files", count: 5 },
                { tag: "existing", tree: 0, row: "existingFilesRow", kind: "deleted", value: "0", label: "Existing", count: 3 },
                { tag: "deleted", tree: 0, row: "deletedFilesRow", kind: "deleted", value: "1", label: "Deleted", count: 2 },
                { tag: "folder", tree: 0, folder: "a/b", kind: "path", value: "a/b", label: "a/b", count: 3 },
                { tag: "category", tree: 1, category: "文档", kind: "category", value: "文档", label: "文档", count: 1 },
                { tag: "extension", tree: 1, extension: "jpg", kind: "extension", value: "jpg", label: "JPG", count: 3 },
                { tag: "extension without files", tree: 1, extension: "heic", kind: "extension", value: "heic", label: "HEIC", count: 0 },
            ]
        }
        function test_labelClickFilters(data) {
            uiTest.addFiles([file(1, "a/b", "jpg", true), file(2, "a/b", "jpg"), file(3, "a/b/c", "jpg"),
                             file(4, "a", "pdf", true), file(5, "z", "mp3")])
            waitForFolders(4)
            recovery.results.filter("path", "z")
            page.updateSelectedNode()
            if (data.tree === 1)
                mouseClick(findChild(page, "typeTreeModeButton"))
            let target
            if (data.row === "resultRootLabel") {
                target = findChild(page, data.row)
            } else if (data.row) {
                target = findChild(findChild(page, data.row), "fixedNodeLabel")
            } else if (data.folder) {
                target = partOf(folderRow(data.folder), "directoryLabel")
            } else if (data.category) {
                target = findChild(typeNode(data.category), "categoryLabel")
            } else {
                page.expandedTypes = { "图片": true }
                const labels = []
                const node = typeNode("图片")
                const walk = item => {
                    if (item.objectName === "extensionLabel" && item.text === data.extension.toUpperCase())
                        labels.push(item)
                    for (let i = 0; i < item.children.length; ++i)
                        walk(item.children[i])
                }
                walk(node)
                compare(labels.length, 1)
                target = labels[0]
            }
            settle()
            mouseClick(target)
            const snapshot = recovery.results.snapshot()
            compare(snapshot.kind, data.kind)
            compare(snapshot.value, data.value)
            compare(page.selectedNode, data.label)
            compare(recovery.results.count, data.count)
            if (data.tree === 0) {
                // Only the selected folder's row is drawn in the accent colour.
                for (const path of ["a", "a/b", "a/b/c", "z"])
                    compare(Qt.colorEqual(partOf(folderRow(path), "directoryLabel").labelColor, Theme.teal),
                            path === data.label, path)
            }
        }

        function test_treeModeButtonsShowAllFilesAgain() {
            uiTest.addFiles([file(1, "a/b", "jpg"), file(2, "c", "pdf")])
            waitForFolders(3)
            page.collapsedPaths = { "a": true }
            page.expandedTypes = { "视频": true }
            mouseClick(partOf(folderRow("c"), "directoryLabel"))
            compare(recovery.results.count, 1)
            const folderMode = findChild(page, "folderTreeModeButton")
            const typeMode = findChild(page, "typeTreeModeButton")
            verify(folderMode.primary && !typeMode.primary)
            mouseClick(folderMode)
            compare(page.treeMode, 0)
            compare(page.selectedNode, "All files")
            compare(recovery.results.snapshot().kind, "")
            compare(recovery.results.count, 2)
            verify(Qt.colorEqual(partOf(folderRow("c"), "directoryLabel").labelColor, Theme.muted))

            mouseClick(typeMode)
            compare(page.treeMode, 1)
            verify(typeMode.primary && !folderMode.primary)
            verify(!findChild(page, "folderTreeBlock").visible)
            verify(findChild(page, "typeTreeBlock").visible)
            compare(page.collapsedPaths, { "a": true })
            compare(page.expandedTypes, { "视频": true })
        }

        function test_typeNodesFollowTheScanCategories() {
            page.treeMode = 1
            settle()
            compare(visibleTypeKeys(), ["图片", "文档", "视频", "音频", "压缩包", "其他"])
            recovery.allCategories(false)
            recovery.toggleCategory("音频")
            useBlankImage(1)
            recovery.startScan()
            compare(recovery.files.categoryScope, ["音频"])
            compare(visibleTypeKeys(), ["音频"])
            tryVerify(() => !recovery.busy, 20000)
        }

        function test_expandingATypeMakesItsExtensionRows_data() {
            return [
                { tag: "pictures", key: "图片", labels: ["JPG", "JPEG", "PNG", "HEIC", "RAW", "BMP", "GIF", "TIFF"] },
                { tag: "archives", key: "压缩包", labels: ["ZIP", "RAR", "7Z"] },
                { tag: "other", key: "其他", labels: [] },
            ]
        }
        function test_expandingATypeMakesItsExtensionRows(data) {
            page.treeMode = 1
            const node = typeNode(data.key)
            const arrow = findChild(node, "treeArrow")
            settle()
            compare(extensionLabels(node), [])
            mouseClick(arrow)
            verify(node.expanded)
            verify(arrow.contentItem.expanded)
            compare(page.expandedTypes[data.key], true)
            compare(extensionLabels(node), data.labels)
            mouseClick(arrow)
            verify(!node.expanded)
            compare(extensionLabels(node), [])
        }

        function test_languageSwitchRelabelsTheTree() {
            page.treeMode = 1
            uiTest.addFiles([file(1, "Fotos", "jpg")])
            page.expandedTypes = { "图片": true }
            const label = findChild(typeNode("图片"), "categoryLabel")
            compare(label.text, "Pictures")
            compare(findChild(page, "folderTreeModeButton").text, "Folder tree")
            i18n.selected = "zh_CN"
            compare(label.text, "图片")
            compare(findChild(page, "folderTreeModeButton").text, "目录树")
            compare(findChild(page, "resultRootLabel").text, "扫描结果    1")
            compare(extensionLabels(typeNode("图片"))[0], "JPG")
            page.treeMode = 0
            waitForFolders(1)
            compare(partOf(folderRow("Fotos"), "directoryLabel").text, "Fotos   1")
        }

        // Group boxes read the model's counts: all, some or none of a node's files selected.
        function test_groupBoxesShowThreeStates() {
            uiTest.addFiles([file(1, "a/b", "jpg"), file(2, "a/b", "jpg"), file(3, "a/c", "pdf", true)])
            waitForFolders(3)
            const rootBox = findChild(page, "resultRootSelection")
            const deletedBox = partOf(findChild(page, "deletedFilesRow"), "deletedStateSelection")
            mouseClick(partOf(folderRow("a/b"), "directorySelection"))
            compare(recovery.files.selectedCount, 2)
            compare(partOf(folderRow("a/b"), "directorySelection").checkState, Qt.Checked)
            compare(partOf(folderRow("a"), "directorySelection").checkState, Qt.PartiallyChecked)
            compare(partOf(folderRow("a/c"), "directorySelection").checkState, Qt.Unchecked)
            compare(rootBox.checkState, Qt.PartiallyChecked)
            compare(deletedBox.checkState, Qt.Unchecked)
            // A click on a partly selected group selects all of it; the filter stays.
            mouseClick(rootBox)
            compare(recovery.files.selectedCount, 3)
            compare(rootBox.checkState, Qt.Checked)
            compare(deletedBox.checkState, Qt.Checked)
            compare(recovery.results.snapshot().kind, "")
            mouseClick(rootBox)
            compare(recovery.files.selectedCount, 0)
            compare(partOf(folderRow("a"), "directorySelection").checkState, Qt.Unchecked)
        }

        // Boxes off screen, pooled, or in the tree not shown do not follow the selection; they read it
        // once when they come back.
        function test_offScreenBoxesKeepStill() {
            const files = []
            for (let i = 0; i < 80; ++i)
                files.push(file(i, "folder" + (i < 10 ? "0" : "") + i, "jpg"))
            uiTest.addFiles(files)
            const view = list()
            view.cacheBuffer = 600
            waitForFolders(80)
            view.positionViewAtBeginning()
            settle()
            let hidden = null
            for (let i = 0; i < view.count && !hidden; ++i) {
                const item = view.itemAtIndex(i)
                if (item && item.y >= view.contentY + view.height)
                    hidden = item
            }
            verify(hidden !== null, "a row made ahead of the visible band")
            const box = partOf(hidden, "directorySelection")
            verify(!box.viewportActive)
            const path = hidden.path
            recovery.files.selectGroup("path", path, true)
            compare(box.checkState, Qt.Unchecked, "an off-screen box keeps still")
            view.positionViewAtIndex(view.indexAt(0, hidden.y + 1), ListView.Center)
            settle()
            tryVerify(() => box.viewportActive)
            compare(box.checkState, Qt.Checked, "read once back on screen")

            // The type tree's boxes are not shown in the folder tree and keep still too.
            const categoryBox = findChild(typeNode("图片"), "categorySelection")
            verify(!categoryBox.viewportActive)
            page.treeMode = 1
            settle()
            verify(categoryBox.viewportActive)
            compare(categoryBox.checkState, Qt.PartiallyChecked)

            // Scrolling far pools rows; a pooled row's box keeps still.
            page.treeMode = 0
            view.positionViewAtEnd()
            settle()
            let pooled = 0
            for (let i = 0; i < view.contentItem.children.length; ++i) {
                const item = view.contentItem.children[i]
                if (item.objectName === "directoryRow" && item.pooled) {
                    ++pooled
                    const pooledBox = findChild(item, "directorySelection")
                    verify(!pooledBox || !pooledBox.viewportActive)
                }
            }
            verify(pooled > 0, "rows were pooled")
        }

        function test_navigationPanelHoldsRowsWithoutScrolling() {
            settle()
            const navigation = findChild(page, "navigationScroll")
            verify(navigation.height >= 230, "panel " + navigation.height)
            compare(list().height, navigation.height - 130)
            verify(findChild(page, "navigationContent").height <= navigation.height)
            compare(page.wide ? 210 : 180, findChild(page, "resultTreePanel").width)
        }

        // A large scan costs only the rows on screen: rows are pooled list items and only the boxes on
        // screen talk to the file model.
        function test_manyFilesMakeOnlyVisibleRows() {
            for (let batch = 0; batch < 10; ++batch)
                uiTest.addManyFiles(10000, 500)
            compare(recovery.files.count, 100000)
            waitForFolders(4 + 500)
            const view = list()
            let rows = 0
            let observing = 0
            const walk = item => {
                if (item.objectName === "directoryRow" && item.visible && !item.pooled)
                    ++rows
                if (item.observing === true)
                    ++observing
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(findChild(page, "resultTreePanel"))
            verify(rows < 40, rows + " rows made")
            verify(observing < 30, observing + " boxes observing")

            // Collapsing and expanding folders with hundreds of subfolders makes no rows for them.
            const made = () => {
                let n = 0
                for (let i = 0; i < view.contentItem.children.length; ++i)
                    if (view.contentItem.children[i].objectName === "directoryRow")
                        ++n
                return n
            }
            page.collapsedPaths = { "top0": true, "top1": true, "top2": true, "top3": true }
            view.forceLayout()
            compare(view.count, 4)
            verify(made() < 60, made() + " row items")
            page.collapsedPaths = {}
            view.forceLayout()
            compare(view.count, 504)
            verify(made() < 60, made() + " row items")
            compare(findChild(page, "resultRootLabel").text, "Scan results    100000")
        }
    }
}
