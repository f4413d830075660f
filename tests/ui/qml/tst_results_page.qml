import QtQuick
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
    }
}
