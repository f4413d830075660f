import QtQuick
import QtTest
import Korvel.Recovery

// The details list on the real controller: the header's sorts and its box over every file of the task,
// row contents, focus and selection by mouse, recycled rows that keep still off screen, and thumbnail
// requests that follow the rows on screen.
Item {
    id: root
    width: 900
    height: 700

    Component {
        id: pageComponent
        ResultViewsStandInPage { viewMode: 1 }
    }

    readonly property var mixed: [
        { id: 1, name: "beta.JPG", extension: "jpg", bytes: 500, path: "DCIM" },
        { id: 2, name: "Alpha.mp3", extension: "mp3", bytes: 7000000000, path: "Music" },
        { id: 3, name: "delta.zip", extension: "zip", bytes: 20, path: "Work" },
        { id: 4, name: "charlie.mov", extension: "mov", bytes: 4096, path: "DCIM" },
        { id: 5, name: "echo", extension: "", bytes: 4097, path: "Work" },
    ]

    function sample(count) {
        const files = []
        for (let i = 1; i <= count; ++i)
            files.push({ id: i, name: "row-" + String(i).padStart(5, "0") + ".png", extension: "png", bytes: i })
        return files
    }

    TestCase {
        name: "ResultDetails"
        when: windowShown

        function init() {
            uiTest.clearFiles()
            recovery.results.filter("", "")
            recovery.results.search("")
            recovery.results.sortBy(0, false)
            recovery.focusFile(-1)
            recovery.page = 3
        }
        function cleanup() {
            uiTest.setHighContrast(false)
            recovery.page = 0
        }

        function makePage(properties) {
            const initial = Object.assign({ width: root.width, height: root.height }, properties || {})
            const page = createTemporaryObject(pageComponent, root, initial)
            verify(page)
            waitForRendering(page)
            return page
        }
        function liveRows(page) {
            const rows = {}
            for (const child of Array.from(page.detailsView.list.contentItem.children)) {
                if (child.objectName === "detailRow" && !child.pooled)
                    rows[child.fileId] = child
            }
            return rows
        }
        function rowFor(page, id) {
            tryVerify(() => liveRows(page)[id] !== undefined, 2000, "row of file " + id)
            return liveRows(page)[id]
        }
        // Waits until every row the list keeps has been made and placed (rows of the list's cache band
        // are made asynchronously); rows of sample() stand in id order.
        function settle(page) {
            tryVerify(() => {
                const rows = liveRows(page)
                for (const id in rows) {
                    if (rows[id].y !== (Number(id) - 1) * 51)
                        return false
                }
                return true
            }, 3000, "rows placed")
        }
        function onScreen(page, row) {
            const list = page.detailsView.list
            const inList = row.mapToItem(list, 0, 0).y
            const inPage = row.mapToItem(page, 0, 0).y
            return inList + row.height > 0 && inList < list.height && inPage + row.height > 0 && inPage < page.height
        }
        function viewOrder() {
            const ids = []
            for (let row = 0; row < recovery.results.count; ++row)
                ids.push(recovery.results.idAt(row))
            return ids
        }

        // The header sorts the view itself; a second click sorts the same way again.
        function test_headerSorts_data() {
            return [
                { tag: "name", button: "detailsSortName", clicks: 1, order: [2, 1, 4, 3, 5] },
                { tag: "name twice", button: "detailsSortName", clicks: 2, order: [2, 1, 4, 3, 5] },
                { tag: "size, largest first", button: "detailsSortSize", clicks: 1, order: [2, 5, 4, 1, 3] },
                { tag: "size twice keeps largest first", button: "detailsSortSize", clicks: 2, order: [2, 5, 4, 1, 3] },
                { tag: "type ascending", button: "detailsSortType", clicks: 2, order: [5, 1, 4, 2, 3] },
            ]
        }
        function test_headerSorts(data) {
            uiTest.addFiles(root.mixed)
            recovery.results.sortBy(1, false)
            const page = makePage()
            const button = findChild(page.detailsView, data.button)
            for (let i = 0; i < data.clicks; ++i)
                mouseClick(button)
            compare(viewOrder(), data.order)
            const first = page.detailsView.list.itemAtIndex(0)
            compare(first.fileId, data.order[0])
            compare(recovery.results.snapshot().sorted, true)
        }

        function test_headerTexts() {
            const page = makePage()
            compare(findChild(page.detailsView, "detailsSortName").text, "File name ↓")
            compare(findChild(page.detailsView, "detailsSortSize").text, "Size ↓")
            compare(findChild(page.detailsView, "detailsSortType").text, "Type")
            compare(page.detailsView.allSelection.Accessible.name, "Select all scanned files")
        }

        // The header box stands for every file of the task, whatever the filter or search.
        function test_headerBoxCoversTheTask() {
            const page = makePage()
            const box = page.detailsView.allSelection
            verify(!box.enabled)
            uiTest.addFiles(root.mixed)
            tryCompare(box, "enabled", true)
            recovery.files.toggle(3)
            tryCompare(box, "checkState", Qt.PartiallyChecked)
            recovery.results.filter("category", "图片")
            recovery.results.search("beta")
            compare(recovery.results.count, 1)
            mouseClick(box)
            compare(recovery.files.selectedCount, 5)
            compare(box.checkState, Qt.Checked)
            mouseClick(box)
            compare(recovery.files.selectedCount, 0)
            compare(box.checkState, Qt.Unchecked)
        }

        function test_rowContents_data() {
            return [
                { tag: "image", id: 1, glyph: "image", type: "JPG" },
                { tag: "audio draws the file glyph", id: 2, glyph: "file", type: "MP3" },
                { tag: "archive draws the file glyph", id: 3, glyph: "file", type: "ZIP" },
                { tag: "video", id: 4, glyph: "video", type: "MOV" },
                { tag: "no extension, empty type", id: 5, glyph: "file", type: "" },
            ]
        }
        function test_rowContents(data) {
            uiTest.addFiles(root.mixed)
            const page = makePage()
            const row = rowFor(page, data.id)
            compare(row.height, 51)
            compare(row.width, page.detailsView.list.width)
            const glyph = findChild(row, "detailGlyph")
            verify(glyph.visible)
            compare(glyph.name, data.glyph)
            compare(findChild(row, "detailType").text, data.type)
            compare(findChild(row, "detailName").text, row.fileName)
            compare(findChild(row, "detailSize").text, row.sizeText)
            compare(findChild(row, "detailSelection").Accessible.name, "Select file " + row.fileName)
        }

        function test_elision() {
            uiTest.addFiles([{ id: 1, name: "long-name-".repeat(30) + ".jpg", extension: "averyveryverylongextension",
                              bytes: 1 }])
            const page = makePage({ width: 500 })
            const row = rowFor(page, 1)
            const name = findChild(row, "detailName")
            compare(name.elide, Text.ElideMiddle)
            verify(name.truncated)
            const type = findChild(row, "detailType")
            compare(type.elide, Text.ElideRight)
            verify(type.truncated)
            compare(findChild(row, "detailSize").elide, Text.ElideNone)
        }

        // A tap on the name or the picture focuses; on the size it does nothing; the box selects without
        // focusing and colours the row; clearing through the header whitens every visible row.
        function test_mouseOnRows() {
            uiTest.addFiles(root.mixed)
            const page = makePage()
            const row = rowFor(page, 4)
            mouseClick(findChild(row, "detailSize"))
            compare(recovery.focused.fileId, undefined)
            mouseClick(findChild(row, "detailSelection"))
            verify(recovery.files.isSelected(4))
            compare(recovery.focused.fileId, undefined)
            compare(row.color, Theme.soft)
            page.zoom = 2
            mouseClick(findChild(row, "detailName"))
            compare(recovery.focused.fileId, 4)
            compare(page.zoom, 1)
            mouseClick(findChild(rowFor(page, 1), "detailThumbnailCell"))
            compare(recovery.focused.fileId, 1)
            mouseClick(page.detailsView.allSelection)  // partly selected: selects all
            for (const id in liveRows(page))
                compare(liveRows(page)[id].color, Theme.soft)
            mouseClick(page.detailsView.allSelection)
            for (const id in liveRows(page))
                compare(liveRows(page)[id].color, Theme.surfaceColor("white"))
        }

        function test_noRowsInOtherViews() {
            uiTest.addFiles(root.mixed)
            const page = makePage()
            verify(Object.keys(liveRows(page)).length === 5)
            page.viewMode = 0
            compare(page.detailsView.list.model, null)
            verify(!page.detailsView.visible)
            compare(Object.keys(liveRows(page)).length, 0)
            verify(!page.detailsView.allSelection.viewportActive)
        }

        // Recycled rows: only rows on screen follow the selection, pooled rows never do, and a row that
        // comes back reads its file's selection once.
        function test_offScreenRowsKeepStill() {
            uiTest.addFiles(sample(300))
            const page = makePage({ panelHeight: 400 })
            const list = page.detailsView.list
            list.cacheBuffer = 300  // rows kept beyond the visible band must keep still too
            for (let step = 0; step < 6; ++step) {
                list.contentY = step * 51 * 13 + 7
                waitForRendering(list)
                settle(page)
                let active = 0
                for (const child of Array.from(list.contentItem.children)) {
                    if (child.objectName !== "detailRow")
                        continue
                    const box = findChild(child, "detailSelection")
                    compare(box.viewportActive, !child.pooled && onScreen(page, child), "row " + child.fileId)
                    if (box.viewportActive)
                        ++active
                }
                verify(active >= 6 && active <= 9, "rows on screen: " + active)
            }
            recovery.files.selectGroup("", "", true)
            const rows = liveRows(page)
            for (const id in rows) {
                const box = findChild(rows[id], "detailSelection")
                if (box.viewportActive)
                    tryCompare(box, "checkState", Qt.Checked, 2000, "row " + id)
                else
                    compare(box.checkState, Qt.Unchecked, "row " + id)
            }
            list.contentY = 0
            waitForRendering(list)
            settle(page)
            const back = liveRows(page)
            for (const id in back) {
                const box = findChild(back[id], "detailSelection")
                if (box.viewportActive)
                    tryCompare(box, "checkState", Qt.Checked, 2000, "row " + id + " read its selection on coming back")
            }
        }

        // Rows the list parks in its pool (here after the list got shorter) keep still: they neither
        // follow the selection nor ask for thumbnails.
        function test_pooledRowsKeepStill() {
            uiTest.addFiles(sample(60))
            const page = makePage({ panelHeight: 600 })
            const list = page.detailsView.list
            list.contentY = 51 * 20
            waitForRendering(list)
            page.panelHeight = 150
            waitForRendering(list)
            let pooled = 0
            for (const child of Array.from(list.contentItem.children)) {
                if (child.objectName !== "detailRow")
                    continue
                const box = findChild(child, "detailSelection")
                if (child.pooled) {
                    ++pooled
                    verify(!box.viewportActive, "pooled row " + child.fileId)
                    verify(!findChild(child, "contentThumbnail").requested, "pooled row's picture " + child.fileId)
                } else {
                    compare(box.viewportActive, onScreen(page, child), "row " + child.fileId)
                }
            }
            verify(pooled > 0, "the list pooled rows")
        }

        // Rows below the visible part of the page keep still until the page scrolls to them.
        function test_rowsBelowThePageKeepStill() {
            uiTest.addFiles(sample(40))
            const page = makePage({ topGap: 1200, panelHeight: 400 })
            for (const id in liveRows(page))
                verify(!findChild(liveRows(page)[id], "detailSelection").viewportActive, "row " + id)
            verify(!page.detailsView.allSelection.viewportActive)
            page.contentItem.contentY = 1000
            waitForRendering(page)
            verify(page.detailsView.allSelection.viewportActive)
            let active = 0
            for (const id in liveRows(page)) {
                const box = findChild(liveRows(page)[id], "detailSelection")
                compare(box.viewportActive, onScreen(page, liveRows(page)[id]), "row " + id)
                if (box.viewportActive)
                    ++active
            }
            verify(active > 0)
        }

        // Thumbnails are asked for the rows on screen only, and again as rows scroll on.
        function test_thumbnailRequestsFollowTheScreen() {
            uiTest.addFiles(sample(500))
            const page = makePage({ panelHeight: 400 })
            const list = page.detailsView.list
            list.cacheBuffer = 300
            waitForRendering(list)
            function activeIds() {
                const rows = liveRows(page)
                return Object.keys(rows).filter(id => findChild(rows[id], "detailSelection").viewportActive).map(Number)
            }
            let shown = activeIds()
            tryVerify(() => uiTest.thumbnailReads.indexOf(Math.min(...shown)) >= 0, 3000, "first row read")
            wait(300)
            for (const id of uiTest.thumbnailReads)
                verify(shown.indexOf(id) >= 0, "read of off-screen file " + id)
            list.positionViewAtIndex(250, ListView.Beginning)
            waitForRendering(list)
            shown = activeIds()
            verify(shown.indexOf(251) >= 0)
            uiTest.thumbnailReads = []
            tryVerify(() => uiTest.thumbnailReads.length > 0, 3000, "rows in the middle read")
            wait(300)
            for (const id of uiTest.thumbnailReads)
                verify(shown.indexOf(id) >= 0, "read of off-screen file " + id)
        }

        function test_highContrastRowFill() {
            uiTest.addFiles(root.mixed)
            uiTest.setHighContrast(true)
            const page = makePage()
            compare(rowFor(page, 1).color, Theme.paper)
        }
    }
}
