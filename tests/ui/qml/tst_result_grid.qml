import QtQuick
import QtTest
import Korvel.Recovery

// The results toolbar and thumbnail grid on the real controller: columns by width, card contents, the
// search debounce, the view buttons' focus rule, selection and focus by mouse, and cards that follow
// the model and ask for thumbnails only while on screen.
Item {
    id: root
    width: 900
    height: 700

    Component {
        id: pageComponent
        ResultViewsStandInPage { }
    }

    Component {
        id: resultsPageComponent
        ResultsPage { width: root.width; height: root.height }
    }

    SignalSpy { id: filterSpy; target: recovery.results; signalName: "filterChanged" }

    // Names sort in id order, except that "aa-first.jpg" (id 3) comes first by name.
    function sample(count, extension) {
        const files = []
        for (let i = 1; i <= count; ++i) {
            const name = i === 3 ? "aa-first" : "file-" + String(i).padStart(5, "0")
            files.push({ id: i, name: name + "." + extension, path: "DCIM", extension: extension, bytes: i * 10 })
        }
        return files
    }

    TestCase {
        name: "ResultGrid"
        when: windowShown

        function init() {
            uiTest.clearFiles()
            recovery.results.filter("", "")
            recovery.results.search("")
            recovery.results.sortBy(0, false)
            recovery.focusFile(-1)
            recovery.page = 3
            filterSpy.clear()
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
        // Cards the grid shows or keeps ready (not those parked in its reuse pool), by file id.
        function liveCards(page) {
            const cards = {}
            for (const child of Array.from(page.gridView.grid.contentItem.children)) {
                if (child.objectName === "thumbnailCard" && !child.pooled)
                    cards[child.fileId] = child
            }
            return cards
        }
        function cardFor(page, id) {
            tryVerify(() => liveCards(page)[id] !== undefined, 2000, "card of file " + id)
            return liveCards(page)[id]
        }
        // Waits until every card the grid keeps has been made and placed at its cell (cards of the
        // grid's cache band are made asynchronously). Cards of sample() stand in name order: 3, 1, 2, 4, ...
        function settle(page) {
            const grid = page.gridView.grid
            const columns = page.gridView.columnsFor(grid.width)
            tryVerify(() => {
                const cards = liveCards(page)
                for (const id in cards) {
                    const n = Number(id)
                    const index = n === 3 ? 0 : n < 3 ? n : n - 1
                    if (cards[id].y !== Math.floor(index / columns) * 158)
                        return false
                }
                return true
            }, 3000, "cards placed")
        }
        // On screen: inside the grid's visible band and inside the page's visible part.
        function onScreen(page, card) {
            const grid = page.gridView.grid
            const inGrid = card.mapToItem(grid, 0, 0).y
            const inPage = card.mapToItem(page, 0, 0).y
            return inGrid + card.height > 0 && inGrid < grid.height && inPage + card.height > 0 && inPage < page.height
        }

        function test_columnsByWidth_data() {
            return [
                { tag: "250", width: 250, columns: 2, cell: 125 },
                { tag: "283", width: 283, columns: 2, cell: 141.5 },
                { tag: "284", width: 284, columns: 2, cell: 142 },
                { tag: "426", width: 426, columns: 3, cell: 142 },
                { tag: "700", width: 700, columns: 4, cell: 175 },
                { tag: "narrow", width: 100, columns: 2, cell: 50 },
            ]
        }
        function test_columnsByWidth(data) {
            const page = makePage({ width: data.width + 16 })
            const grid = page.gridView.grid
            compare(grid.width, data.width)
            compare(page.gridView.columnsFor(grid.width), data.columns)
            compare(grid.cellWidth, data.cell)
            compare(grid.cellHeight, 158)
        }

        function test_cardContents_data() {
            return [
                { tag: "other without extension", extension: "", glyph: "file", caption: "FILE" },
                { tag: "audio", extension: "mp3", glyph: "audio", caption: "MP3" },
                { tag: "document", extension: "docx", glyph: "file", caption: "DOCX" },
                { tag: "image", extension: "jpg", glyph: "image", caption: "JPG" },
                { tag: "video", extension: "mov", glyph: "video", caption: "MOV" },
                { tag: "archive", extension: "7z", glyph: "archive", caption: "7Z" },
            ]
        }
        function test_cardContents(data) {
            uiTest.addFiles([{ id: 1, name: "x" + (data.extension ? "." + data.extension : ""), extension: data.extension,
                               bytes: 2048 }])
            const page = makePage()
            const card = cardFor(page, 1)
            compare(card.width, page.gridView.grid.cellWidth - 9)
            compare(card.height, 148)
            verify(findChild(card, "thumbnailPlaceholder").visible)
            compare(findChild(card, "thumbnailGlyph").name, data.glyph)
            compare(findChild(card, "thumbnailCaption").text, data.caption)
            compare(findChild(card, "thumbnailSize").text, card.sizeText)
            compare(findChild(card, "thumbnailSelection").Accessible.name, "Select file " + card.fileName)
        }

        function test_longNameElidedInTheMiddle() {
            const longName = "a-very-long-file-name-that-cannot-fit-on-one-card-".repeat(3) + "end.jpg"
            uiTest.addFiles([{ id: 1, name: longName, extension: "jpg", bytes: 123456789012 }])
            const page = makePage({ width: 300 })
            const card = cardFor(page, 1)
            const name = findChild(card, "thumbnailName")
            compare(name.elide, Text.ElideMiddle)
            verify(name.truncated)
            const size = findChild(card, "thumbnailSize")
            compare(size.elide, Text.ElideNone)
            verify(!size.truncated)
        }

        // Every edit restarts the timer; a burst searches once, when the delay after the last key ends.
        // The waits are on the timer itself, so a slow machine only makes them longer.
        function test_searchIsDebounced() {
            uiTest.addFiles(sample(20, "jpg"))
            const page = makePage()
            const field = page.toolbar.fileSearch
            const delay = page.toolbar.searchDelay
            field.forceActiveFocus()
            keyClick(Qt.Key_A); keyClick(Qt.Key_A); keyClick(Qt.Key_F)
            compare(recovery.results.query, "")
            verify(delay.running)
            // One search, for the whole burst, and only once the delay has run out.
            tryVerify(() => !delay.running, 10000, "the search delay ends")
            compare(filterSpy.count, 1)
            compare(recovery.results.query, "aaf")
            compare(recovery.results.count, 0)
            // Typing and deleting back to the text in force searches for it, which changes nothing.
            keyClick(Qt.Key_X); keyClick(Qt.Key_Backspace)
            verify(delay.running)
            tryVerify(() => !delay.running, 10000, "the search delay ends")
            compare(recovery.results.query, "aaf")
            compare(filterSpy.count, 1)
            // Clearing the field shows every file again.
            keyClick(Qt.Key_Backspace)
            tryCompare(recovery.results, "query", "aa", 10000)
            keyClick(Qt.Key_Backspace); keyClick(Qt.Key_Backspace)
            tryCompare(recovery.results, "count", 20, 10000)
            compare(recovery.results.query, "")
        }

        // Texts set by the page (view restored, file list emptied) never search; a capture commits a
        // pending edit at once.
        function test_pageSetTextDoesNotSearch() {
            uiTest.addFiles(sample(5, "jpg"))
            const page = makePage()
            page.toolbar.showSearchText("file-1")
            compare(page.toolbar.fileSearch.text, "file-1")
            verify(!page.toolbar.searchDelay.running)
            wait(300)
            compare(filterSpy.count, 0)
            compare(recovery.results.query, "")
            page.toolbar.fileSearch.forceActiveFocus()
            page.toolbar.fileSearch.cursorPosition = 6
            keyClick(Qt.Key_0)
            verify(page.toolbar.searchDelay.running)
            page.toolbar.commitPendingSearch()
            compare(recovery.results.query, "file-10")
            verify(!page.toolbar.searchDelay.running)
            page.toolbar.commitPendingSearch()
            compare(filterSpy.count, 1)
        }

        function test_searchFieldTakes32768Characters() {
            const page = makePage()
            const field = page.toolbar.fileSearch
            field.text = "x".repeat(40000)
            compare(field.text.length, 32768)
            compare(field.Accessible.name, "Search file names")
            compare(field.placeholderText, "Search file names")
        }

        function test_viewButtonsFocusRule_data() {
            return [
                { tag: "nothing focused, grid", files: 5, focused: -1, mode: 0, expect: 3 },
                { tag: "nothing focused, details", files: 5, focused: -1, mode: 1, expect: 3 },
                { tag: "nothing focused, preview", files: 5, focused: -1, mode: 2, expect: 3 },
                { tag: "focused file kept", files: 5, focused: 4, mode: 1, expect: 4 },
                { tag: "empty view focuses nothing", files: 0, focused: -1, mode: 1, expect: undefined },
                { tag: "current view still runs the rule", files: 5, focused: -1, mode: 0, expect: 3 },
            ]
        }
        function test_viewButtonsFocusRule(data) {
            uiTest.addFiles(sample(data.files, "jpg"))
            if (data.focused >= 0)
                recovery.focusFile(data.focused)
            const page = makePage()
            const buttons = []
            for (const child of Array.from(page.toolbar.children)) {
                if (child.objectName === "resultViewModeButton")
                    buttons.push(child)
            }
            compare(buttons.length, 3)
            compare(buttons.map(b => b.text), ["Thumbnails", "Details", "Preview"])
            compare(buttons.map(b => b.primary), [true, false, false])
            mouseClick(buttons[data.mode])
            compare(page.viewMode, data.mode)
            compare(recovery.focused.fileId, data.expect)
            compare(buttons.map(b => b.primary), [0, 1, 2].map(i => i === data.mode))
        }

        // A tap on a card focuses it; a tap on its box selects it without focusing; a double tap opens
        // the single-file preview; a checked card is marked at once.
        function test_mouseOnCards() {
            uiTest.addFiles(sample(6, "jpg"))
            const page = makePage()
            const card = cardFor(page, 2)
            const box = findChild(card, "thumbnailSelection")
            mouseClick(box)
            verify(recovery.files.isSelected(2))
            compare(recovery.focused.fileId, undefined)
            compare(card.border.color, Theme.teal)
            compare(card.color, Theme.surfaceColor("#f0f8f6"))
            mouseClick(card, card.width / 2, 120)
            compare(recovery.focused.fileId, 2)
            page.zoom = 3
            mouseDoubleClickSequence(cardFor(page, 5), 60, 60)
            compare(recovery.focused.fileId, 5)
            compare(page.zoom, 1)
            compare(page.viewMode, 2)
            // The grid has no cards while another view is shown.
            compare(page.gridView.grid.model, null)
            verify(!page.gridView.visible)
            compare(Object.keys(liveCards(page)).length, 0)
        }

        // Only cards on screen follow the selection; a card coming on screen reads it once.
        function test_offScreenCardsKeepStill() {
            uiTest.addFiles(sample(120, "jpg"))
            const page = makePage({ panelHeight: 400 })
            const grid = page.gridView.grid
            grid.cacheBuffer = 400  // cards kept beyond the visible band must keep still too
            settle(page)
            let cards = liveCards(page)
            let active = 0, inactive = 0
            for (const id in cards) {
                const box = findChild(cards[id], "thumbnailSelection")
                compare(box.viewportActive, onScreen(page, cards[id]), "card " + id)
                box.viewportActive ? ++active : ++inactive
            }
            verify(active >= 12 && active <= 20, "cards on screen: " + active)
            verify(inactive > 0, "cards kept off screen")
            recovery.files.selectGroup("", "", true)
            // A card still being made reads the selection when it completes, hence the wait.
            for (const id in cards) {
                const box = findChild(cards[id], "thumbnailSelection")
                if (box.viewportActive)
                    tryCompare(box, "checkState", Qt.Checked, 2000, "card " + id)
                else
                    compare(box.checkState, Qt.Unchecked, "card " + id)
            }
            grid.contentY = 158 * 10
            waitForRendering(grid)
            settle(page)
            cards = liveCards(page)
            for (const id in cards) {
                const box = findChild(cards[id], "thumbnailSelection")
                compare(box.viewportActive, onScreen(page, cards[id]), "card " + id + " after scrolling")
                if (box.viewportActive)
                    tryCompare(box, "checkState", Qt.Checked, 2000, "card " + id + " read its selection on coming back")
            }
        }

        // Cards inside the grid but below the part of the page scrolled into view stay still too.
        function test_cardsBelowThePageKeepStill() {
            uiTest.addFiles(sample(30, "jpg"))
            const page = makePage({ topGap: 1200, panelHeight: 400 })
            let cards = liveCards(page)
            verify(Object.keys(cards).length > 0)
            for (const id in cards)
                verify(!findChild(cards[id], "thumbnailSelection").viewportActive, "card " + id)
            page.contentItem.contentY = 900
            waitForRendering(page)
            cards = liveCards(page)
            let active = 0
            for (const id in cards) {
                const box = findChild(cards[id], "thumbnailSelection")
                compare(box.viewportActive, onScreen(page, cards[id]), "card " + id)
                if (box.viewportActive)
                    ++active
            }
            verify(active > 0)
        }

        // Thumbnails are asked for the cards on screen only, and again for those that scroll on.
        function test_thumbnailRequestsFollowTheScreen() {
            uiTest.addFiles(sample(400, "jpg"))
            const page = makePage({ panelHeight: 400 })
            const grid = page.gridView.grid
            grid.cacheBuffer = 400
            waitForRendering(grid)
            function activeIds() {
                const cards = liveCards(page)
                return Object.keys(cards).filter(id => findChild(cards[id], "thumbnailSelection").viewportActive)
                                         .map(Number)
            }
            let shown = activeIds()
            for (const id in liveCards(page)) {
                const image = findChild(liveCards(page)[id], "contentThumbnail")
                compare(image.requested, shown.indexOf(Number(id)) >= 0, "image of card " + id)
            }
            tryVerify(() => uiTest.thumbnailReads.indexOf(Math.min(...shown)) >= 0, 3000, "first card read")
            wait(300)
            for (const id of uiTest.thumbnailReads)
                verify(shown.indexOf(id) >= 0, "read of off-screen file " + id)
            grid.positionViewAtEnd()
            waitForRendering(grid)
            shown = activeIds()
            verify(shown.indexOf(400) >= 0)
            uiTest.thumbnailReads = []
            tryVerify(() => uiTest.thumbnailReads.length > 0, 3000, "cards at the end read")
            wait(300)
            for (const id of uiTest.thumbnailReads)
                verify(shown.indexOf(id) >= 0, "read of off-screen file " + id)
        }

        // In the results page itself: the cards and rows on screen work, the view buttons switch the
        // panel's view and focus the first file, and a search typed just before the page is left holds.
        function test_inTheResultsPage() {
            uiTest.addFiles(sample(80, "jpg"))
            const page = createTemporaryObject(resultsPageComponent, root)
            verify(page)
            waitForRendering(page)
            const grid = findChild(page, "thumbnailGrid")
            verify(grid.visible)
            let active = 0
            for (const child of Array.from(grid.contentItem.children)) {
                if (child.objectName !== "thumbnailCard" || child.pooled)
                    continue
                const inGrid = child.mapToItem(grid, 0, 0).y
                const inPage = child.mapToItem(page, 0, 0).y
                const expected = inGrid + child.height > 0 && inGrid < grid.height
                                 && inPage + child.height > 0 && inPage < page.height
                compare(findChild(child, "thumbnailSelection").viewportActive, expected, "card " + child.fileId)
                if (expected)
                    ++active
            }
            verify(active > 0)
            const buttons = Array.from(findChild(page, "resultToolbar").children)
                                 .filter(child => child.objectName === "resultViewModeButton")
            mouseClick(buttons[1])
            compare(page.viewMode, 1)
            compare(recovery.focused.fileId, 3)
            verify(!grid.visible)
            const list = findChild(page, "detailsList")
            tryVerify(() => Array.from(list.contentItem.children).some(
                          child => child.objectName === "detailRow" && findChild(child, "detailSelection").viewportActive))
            const field = findChild(page, "fileSearch")
            field.forceActiveFocus()
            keyClick(Qt.Key_7)
            recovery.page = 0   // leaving the page captures its state before the debounce fires
            compare(recovery.results.query, "7")
        }

        function test_highContrastFills() {
            uiTest.addFiles(sample(2, "jpg"))
            uiTest.setHighContrast(true)
            const page = makePage()
            const card = cardFor(page, 1)
            compare(card.color, Theme.paper)
            compare(findChild(card, "thumbnailWell").color, Theme.paper)
            compare(card.border.color, Theme.ink)
        }
    }
}
