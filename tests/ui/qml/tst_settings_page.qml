import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Korvel.Recovery

// The settings page on the real preferences, controller and language manager: switches write through and
// survive a restart (a second preferences object on the same settings store reads them back), the reset
// and the two clearings ask first, the language applies live, and the grid's columns follow its width.
Item {
    id: root
    width: 1000
    height: 700

    Component { id: pageComponent; SettingsPage { anchors.fill: parent } }

    TestCase {
        name: "SettingsPage"
        when: windowShown

        function init() {
            i18n.selected = "en_US"
            preferences.resetDefaults()
        }
        function cleanup() {
            i18n.selected = "en_US"
            preferences.resetDefaults()
            uiTest.removeFile(uiTest.diagnosticsLogPath())
            root.width = 1000
        }

        function part(page, name) {
            const found = findChild(page, name)
            verify(found, name + " exists")
            return found
        }
        function shown(page) {
            waitForRendering(page)
            return page
        }
        // Scrolls the page until the item is on screen, so a click reaches it as a user's would.
        function reveal(page, item) {
            wait(50)
            const flick = page.contentItem
            const y = item.mapToItem(flick.contentItem, 0, 0).y
            flick.contentY = Math.max(0, Math.min(y - 20, flick.contentHeight - flick.height))
            wait(50)
            return item
        }
        function stored() { return uiTest.reloadedPreferences() }
        function acceptConfirmation(page, accept) {
            const dialog = part(page, "settingsConfirmDialog")
            tryCompare(dialog, "opened", true)
            if (accept)
                dialog.accept()
            else
                dialog.reject()
            tryCompare(dialog, "visible", false)
        }

        function test_switchesWriteThroughAndPersist_data() {
            return [
                { tag: "folder structure", name: "preserveDirectoriesSwitch", key: "preserveDirectories" },
                { tag: "open after save", name: "openAfterSaveSwitch", key: "openAfterSave" },
                { tag: "history", name: "rememberHistorySwitch", key: "rememberHistory" },
                { tag: "diagnostics", name: "diagnosticsSwitch", key: "diagnosticsEnabled" },
            ]
        }
        function test_switchesWriteThroughAndPersist(data) {
            const page = shown(createTemporaryObject(pageComponent, root))
            const box = part(page, data.name)
            const before = preferences[data.key]
            compare(box.checked, before)
            mouseClick(box)
            compare(preferences[data.key], !before)
            compare(stored()[data.key], !before)
            compare(box.checked, !before)
            mouseClick(box)
            compare(preferences[data.key], before)
            compare(stored()[data.key], before)
        }

        function test_conflictChoice() {
            const page = shown(createTemporaryObject(pageComponent, root))
            const combo = part(page, "conflictChoice")
            compare(combo.currentIndex, 0)
            compare(combo.displayText, "Rename automatically")
            combo.activated(1)
            compare(preferences.skipExisting, true)
            compare(stored().skipExisting, true)
            // A change made elsewhere shows at once.
            preferences.skipExisting = false
            compare(combo.currentIndex, 0)
            preferences.skipExisting = true
            compare(combo.currentIndex, 1)
            compare(combo.displayText, "Skip duplicate names")
        }

        function test_restoreDefaultsAsksFirst() {
            const page = shown(createTemporaryObject(pageComponent, root))
            preferences.preserveDirectories = false
            preferences.skipExisting = true
            preferences.openAfterSave = true
            preferences.rememberHistory = false
            preferences.diagnosticsEnabled = true
            i18n.selected = "de_DE"
            compare(page.confirmation, "")

            mouseClick(reveal(page, part(page, "restoreDefaultsButton")))
            compare(page.confirmation, "defaults")
            const dialog = part(page, "settingsConfirmDialog")
            compare(dialog.title, "Standardeinstellungen wiederherstellen?")
            tryCompare(dialog, "opened", true)
            compare(dialog.width, Math.min(460, dialog.parent.width - 48))
            compare(dialog.x, (dialog.parent.width - dialog.width) / 2)
            compare(part(page, "settingsConfirmText").text, i18n.text("恢复保存偏好和隐私开关默认值，不退出账号、不删除记录或恢复文件。"))
            acceptConfirmation(page, false)
            compare(preferences.preserveDirectories, false)

            mouseClick(reveal(page, part(page, "restoreDefaultsButton")))
            acceptConfirmation(page, true)
            compare(part(page, "preserveDirectoriesSwitch").checked, true)
            compare(part(page, "conflictChoice").currentIndex, 0)
            compare(part(page, "openAfterSaveSwitch").checked, false)
            compare(part(page, "rememberHistorySwitch").checked, true)
            compare(part(page, "diagnosticsSwitch").checked, false)
            compare(stored(), { preserveDirectories: true, skipExisting: false, openAfterSave: false,
                                rememberHistory: true, diagnosticsEnabled: false })
            compare(i18n.selected, "de_DE")
            compare(part(page, "settingsStatus").text, "Standardeinstellungen wiederhergestellt. Konto, Scanverlauf und wiederhergestellte Dateien bleiben unverändert.")
            // The status made in German follows a switch.
            i18n.selected = "en_US"
            compare(part(page, "settingsStatus").text,
                    "Defaults restored. Account, scan history and recovered files are unchanged.")
        }

        function test_clearDiagnostics_data() {
            return [
                { tag: "no log", setup: "none", status: "Local diagnostic logs cleared. Scan results and recovered files are unaffected.", size: "0 B" },
                { tag: "a log", setup: "file", status: "Local diagnostic logs cleared. Scan results and recovered files are unaffected.", size: "0 B" },
                { tag: "a link", setup: "link", status: "Cannot clear diagnostic logs", size: null },
            ]
        }
        function test_clearDiagnostics(data) {
            const path = uiTest.diagnosticsLogPath()
            const target = path + ".target"
            if (data.setup === "file")
                verify(uiTest.writeTextFile(path, "2026-01-01T00:00:00Z app.started 1.0.1\n"))
            if (data.setup === "link") {
                verify(uiTest.writeTextFile(target, "kept\n"))
                verify(uiTest.makeSymbolicLink(target, path))
            }
            const page = shown(createTemporaryObject(pageComponent, root))
            const size = part(page, "diagnosticsSizeLine")
            compare(size.text, "Log size: " + preferences.diagnosticsSize)
            if (data.setup === "file")
                verify(size.text !== "Log size: 0 B")
            mouseClick(reveal(page, part(page, "clearDiagnosticsButton")))
            compare(page.confirmation, "diagnostics")
            compare(part(page, "settingsConfirmDialog").title, "Clear diagnostic logs?")
            compare(part(page, "settingsConfirmText").text,
                    "This cannot be undone, but source files, current scan results, and recovered files will not be deleted.")
            acceptConfirmation(page, true)
            compare(part(page, "settingsStatus").text, data.status)
            if (data.size !== null)
                compare(size.text, "Log size: " + data.size)
            if (data.setup === "link") {
                compare(uiTest.readTextFile(target), "kept\n")
                uiTest.removeFile(path)
                uiTest.removeFile(target)
            }
        }

        function test_historyButtonAndCount() {
            const page = shown(createTemporaryObject(pageComponent, root))
            recovery.clearHistory()
            compare(recovery.history.length, 0)
            compare(part(page, "historyCountLine").text,
                    "Currently keeping 0 records. Turning this off stops new summaries; existing history can be cleared manually. Recovered files will not be deleted.")
            verify(!part(page, "clearHistoryButton").enabled)
            // Cancelling never clears; the dialog names the history.
            page.askToConfirm("history")
            compare(part(page, "settingsConfirmDialog").title, "Clear scan history?")
            acceptConfirmation(page, false)
        }

        // Entries as the controller keeps them (the property is writable on the real controller).
        function test_clearHistoryWithEntries() {
            const page = shown(createTemporaryObject(pageComponent, root))
            recovery.history = [
                { date: "2026-01-02 10:00", name: "disk.img", count: 12, status: "扫描完成" },
                { date: "2026-01-01 09:00", name: "sdb", count: 3, status: "扫描完成" },
            ]
            const count = part(page, "historyCountLine")
            verify(count.text.startsWith("Currently keeping 2 records."), count.text)
            const button = part(page, "clearHistoryButton")
            verify(button.enabled)
            mouseClick(button)
            compare(page.confirmation, "history")
            acceptConfirmation(page, false)
            compare(recovery.history.length, 2)
            mouseClick(button)
            acceptConfirmation(page, true)
            compare(recovery.history.length, 0)
            verify(count.text.startsWith("Currently keeping 0 records."), count.text)
            verify(!button.enabled)
        }

        function test_languageAppliesLive() {
            const page = shown(createTemporaryObject(pageComponent, root))
            const selector = part(page, "languageSelector")
            compare(selector.model, i18n.names)
            compare(selector.currentIndex, i18n.codes.indexOf("en_US"))
            compare(selector.Accessible.name, "Interface language")
            const texts = visibleTexts(page)
            verify(texts.length >= 25, "found " + texts.length)
            const before = texts.map(item => item.text)
            selector.activated(i18n.codes.indexOf("ja_JP"))
            compare(i18n.selected, "ja_JP")
            compare(i18n.current, "ja_JP")
            compare(selector.currentIndex, i18n.codes.indexOf("ja_JP"))
            compare(page.title, "設定")
            for (let i = 0; i < texts.length; ++i)
                verify(texts[i].text !== before[i], "\"" + before[i] + "\" stayed in place")
            compare(part(page, "conflictChoice").displayText, "自動的に名前を変更")
            selector.activated(i18n.codes.indexOf("en_US"))
            compare(texts.map(item => item.text), before)
            // Never a Windows fact on this page.
            for (const text of before)
                verify(!/UAC|Windows|EXE/.test(text), text)
        }

        // Every visible text item that shows letters.
        function visibleTexts(item) {
            const found = []
            const walk = node => {
                if (!node || !node.visible)
                    return
                if (typeof node.text === "string" && node.font !== undefined && /[^\d\s:B✓]/.test(node.text)
                        && node.text !== "Korvel Data Recovery")
                    found.push(node)
                for (let i = 0; i < node.children.length; ++i)
                    walk(node.children[i])
            }
            walk(item)
            return found
        }

        function test_gridColumns_data() {
            return [
                { tag: "wide", width: 1366, columns: 2 },
                { tag: "just wide enough", width: 820 + 48 + 20, columns: 2 },
                { tag: "narrow", width: 800, columns: 1 },
            ]
        }
        function test_gridColumns(data) {
            root.width = data.width
            const page = shown(createTemporaryObject(pageComponent, root))
            const grid = part(page, "settingsGrid")
            compare(grid.columns, grid.width < 820 ? 1 : 2)
            compare(grid.columns, data.columns)
            const cards = ["recoverySettingsCard", "historySettingsCard", "privacySettingsCard", "interfaceSettingsCard"]
                .map(name => part(page, name))
            for (const card of cards)
                verify(card.width > 0 && card.x >= 0 && card.x + card.width <= grid.width + 0.5)
            if (data.columns === 2) {
                compare(cards[0].y, cards[1].y)
                compare(cards[2].y, cards[3].y)
                verify(cards[1].x >= cards[0].x + cards[0].width + 16 - 0.5)
                verify(cards[2].y >= Math.max(cards[0].y + cards[0].height, cards[1].y + cards[1].height) + 16 - 0.5)
            } else {
                for (let i = 1; i < cards.length; ++i) {
                    compare(cards[i].x, 0)
                    verify(cards[i].y >= cards[i - 1].y + cards[i - 1].height + 16 - 0.5)
                }
            }
        }

        function test_highContrastCombo() {
            const page = shown(createTemporaryObject(pageComponent, root))
            uiTest.setHighContrast(true)
            compare(part(page, "languageSelector").background.color, appearance.background)
            compare(part(page, "conflictChoice").background.color, appearance.background)
            uiTest.setHighContrast(false)
            compare(part(page, "languageSelector").background.color, Qt.color("white"))
        }

        function test_privacyButtonOpensPolicy() {
            const page = shown(createTemporaryObject(pageComponent, root))
            mouseClick(reveal(page, part(page, "settingsPrivacyButton")))
            const dialog = part(page, "legalDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.currentSection, "privacy")
            compare(dialog.title, "Korvel Data Recovery Privacy Policy")
            dialog.close()
        }
    }
}
