import QtQuick
import QtTest
import Korvel.Recovery
import "recovery_journey.js" as Journey

// The completion page on the real controller: the outcome of a real recovery (written, cancelled),
// opening the destination, a new task, and the card's layout for long paths and long error lists.
Item {
    id: root
    width: 1366
    height: 768

    Component { id: pageComponent; CompletePage { anchors.fill: parent } }

    TestCase {
        id: test
        name: "CompletePage"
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
        function statistics(page) {
            const values = []
            const row = child(page, "completeStatistics")
            for (let i = 0; i < row.children.length; ++i) {
                const value = findChild(row.children[i], "completeStatisticValue")
                if (value)
                    values.push(value.text)
            }
            return values
        }
        // Scans the image and recovers `count` of its files (all when 0) through the controller.
        function recoverFiles(count, cancel) {
            Journey.scan(test, "fat16.img")
            if (count === 0)
                Journey.selectAll()
            for (let row = 0; row < count; ++row)
                recovery.files.toggle(recovery.results.idAt(row))
            verify(recovery.requestRecovery())
            const destination = uiTest.makeFolder("complete")
            uiTest.queueDialogAnswers([destination])
            recovery.chooseDestination()
            if (cancel)
                uiTest.holdWorker()
            recovery.recover(true, false)
            compare(recovery.state, "recovering")
            if (cancel) {
                recovery.stop()
                uiTest.releaseWorker()
            }
            tryCompare(recovery, "state", "recovered", 60000)
            compare(recovery.page, 5)
            return destination
        }

        function init() { i18n.selected = "en_US" }
        function cleanup() {
            Journey.reset(test)
            i18n.selected = "en_US"
            root.width = 1366
        }

        function test_writtenRecoveryShowsItsOutcome() {
            const destination = recoverFiles(3, false)
            const page = showPage()
            compare(recovery.success, 3, recovery.recoveryErrors.join("\n"))
            compare(child(page, "completionStatusIcon").name, "complete-success")
            compare(child(page, "completeTitle").text, "Recovery complete")
            compare(child(page, "completeSummary").text, "Written: 3 files. Please verify their integrity.")
            compare(statistics(page), ["3", "0", recovery.recoveredSize])
            verify(recovery.recoveredSize !== "" && recovery.recoveredSize !== "0 B")
            compare(child(page, "completeDestination").text, "Save location\n" + destination)
            compare(uiTest.filesBelow(destination).length, 3)

            // No error lines: no list, and the new-task button follows the card at the column spacing.
            const errors = child(page, "errorsScroll")
            verify(!errors.visible)
            const card = child(page, "completeDestinationCard")
            const button = child(page, "completeNewTaskButton")
            compare(button.y - 4 - (card.y + card.height), 20)

            // The page's open button asks for the chosen folder itself, not the task folder inside it.
            uiTest.recordOpenedFolders()
            const before = uiTest.openedFolders().length
            mouseClick(child(page, "completeOpenFolderButton"))
            const opened = uiTest.openedFolders()
            compare(opened.length, before + 1)
            compare(opened[opened.length - 1], destination)
        }

        function test_cancelledRecoveryListsTheCancellation() {
            const destination = recoverFiles(0, true)
            const page = showPage()
            const selected = recovery.files.selectedCount
            compare(recovery.success, 0)
            compare(recovery.failed, selected)
            compare(child(page, "completionStatusIcon").name, "save-warning")
            compare(child(page, "completeTitle").text, "Recovery finished with incomplete items")
            compare(child(page, "completeSummary").text, "Written: 0 files. Please verify their integrity.")
            compare(statistics(page), ["0", String(selected), recovery.recoveredSize])
            const errors = child(page, "errorsScroll")
            verify(errors.visible)
            const list = child(page, "errorList")
            compare(list.text, "Task canceled; unfinished temporary files were discarded")
            compare(errors.height, list.implicitHeight + 8)
            compare(uiTest.filesBelow(destination), [])

            // A whole catalog line follows the language; the title with it.
            i18n.selected = "de_DE"
            compare(list.text, "Vorgang abgebrochen; unvollständige temporäre Dateien wurden verworfen")
            compare(child(page, "completeTitle").text, "Wiederherstellung beendet, einige Elemente sind unvollständig")
        }

        function test_newTaskReturnsToTheScenarioPageAndKeepsTheOutcome() {
            recoverFiles(2, false)
            const page = showPage()
            mouseClick(child(page, "completeNewTaskButton"))
            compare(recovery.page, 0)
            compare(recovery.state, "idle")
            compare(recovery.files.count, 0)
            compare(recovery.success, 2)
            compare(statistics(page), ["2", "0", recovery.recoveredSize])
        }

        // Outcomes the controller records but a test cannot provoke on demand (a task folder that cannot be
        // made, hundreds of failures), set on the controller's own properties.
        function test_errorListAndCardLayout_data() {
            const skipped = []
            for (let i = 0; i < 40; ++i)
                skipped.push("photo" + i + ".jpg: skipped duplicate name")
            return [
                { tag: "cannot create folder", errors: ["无法创建恢复目录"], failed: 5, size: "",
                  text: "Cannot create recovery folder", scrolls: false },
                { tag: "many lines scroll", errors: skipped, failed: 40, size: "0 B", text: skipped.join("\n"),
                  scrolls: true },
            ]
        }
        function test_errorListAndCardLayout(data) {
            recovery.success = 0
            recovery.failed = data.failed
            recovery.recoveredSize = data.size
            recovery.recoveryErrors = data.errors
            const page = showPage()
            compare(statistics(page), ["0", String(data.failed), "0 B"])
            const errors = child(page, "errorsScroll")
            const list = child(page, "errorList")
            compare(list.text, data.text)
            if (data.scrolls) {
                compare(errors.height, 132)
                verify(list.implicitHeight > 132)
                verify(errors.contentHeight > errors.height)
            } else {
                compare(errors.height, list.implicitHeight + 8)
            }
        }

        function test_cardWidthAndLongPath_data() {
            return [
                { tag: "narrow", width: 900, card: 852 },
                { tag: "exactly 968", width: 968, card: 920 },
                { tag: "wide", width: 1366, card: 920 },
            ]
        }
        function test_cardWidthAndLongPath(data) {
            root.width = data.width
            recovery.destination = "/media/backup/" + "a-very-long-folder-name-without-spaces-".repeat(8) + "end"
            recovery.recoveryErrors = []
            const page = showPage()
            const card = child(page, "resultCard")
            compare(card.width, data.card)
            compare(card.x, (page.availableWidth - data.card) / 2)
            compare(card.y, 24)
            const destinationCard = child(page, "completeDestinationCard")
            const text = child(page, "completeDestination")
            verify(text.lineCount > 2, "the path wraps")
            verify(destinationCard.height > 91)
            verify(text.x + text.width <= destinationCard.width)
            verify(page.contentHeight >= card.height + 48)
        }

        function test_highContrastDropsTheWhiteFills() {
            const page = showPage()
            uiTest.setHighContrast(true)
            try {
                compare(child(page, "resultCard").color, Theme.paper)
                compare(child(page, "completeDestinationCard").color, Theme.paper)
                verify(String(child(page, "completionStatusIcon").source).startsWith("image://contrast-icons/"))
            } finally {
                uiTest.setHighContrast(false)
            }
        }
    }
}
