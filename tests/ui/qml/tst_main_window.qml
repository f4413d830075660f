import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Korvel.Recovery

// The main window on the real controller: its frame follows the workflow, and its closing rules and
// dialogs hold in every state the controller can be in. Scans run on a sparse image file and are
// paused at once, so a busy controller stays busy for as long as a test needs it.
Item {
    id: root
    width: 200
    height: 100

    readonly property string home: uiTest.environment("XDG_DATA_HOME")
    property var win: null

    Component { id: mainComponent; Main { } }

    TestCase {
        id: test
        name: "MainWindow"
        when: windowShown

        function init() {
            i18n.selected = "en_US"
            win = mainComponent.createObject(root)
            win.width = 1366
            win.height = 768
            win.visible = true
            waitForRendering(win.contentItem)
        }

        function cleanup() {
            for (const name of ["resultsExitDialog", "closeDialog", "scanStateDialog", "scanStateRiskDialog"]) {
                const dialog = part(name)
                if (dialog && dialog.visible)
                    dialog.close()
            }
            win.exitRequested = false
            if (recovery.busy)
                recovery.stop()
            tryCompare(recovery, "busy", false, 30000)
            recovery.newTask()
            recovery.dismissError()
            uiTest.clearFiles()
            win.destroy()
            win = null
            wait(0)
            uiTest.setHighContrast(false)
            i18n.selected = "en_US"
        }

        function cleanupTestCase() {
            recovery.clearHistory()
            recovery.page = 0
        }

        function part(name) { return findChild(win, name) }
        function shown(name) { const p = part(name); return p !== null && p.visible }

        // --- controller states, reached through the controller's own calls ---------------------------

        function pausedScan() {
            verify(uiTest.useImage(root.home + "/source.img", 256 * 1024 * 1024))
            recovery.startScan()
            recovery.togglePause()
            compare(recovery.state, "paused")
            compare(recovery.page, 3)
        }
        function stoppedScan(files) {
            pausedScan()
            recovery.stop()
            tryCompare(recovery, "state", "stopped", 30000)
            uiTest.addFiles([{ id: 1, name: "a.jpg", extension: "jpg", bytes: 2048 },
                             { id: 2, name: "b.txt", extension: "txt", bytes: 10 }])
            if (files)
                recovery.files.toggle(1)
            compare(recovery.page, 3)
        }
        function savingScanState(path) {
            stoppedScan(false)
            verify(uiTest.saveScanState(path || root.home + "/state.korscan"))
            verify(recovery.scanStateBusy)
        }
        function recovering() {
            stoppedScan(true)
            verify(recovery.requestRecovery())
            compare(recovery.page, 4)
            uiTest.useDestination(root.home)
            recovery.recover(true, false)
            compare(recovery.state, "recovering")
        }
        function enumerating() {
            recovery.selectScenario(0)
            compare(recovery.state, "enumerating")
            compare(recovery.page, 1)
        }

        function arrange(setup) {
            switch (setup) {
            case "idle": break
            case "scan": pausedScan(); break
            case "stopped": stoppedScan(false); break
            case "saving": savingScanState(); break
            case "recovering": recovering(); break
            case "enumerating": enumerating(); break
            default: fail("unknown setup " + setup)
            }
        }

        // What one close request leads to: the window closes, or it stays and shows exactly one of the
        // exit dialog, the waiting dialog or the task notice.
        function closeOutcome() {
            win.close()
            if (!win.visible)
                return "close"
            const open = ["resultsExitDialog", "exitWaitingDialog", "closeDialog"].filter(shown)
            compare(open.length, 1, "one dialog answers the close request: " + open)
            return { resultsExitDialog: "exit dialog", exitWaitingDialog: "waiting dialog",
                     closeDialog: "task notice" }[open[0]]
        }

        // --- the closing rules -----------------------------------------------------------------------

        function test_closing_rules_data() {
            return [
                { tag: "scenario page, idle", setup: "idle", page: 0, busy: false, scanning: false,
                  scanStateBusy: false, exitRequested: false, outcome: "close" },
                { tag: "settings page, idle", setup: "idle", page: 8, busy: false, scanning: false,
                  scanStateBusy: false, exitRequested: false, outcome: "close" },
                { tag: "results page, scan stopped", setup: "stopped", page: 3, busy: false, scanning: false,
                  scanStateBusy: false, exitRequested: false, outcome: "exit dialog" },
                { tag: "results page, scanning", setup: "scan", page: 3, busy: true, scanning: true,
                  scanStateBusy: false, exitRequested: false, outcome: "exit dialog" },
                { tag: "results page, saving scan state", setup: "saving", page: 3, busy: true, scanning: false,
                  scanStateBusy: true, exitRequested: false, outcome: "exit dialog" },
                { tag: "results page, exit under way", setup: "scan", page: 3, busy: true, scanning: true,
                  scanStateBusy: false, exitRequested: true, outcome: "waiting dialog" },
                { tag: "results page, exit under way, saving", setup: "saving", page: 3, busy: true,
                  scanning: false, scanStateBusy: true, exitRequested: true, outcome: "waiting dialog" },
                { tag: "account page, scanning", setup: "scan", page: 11, busy: true, scanning: true,
                  scanStateBusy: false, exitRequested: false, outcome: "task notice" },
                { tag: "source page, listing sources", setup: "enumerating", page: 1, busy: true, scanning: false,
                  scanStateBusy: false, exitRequested: false, outcome: "task notice" },
                { tag: "destination page, recovering", setup: "recovering", page: 4, busy: true, scanning: false,
                  scanStateBusy: false, exitRequested: false, outcome: "task notice" },
            ]
        }
        function test_closing_rules(data) {
            arrange(data.setup)
            recovery.page = data.page
            win.exitRequested = data.exitRequested
            compare(recovery.page, data.page)
            compare(recovery.busy, data.busy)
            compare(recovery.scanning, data.scanning)
            compare(recovery.scanStateBusy, data.scanStateBusy)
            compare(closeOutcome(), data.outcome)
            if (data.outcome !== "close")
                compare(closeOutcome(), data.outcome, "a second request changes nothing")
        }

        function test_exit_text_follows_the_work() {
            const base = "Unsaved scan state and your current selection will be lost on exit."
            pausedScan()
            compare(closeOutcome(), "exit dialog")
            const message = part("resultsExitMessage")
            verify(message.text.startsWith(base))
            verify(message.text.indexOf("\n\nThe scan is still running.") > 0)
            recovery.stop()
            tryCompare(recovery, "state", "stopped", 30000)
            verify(message.text.startsWith(base))
            compare(message.text.indexOf("\n\n"), -1, "the paragraph goes when the scan ends")
            verify(shown("resultsExitDialog"))
            part("resultsExitDialog").reject()
            verify(win.visible)
            compare(win.exitRequested, false)

            savingScanState()
            compare(closeOutcome(), "exit dialog")
            verify(message.text.indexOf("\n\nA scan-state operation is in progress.") > 0)
        }

        function test_exit_after_a_finished_scan_closes_on_the_next_turn() {
            stoppedScan(true)
            compare(closeOutcome(), "exit dialog")
            part("resultsExitDialog").accept()
            verify(win.exitRequested)
            verify(win.visible, "not before the next turn of the event loop")
            verify(!shown("exitWaitingDialog"))
            tryCompare(win, "visible", false)
            compare(win.closeApproved, true)
        }

        function test_exit_during_a_scan_stops_it_and_waits() {
            pausedScan()
            compare(closeOutcome(), "exit dialog")
            part("resultsExitDialog").accept()
            compare(recovery.state, "stopping")
            verify(shown("exitWaitingDialog"))
            compare(closeOutcome(), "waiting dialog")
            tryCompare(win, "visible", false, 30000)
            compare(recovery.state, "stopped")
        }

        function test_cancel_or_escape_leaves_the_scan_running() {
            pausedScan()
            compare(closeOutcome(), "exit dialog")
            keyClick(Qt.Key_Escape)
            verify(!shown("resultsExitDialog"))
            compare(closeOutcome(), "exit dialog")
            const dialog = part("resultsExitDialog")
            mouseClick(win.contentItem, 5, 5)
            verify(dialog.visible, "a press outside does not close it")
            dialog.reject()
            compare(recovery.state, "paused")
            compare(win.exitRequested, false)
            verify(win.visible)
        }

        // The exit waits for a running save; a successful one closes the window without a result
        // dialog, a failed one calls the exit off and is shown.
        function test_exit_during_a_save_data() {
            return [
                { tag: "save succeeds", path: "/state.korscan", closes: true },
                { tag: "save fails", path: "/no such folder/state.korscan", closes: false },
            ]
        }
        function test_exit_during_a_save(data) {
            savingScanState(root.home + data.path)
            compare(closeOutcome(), "exit dialog")
            part("resultsExitDialog").accept()
            verify(shown("exitWaitingDialog"))
            tryCompare(recovery, "busy", false, 30000)
            if (data.closes) {
                tryCompare(win, "visible", false)
                verify(!shown("scanStateDialog"))
            } else {
                wait(50)
                verify(win.visible)
                compare(win.exitRequested, false)
                compare(win.closeApproved, false)
                verify(!shown("exitWaitingDialog"))
                verify(shown("scanStateDialog"))
                compare(part("scanStateDialog").title, "Scan-state operation incomplete")
                compare(closeOutcome(), "exit dialog", "the user may close again")
            }
        }

        // The risk question holds the save, and with it the controller, until it is answered: an exit
        // confirmed meanwhile must leave the question answerable, and closing must follow the answer.
        function test_exit_while_the_risk_question_is_open_data() {
            return [ { tag: "accepted", button: "scanStateRiskAcceptButton", questionFirst: true },
                     { tag: "declined", button: "scanStateRiskCancelButton", questionFirst: true },
                     { tag: "asked after the exit was confirmed", button: "scanStateRiskAcceptButton",
                       questionFirst: false } ]
        }
        function test_exit_while_the_risk_question_is_open(data) {
            const question = "是否了解此风险并仍保存到这里？此确认仅对本次保存有效。"
            savingScanState()
            if (data.questionFirst) {
                recovery.scanStateConfirmationRequired(question)
                verify(shown("scanStateRiskDialog"))
            }
            compare(closeOutcome(), "exit dialog")
            part("resultsExitDialog").accept()
            verify(win.exitRequested)
            verify(recovery.busy)
            if (!data.questionFirst) {
                verify(shown("exitWaitingDialog"))
                recovery.scanStateConfirmationRequired(question)
            }
            verify(!shown("exitWaitingDialog"), "the waiting dialog does not cover the question")
            verify(shown("scanStateRiskDialog"))
            const button = part(data.button)
            verify(button.visible && button.enabled)
            mouseClick(button)
            verify(!shown("scanStateRiskDialog"), "the click reached the question")
            tryCompare(win, "visible", false, 30000)
        }

        function test_risk_question_answers_the_controller() {
            recovery.scanStateConfirmationRequired("扫描状态不能覆盖原始磁盘镜像。")
            const dialog = part("scanStateRiskDialog")
            verify(dialog.visible)
            compare(dialog.title, "Confirm scan-state save location")
            keyClick(Qt.Key_Escape)
            verify(dialog.visible, "only its buttons close it")
            mouseClick(win.contentItem, 5, 5)
            verify(dialog.visible)
            i18n.selected = "de_DE"
            compare(part("scanStateRiskCancelButton").text, "Abbrechen, anderen Ort wählen")
            verify(dialogText(dialog).indexOf("Scanstatus") >= 0, dialogText(dialog))
            mouseClick(part("scanStateRiskCancelButton"))
            verify(!dialog.visible)
            compare(recovery.busy, false)
        }

        function dialogText(dialog) {
            for (let i = 0; i < dialog.contentChildren.length; ++i) {
                const child = dialog.contentChildren[i]
                if (child.sourceMessage !== undefined)
                    return child.text
            }
            return ""
        }

        function test_scan_state_results_replace_each_other() {
            recovery.scanStateCompleted(true, "扫描状态不能覆盖原始磁盘镜像。")
            const dialog = part("scanStateDialog")
            verify(dialog.visible)
            compare(dialog.title, "Scan state")
            const first = dialogText(dialog)
            verify(first.length > 0)
            recovery.scanStateCompleted(false, "未获得扫描状态文件的读取权限。")
            verify(dialog.visible)
            compare(dialog.title, "Scan-state operation incomplete")
            compare(dialogText(dialog), "Read access to the scan state file was not granted.")
            i18n.selected = "zh_CN"
            compare(dialogText(dialog), "未获得扫描状态文件的读取权限。")
            keyClick(Qt.Key_Escape)
            verify(!dialog.visible)
        }

        function test_task_notice_stops_only_when_confirmed_data() {
            return [ { tag: "cancelled", confirm: false }, { tag: "confirmed", confirm: true } ]
        }
        function test_task_notice_stops_only_when_confirmed(data) {
            recovering()
            compare(closeOutcome(), "task notice")
            if (data.confirm)
                part("closeDialog").accept()
            else
                part("closeDialog").reject()
            verify(win.visible)
            tryCompare(recovery, "state", "recovered", 30000)
            compare(recovery.page, 5)
            if (!data.confirm)
                compare(recovery.recoveryErrors.indexOf("Task canceled; unfinished temporary files were discarded"), -1)
            verify(win.visible)
            compare(closeOutcome(), "close", "an idle page closes at once")
        }

        function test_loading_dialog_follows_the_load() {
            stoppedScan(false)
            verify(uiTest.saveScanState(root.home + "/load.korscan"))
            tryCompare(recovery, "busy", false, 30000)
            verify(shown("scanStateDialog"))
            part("scanStateDialog").close()
            recovery.newTask()
            recovery.page = 6
            verify(!shown("scanStateLoadingDialog"))
            verify(uiTest.loadScanState(root.home + "/load.korscan"))
            verify(recovery.scanStateLoading)
            verify(shown("scanStateLoadingDialog"))
            verify(part("scanStateLoadingSpinner").running)
            tryCompare(recovery, "scanStateLoading", false, 30000)
            verify(!shown("scanStateLoadingDialog"))
            compare(recovery.page, 3)
        }

        // --- the frame -------------------------------------------------------------------------------

        function test_navigation_width_data() {
            return [ { tag: "1199", width: 1199, column: 176 }, { tag: "1200", width: 1200, column: 230 } ]
        }
        function test_navigation_width(data) {
            win.width = data.width
            tryCompare(win.contentItem, "width", data.width)
            compare(part("sidebar").width, data.column)
            compare(part("contentArea").x, data.column)
        }

        function test_form_side_strip_data() {
            return [
                { tag: "1076 wide, scenario page", width: 1076, page: 0, strip: true },
                { tag: "1075 wide, scenario page", width: 1075, page: 0, strip: false },
                { tag: "1366 wide, destination page", width: 1366, page: 4, strip: true },
                { tag: "1366 wide, completion page", width: 1366, page: 5, strip: false },
                { tag: "1366 wide, settings page", width: 1366, page: 8, strip: false },
            ]
        }
        function test_form_side_strip(data) {
            win.width = data.width
            tryCompare(win.contentItem, "width", data.width)
            recovery.page = data.page
            compare(recovery.page, data.page)
            const content = part("contentArea")
            const steps = part("stepBar")
            compare(part("formSidebarHeader").visible, data.strip)
            compare(steps.visible, data.page < 6)
            compare(steps.width, content.width - (data.strip ? Theme.formSideWidth : 0))
            compare(steps.maximumContentWidth, data.page < 4 ? Theme.wideFormContentWidth : Theme.formContentWidth)
            const loader = part("pageLoader")
            compare(loader.y, data.page < 6 ? steps.height : 0)
            compare(loader.y + loader.height, content.height)
        }

        // Every page loads its own document: a document that fails to load (an unknown type in it, say)
        // leaves the loader in error with no item.
        function test_page_loader_loads_each_page_data() {
            return [[0, "ScenarioPage"], [1, "DiskPage"], [2, "TypesPage"], [3, "ResultsPage"], [4, "SavePage"],
                    [5, "CompletePage"], [6, "AuxiliaryPage"], [7, "HelpPage"], [8, "SettingsPage"],
                    [10, "AboutPage"], [11, "AccountPage"]].map(p => ({ tag: p[1], page: p[0], document: p[1] }))
        }
        function test_page_loader_loads_each_page(data) {
            recovery.page = data.page
            compare(recovery.page, data.page)
            const loader = part("pageLoader")
            compare(String(loader.source), "qrc:/qt/qml/Korvel/Recovery/qml/" + data.document + ".qml")
            compare(loader.status, Loader.Ready, data.document + " loads")
            verify(loader.item !== null, data.document + " has an item")
            verify(String(loader.item).startsWith(data.document), String(loader.item))
        }

        function navigationState() {
            const labels = ["recoveryNavigation", "serviceNavigation6"].map(n => part(n).enabled)
            const buttons = []
            const column = part("sidebar")
            for (const text of ["Help & Feedback", "Settings", "About"])
                buttons.push(findButton(column, text).enabled)
            return labels.concat(buttons).concat([part("accountButton").enabled])
        }
        function findButton(item, text) {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.text === text && child.clicked !== undefined)
                    return child
                const found = findButton(child, text)
                if (found)
                    return found
            }
            return null
        }

        function test_navigation_follows_the_controller() {
            compare(navigationState(), [true, true, true, true, true, true])
            mouseClick(part("serviceNavigation6"))
            compare(recovery.page, 6)
            mouseClick(findButton(part("sidebar"), "Settings"))
            compare(recovery.page, 8)
            mouseClick(part("accountButton"))
            compare(recovery.page, 11)
            verify(part("accountButton").primary)
            mouseClick(part("recoveryNavigation"))
            compare(recovery.page, 0, "back to the workflow page shown last")

            pausedScan()
            compare(navigationState(), [true, false, false, false, false, true])
            mouseClick(findButton(part("sidebar"), "About"))
            compare(recovery.page, 3, "a disabled entry ignores clicks")
            const recover = part("recoverButton")
            compare(recover.text, "Recover after scan")
            verify(!recover.enabled)
            recovery.stop()
            tryCompare(recovery, "state", "stopped", 30000)

            recovery.newTask()
            enumerating()
            compare(navigationState(), [false, false, false, false, false, false])
        }

        function test_footer_on_the_results_page() {
            verify(!part("selectionSummary").visible)
            verify(!part("recoverButton").visible)
            stoppedScan(false)
            const summary = part("selectionSummary")
            const recover = part("recoverButton")
            verify(summary.visible && recover.visible)
            compare(summary.text, "Selected: 0 files   Estimated size: " + recovery.files.selectedSize)
            verify(!recover.enabled)
            compare(recover.text, "Recover selected files")
            recovery.files.toggle(1)
            compare(summary.text, "Selected: 1 files   Estimated size: " + recovery.files.selectedSize)
            verify(recover.enabled)
            mouseClick(recover)
            compare(recovery.page, 4)
        }

        function test_error_banner() {
            const banner = part("errorBanner")
            verify(!banner.visible)
            stoppedScan(true)
            uiTest.useDestination("/proc/korvel-no-folder")
            recovery.recover(true, false)
            verify(recovery.error !== "")
            verify(banner.visible)
            compare(part("errorText").text, i18n.savedText(recovery.error))
            i18n.selected = "zh_CN"
            compare(part("errorText").text, "请选择可写的保存目录")
            verify(banner.height >= part("errorText").height + 28)
            mouseClick(part("closeError"))
            compare(recovery.error, "")
            verify(!banner.visible)
        }

        function test_minimum_size_follows_the_desktop() {
            compare(win.minimumWidth, Math.min(960, Math.max(480, Screen.desktopAvailableWidth - 24)))
            compare(win.minimumHeight, Math.min(600, Math.max(360, Screen.desktopAvailableHeight - 64)))
        }
    }
}
