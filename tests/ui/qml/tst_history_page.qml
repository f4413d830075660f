import QtQuick
import QtTest
import Korvel.Recovery
import "recovery_journey.js" as Journey

// The scan-history page on the real controller: a finished scan appears as a summary, a scan-state file
// written by the controller loads back into the results with its view through the page's button, the
// history clears, and long or damaged entries stay readable.
Item {
    id: root
    width: 1366
    height: 768

    Component { id: pageComponent; AuxiliaryPage { anchors.fill: parent } }

    TestCase {
        id: test
        name: "HistoryPage"
        when: windowShown

        function child(item, name) {
            const found = findChild(item, name)
            verify(found !== null, name + " exists")
            return found
        }
        function showPage() {
            const page = createTemporaryObject(pageComponent, root)
            verify(page !== null)
            waitForRendering(page)
            return page
        }
        function rows(page) {
            const list = child(page, "historyList")
            const found = []
            for (let i = 0; i < list.contentItem.children.length; ++i) {
                const row = list.contentItem.children[i]
                if (row.objectName === "historyRow")
                    found.push(row)
            }
            return found.sort((a, b) => a.y - b.y)
        }
        function entry(name, count, status) {
            return { date: "2026-12-14 23:59", name: name, count: count, status: status }
        }

        function init() {
            i18n.selected = "en_US"
            preferences.rememberHistory = true
        }
        function cleanup() {
            Journey.reset(test)
            recovery.clearHistory()
            i18n.selected = "en_US"
        }

        function test_emptyHistoryShowsItsLabel() {
            recovery.clearHistory()
            recovery.page = 6
            const page = showPage()
            compare(child(page, "auxiliaryPageTitle").text, "Scan history")
            const list = child(page, "historyList")
            verify(list.visible)
            verify(list.height >= 240, "list height " + list.height)
            verify(child(page, "historyEmptyLabel").visible)
            compare(child(page, "historyEmptyLabel").text, "No scan history yet")
            compare(rows(page).length, 0)
        }

        // A finished scan becomes the newest summary; clearing empties the list at once.
        function test_finishedScanIsListedThenCleared() {
            recovery.clearHistory()
            Journey.scan(test, "fat16.img", true)
            const found = recovery.files.count
            recovery.page = 6
            compare(recovery.page, 6)
            const page = showPage()
            const shown = rows(page)
            compare(shown.length, 1)
            verify(!child(page, "historyEmptyLabel").visible)
            const title = findChild(shown[0], "historyRowTitle")
            verify(/^fat16\.img   ·   \d{4}-\d\d-\d\d \d\d:\d\d$/.test(title.text), title.text)
            const detail = findChild(shown[0], "historyRowDetail")
            compare(detail.text, "Scan complete   ·   " + found + " files")

            // The status was stored in the source language; it follows the interface language.
            i18n.selected = "ja_JP"
            verify(detail.text !== "Scan complete   ·   " + found + " files", detail.text)
            verify(detail.text.endsWith(found + " 個のファイル"), detail.text)

            recovery.clearHistory()
            compare(recovery.history.length, 0)
            compare(rows(page).length, 0)
            verify(child(page, "historyEmptyLabel").visible)
        }

        // Save the scan state as the results page would, start a new task, and load it back through the
        // page: the controller shows the results with the same files and view.
        function test_loadButtonBringsBackSavedResultsWithTheirView() {
            Journey.scan(test, "fat16.img")
            const found = recovery.files.count
            const view = { viewMode: "details", treeMode: "type", expanded: ["文档"] }
            const capture = () => { recovery.resultsViewState = view }
            recovery.captureResultsViewState.connect(capture)
            const statePath = uiTest.makeFolder("history-state") + "/scan.korscan"
            const completed = []
            const record = (success, message) => completed.push({ success: success, message: message })
            recovery.scanStateCompleted.connect(record)
            try {
                uiTest.queueDialogAnswers([statePath])
                recovery.chooseSaveScanState()
                tryVerify(() => completed.length === 1, 30000, "the save ends")
                verify(completed[0].success, completed[0].message)
                recovery.captureResultsViewState.disconnect(capture)

                recovery.newTask()
                compare(recovery.files.count, 0)
                compare(Object.keys(recovery.resultsViewState).length, 0)
                recovery.page = 6
                const page = showPage()
                const load = child(page, "historyLoadButton")
                compare(load.text, "Load scan state")
                verify(load.enabled)

                uiTest.queueDialogAnswers([statePath])
                mouseClick(load)
                // While the load runs the button cannot start another one.
                verify(recovery.scanStateLoading)
                compare(load.text, "Loading…")
                verify(!load.enabled)
                tryVerify(() => completed.length === 2, 30000, "the load ends")
                verify(completed[1].success, completed[1].message)
                compare(recovery.page, 3)
                compare(recovery.state, "complete")
                compare(recovery.files.count, found)
                compare(recovery.resultsViewState, view)
                compare(load.text, "Load scan state")
            } finally {
                recovery.scanStateCompleted.disconnect(record)
                recovery.captureResultsViewState.disconnect(capture)
            }
        }

        function test_cancelledDialogLoadsNothing() {
            recovery.page = 6
            const page = showPage()
            uiTest.queueDialogAnswers([""])
            mouseClick(child(page, "historyLoadButton"))
            verify(!recovery.scanStateLoading)
            compare(recovery.page, 6)
        }

        function test_returnGoesBackToTheLastWorkflowPage() {
            recovery.selectScenario(0)
            tryVerify(() => !recovery.busy, 60000)
            compare(recovery.page, 1)
            recovery.page = 6
            const page = showPage()
            mouseClick(child(page, "historyReturnButton"))
            compare(recovery.page, 1)
        }

        // Entries as the settings store may hold them: thirty, a long name, an unknown status, a count of
        // 0, and one with fields missing.
        function test_entriesStayReadable() {
            const entries = [
                entry("a-source-name-that-is-far-too-long-for-one-row-".repeat(6) + "END", 12, "扫描完成"),
                entry("empty.img", 0, "a status no catalog knows"),
                { name: "damaged" },
            ]
            for (let i = entries.length; i < 30; ++i)
                entries.push(entry("disk" + i + ".img", i, "扫描已停止"))
            recovery.history = entries
            recovery.page = 6
            const page = showPage()
            const list = child(page, "historyList")
            verify(list.contentHeight > list.height, "thirty entries scroll inside the list")
            verify(child(page, "historyScrollBar").size < 1)
            compare(page.contentHeight, page.availableHeight, "the page itself does not scroll at 768")

            const shown = rows(page)
            const longTitle = findChild(shown[0], "historyRowTitle")
            verify(longTitle.truncated)
            verify(longTitle.text.endsWith("2026-12-14 23:59"))
            compare(findChild(shown[1], "historyRowDetail").text, "a status no catalog knows   ·   0 files")
            compare(findChild(shown[2], "historyRowTitle").text, "damaged   ·   ")
            compare(findChild(shown[2], "historyRowDetail").text, "   ·   0 files")
        }

        function test_smallWindowScrollsThePage() {
            root.height = 500
            try {
                recovery.page = 6
                const page = showPage()
                tryVerify(() => page.contentHeight > page.availableHeight)
                const list = child(page, "historyList")
                verify(list.height >= 240)
            } finally {
                root.height = 768
            }
        }

        function test_highContrastRows() {
            recovery.history = [entry("disk.img", 3, "扫描完成")]
            recovery.page = 6
            const page = showPage()
            uiTest.setHighContrast(true)
            try {
                compare(rows(page)[0].color, Theme.paper)
                compare(rows(page)[0].border.color, Theme.ink)
            } finally {
                uiTest.setHighContrast(false)
            }
        }
    }
}
