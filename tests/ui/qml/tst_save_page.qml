import QtQuick
import QtTest
import Korvel.Recovery
import "recovery_journey.js" as Journey

// The destination page on the real controller: options start from the preferences and reach the copy,
// the destination comes from the folder dialog, refused destinations copy nothing and leave the page
// usable, and a running recovery shows its progress and can be cancelled.
Item {
    id: root
    width: 1366
    height: 768

    Component { id: pageComponent; SavePage { anchors.fill: parent } }

    TestCase {
        id: test
        name: "SavePage"
        when: windowShown

        property string imagePath: ""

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
        // The fat16 image scanned, every file selected, the destination page shown.
        function scannedAndSelected() {
            imagePath = Journey.scan(test, "fat16.img")
            Journey.selectAll()
            verify(recovery.requestRecovery())
            compare(recovery.page, 4)
        }
        function chooseDestination(page, path) {
            uiTest.queueDialogAnswers([path])
            mouseClick(child(page, "saveChooseDestinationButton"))
            compare(recovery.destination, path)
        }

        function init() {
            i18n.selected = "en_US"
            preferences.skipExisting = false
            preferences.preserveDirectories = true
        }
        function cleanup() {
            Journey.reset(test)
            i18n.selected = "en_US"
            root.width = 1366
        }

        function test_optionsStartFromPreferencesAndAreNeverWrittenBack_data() {
            return [
                { tag: "defaults", skip: false, preserve: true },
                { tag: "skip, flat", skip: true, preserve: false },
            ]
        }
        function test_optionsStartFromPreferencesAndAreNeverWrittenBack(data) {
            preferences.skipExisting = data.skip
            preferences.preserveDirectories = data.preserve
            const page = showPage()
            const conflict = child(page, "saveConflict")
            const preserve = child(page, "savePreserve")
            compare(conflict.currentIndex, data.skip ? 1 : 0)
            compare(preserve.checked, data.preserve)
            const line = child(page, "saveSummaryConflict")
            compare(line.text, "Name conflicts\n" + (data.skip ? "Skip duplicate names" : "Rename automatically"))

            // The summary follows the box at once; the stored preferences stay as they were.
            conflict.currentIndex = data.skip ? 0 : 1
            compare(line.text, "Name conflicts\n" + (data.skip ? "Rename automatically" : "Skip duplicate names"))
            mouseClick(preserve)
            compare(preserve.checked, !data.preserve)
            compare(preferences.skipExisting, data.skip)
            compare(preferences.preserveDirectories, data.preserve)

            // A language switch translates the entries and keeps the choice.
            i18n.selected = "de_DE"
            compare(conflict.currentIndex, data.skip ? 0 : 1)
            compare(line.text, "Namenskonflikte\n" + (data.skip ? "Automatisch umbenennen" : "Gleichnamige Dateien überspringen"))
        }

        function test_recoverButtonNeedsDestinationAndSelection_data() {
            return [
                { tag: "nothing", destination: "", selected: 0, enabled: false },
                { tag: "files, no destination", destination: "", selected: 2, enabled: false },
                { tag: "destination, no files", destination: "/tmp", selected: 0, enabled: false },
                { tag: "destination and files", destination: "/tmp", selected: 2, enabled: true },
            ]
        }
        function test_recoverButtonNeedsDestinationAndSelection(data) {
            Journey.ownFiles()
            uiTest.addFiles([{ id: 1, name: "a.jpg", extension: "jpg", bytes: 2048 },
                             { id: 2, name: "b.txt", extension: "txt", bytes: 1024 }])
            for (let id = 1; id <= data.selected; ++id)
                recovery.files.toggle(id)
            recovery.destination = data.destination
            const page = showPage()
            compare(child(page, "saveRecoverButton").enabled, data.enabled)
            compare(child(page, "saveRecoverButton").text, "Recover " + data.selected + " files")
            compare(child(page, "saveSubtitle").text,
                    "Selected: " + data.selected + " files. Please choose a safe destination.")
            compare(child(page, "saveSummaryCount").text, String(data.selected))
            compare(child(page, "saveSummarySize").text, "Estimated size\n" + recovery.files.selectedSize)
            const set = data.destination !== ""
            compare(child(page, "destinationHeading").text, set ? "Destination selected" : "Choose another disk")
            compare(child(page, "destinationDetail").text,
                    set ? data.destination : "Recovered files will be saved in a new task folder")
            compare(child(page, "saveSummaryDestination").text, set ? data.destination : "Choose another disk")
            verify(child(page, "saveChooseDestinationButton").enabled)
            compare(child(page, "saveBackButton").text, "Back")
            verify(!child(page, "saveProgressBar").visible)
            verify(!child(page, "saveProgressText").visible)
        }

        function test_destinationComesFromTheFolderDialog() {
            const page = showPage()
            const first = uiTest.makeFolder("dialog-first")
            chooseDestination(page, first)
            compare(child(page, "destinationHeading").text, "Destination selected")
            compare(child(page, "destinationDetail").text, first)
            const captions = uiTest.dialogCaptions()
            compare(captions[captions.length - 1], "Choose a destination for recovered files")

            // Closing the dialog without a choice keeps the folder.
            uiTest.queueDialogAnswers([""])
            mouseClick(child(page, "saveChooseDestinationButton"))
            compare(recovery.destination, first)
        }

        function test_backReturnsToResults() {
            Journey.ownFiles()
            uiTest.addFiles([{ id: 1, name: "a.jpg", extension: "jpg" }])
            recovery.files.toggle(1)
            verify(recovery.requestRecovery())
            const page = showPage()
            mouseClick(child(page, "saveBackButton"))
            compare(recovery.page, 3)
        }

        // Each refusal is the controller's text, nothing is written, and the page can be used again.
        function test_refusedDestinationRecoversNothing_data() {
            return [
                { tag: "missing folder", where: "missing", error: "Choose a writable destination folder" },
                { tag: "device path", where: "/dev/shm", error: "Choose a writable destination folder" },
                { tag: "the source image itself", where: "image", error: "Choose a writable destination folder" },
                { tag: "read-only mount", where: "read-only", error: "Destination disk is not writable" },
            ]
        }
        function test_refusedDestinationRecoversNothing(data) {
            let where = data.where
            if (where === "read-only") {
                where = uiTest.readOnlyFolder()
                if (where === "") {
                    if (uiTest.lacking() !== "")
                        skip(uiTest.lacking())
                    fail("the read-only folder could not be mounted")
                }
            }
            scannedAndSelected()
            if (where === "missing")
                where = uiTest.makeFolder("removed") + "/not-there"
            else if (where === "image")
                where = imagePath
            const page = showPage()
            chooseDestination(page, where)
            const button = child(page, "saveRecoverButton")
            verify(button.enabled)
            const state = recovery.state
            mouseClick(button)
            compare(recovery.error, data.error)
            compare(i18n.savedText(recovery.error), data.error)
            compare(recovery.state, state)
            compare(recovery.page, 4)
            verify(!child(page, "saveProgressBar").visible)
            verify(button.enabled, "the page can be used again")
            verify(child(page, "saveChooseDestinationButton").enabled)
            if (data.where !== "image")
                compare(uiTest.filesBelow(where), [])
            // The banner's text follows a language switch.
            i18n.selected = "fr_FR"
            verify(i18n.savedText(recovery.error) !== data.error)
        }

        // The copy waits behind a held worker, so the page is seen in the recovering state and the cancel
        // lands before the first file.
        function test_recoveringShowsProgressAndCancels() {
            scannedAndSelected()
            const selected = recovery.files.selectedCount
            const page = showPage()
            const destination = uiTest.makeFolder("cancelled")
            chooseDestination(page, destination)
            uiTest.holdWorker()
            mouseClick(child(page, "saveRecoverButton"))
            compare(recovery.state, "recovering")
            verify(child(page, "saveProgressBar").visible)
            const progress = child(page, "saveProgressText")
            verify(progress.visible)
            compare(progress.text, "Recovering… 0%")
            for (const name of ["saveRecoverButton", "saveChooseDestinationButton", "saveConflict", "savePreserve"])
                verify(!child(page, name).enabled, name + " is disabled while recovering")
            const back = child(page, "saveBackButton")
            verify(back.enabled)
            compare(back.text, "Cancel recovery")

            for (const [value, shown] of [[0.004, "0%"], [0.005, "1%"], [0.145, "15%"], [1, "100%"]]) {
                recovery.progress = value
                compare(progress.text, "Recovering… " + shown)
                compare(child(page, "saveProgressBar").value, value)
            }

            mouseClick(back)
            uiTest.releaseWorker()
            tryCompare(recovery, "state", "recovered", 30000)
            compare(recovery.page, 5)
            compare(recovery.success, 0)
            compare(recovery.failed, selected)
            compare(recovery.recoveryErrors[recovery.recoveryErrors.length - 1],
                    "Task canceled; unfinished temporary files were discarded")
            compare(uiTest.filesBelow(destination), [])
        }

        // The folder option reaches the copy: with it the found folders come back, without it every file
        // lands in the task folder itself.
        function test_recoveryKeepsOrFlattensFolders_data() {
            return [ { tag: "keep folders", preserve: true }, { tag: "flat", preserve: false } ]
        }
        function test_recoveryKeepsOrFlattensFolders(data) {
            preferences.preserveDirectories = !data.preserve
            scannedAndSelected()
            const selected = recovery.files.selectedCount
            const page = showPage()
            const destination = uiTest.makeFolder(data.preserve ? "kept" : "flat")
            chooseDestination(page, destination)
            mouseClick(child(page, "savePreserve"))
            compare(child(page, "savePreserve").checked, data.preserve)
            mouseClick(child(page, "saveRecoverButton"))
            tryCompare(recovery, "state", "recovered", 60000)
            compare(recovery.page, 5)
            compare(recovery.success, selected, recovery.recoveryErrors.join("\n"))
            const files = uiTest.filesBelow(destination)
            compare(files.length, selected)
            // Relative to the destination: "<task folder>/<file>" when flat, deeper with the folders.
            const nested = files.filter(path => path.split("/").length > 2)
            if (data.preserve)
                verify(nested.some(path => path.indexOf("/Documents/") > 0), files.join(", "))
            else
                compare(nested, [])
            compare(preferences.preserveDirectories, !data.preserve)
        }

        function test_layoutFollowsTheBreakpoint_data() {
            return [
                { tag: "899 stacks", width: 899, columns: 1 },
                { tag: "900 side by side", width: 900, columns: 2 },
                { tag: "1366", width: 1366, columns: 2 },
            ]
        }
        function test_layoutFollowsTheBreakpoint(data) {
            root.width = data.width
            const page = showPage()
            const body = child(page, "saveBody")
            tryCompare(body, "columns", data.columns)
            const summary = child(page, "saveSummary")
            const divider = child(summary, "formSideDivider")
            if (data.columns === 2) {
                tryCompare(summary, "width", Theme.formSideWidth)
                verify(divider.visible)
                compare(summary.x, page.availableWidth - Theme.formSideWidth)
            } else {
                tryCompare(summary, "width", page.availableWidth)
                verify(!divider.visible)
                verify(summary.y >= child(page, "saveForm").y + child(page, "saveForm").implicitHeight - 1)
            }
        }

        function test_longValuesStayInside() {
            const path = "/media/backup/" + "very-long-folder-name-without-any-spaces-".repeat(6) + "end"
            recovery.destination = path
            Journey.ownFiles()
            uiTest.addFiles([{ id: 7, name: "a.jpg", extension: "jpg" }])
            recovery.files.toggle(7)
            const page = showPage()
            const detail = child(page, "destinationDetail")
            verify(detail.lineCount > 1, "the path wraps in the card")
            verify(detail.width <= child(page, "destinationCard").width)
            const value = child(page, "saveSummaryDestination")
            verify(value.truncated, "the summary elides the path")
            compare(value.lineCount, 1)
            mouseMove(value, value.width / 2, value.height / 2)
            tryVerify(() => value.showsFullPath)
            compare(value.fullPath, path)
        }

        function test_manyDigitsShrinkInsideTheDisc() {
            const page = showPage()
            const count = child(page, "saveSummaryCount")
            count.text = "2147483647"  // the largest count the model can hold
            verify(count.contentWidth <= count.width + 0.5, count.contentWidth + " fits " + count.width)
            verify(count.fontInfo.pixelSize >= 12 && count.fontInfo.pixelSize < Theme.fontStatistic,
                   "font " + count.fontInfo.pixelSize)
        }
    }
}
