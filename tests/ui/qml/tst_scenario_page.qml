import QtQuick
import QtTest
import Korvel.Recovery

// The scenario page against the real controller: every choice is one selectScenario call that moves the
// task on, the grid and the side column follow the available width, and the texts follow the language.
Item {
    id: root
    width: 1366
    height: 1100

    Component { id: pageComponent; ScenarioPage { } }

    function named(item, name) {
        const found = []
        const walk = node => {
            if (!node)
                return
            if (node.objectName === name)
                found.push(node)
            for (let i = 0; i < node.children.length; ++i)
                walk(node.children[i])
        }
        walk(item)
        return found
    }
    function visibleTexts(item) {
        const found = []
        const walk = node => {
            if (!node || !node.visible)
                return
            if (typeof node.text === "string" && node.font !== undefined && node.text.length > 0
                    && node.objectName !== "buttonBackground")
                found.push(node)
            for (let i = 0; i < node.children.length; ++i)
                walk(node.children[i])
        }
        walk(item)
        return found
    }

    TestCase {
        name: "ScenarioPage"
        when: windowShown

        function makePage(width) {
            const page = createTemporaryObject(pageComponent, root, { width: width, height: root.height })
            verify(page)
            waitForRendering(page)
            return page
        }
        function init() {
            tryCompare(recovery, "busy", false, 30000)
            recovery.page = 0
        }
        function cleanup() {
            tryCompare(recovery, "busy", false, 30000)
            i18n.selected = "en_US"
            uiTest.setHighContrast(false)
            recovery.page = 0
        }

        // The banner and each card pass their own index; the controller records the scenario (in the
        // language of the moment) and shows the source page, or the history for the last card.
        function test_choice_data() {
            return [
                { tag: "banner", card: -1, scenario: "智能诊断", page: 1 },
                { tag: "deleted files", card: 0, scenario: "误删除文件", page: 1 },
                { tag: "emptied bin", card: 1, scenario: "清空回收站", page: 1 },
                { tag: "formatted", card: 2, scenario: "磁盘被格式化", page: 1 },
                { tag: "lost partition", card: 3, scenario: "分区丢失", page: 1 },
                { tag: "inaccessible", card: 4, scenario: "设备无法访问", page: 1 },
                { tag: "previous scan", card: 5, scenario: "", page: 6 },
            ]
        }
        function test_choice(data) {
            // Start from a scenario other than the expected one, so that a change is seen.
            recovery.selectScenario(data.scenario === "分区丢失" ? 1 : 4)
            tryCompare(recovery, "busy", false, 30000)
            recovery.page = 0
            const before = recovery.scenario
            const page = makePage(1366)
            const cards = root.named(page, "scenarioCard")
            compare(cards.length, 6)
            if (data.card < 0)
                mouseClick(root.named(page, "smartDiagnosisButton")[0])
            else
                mouseClick(cards[data.card])
            compare(recovery.page, data.page)
            compare(recovery.scenario, data.scenario.length > 0 ? i18n.text(data.scenario) : before)
        }

        // Cards are buttons for accessibility, named by their titles, in the order of the table.
        function test_cardsInOrder() {
            const page = makePage(1366)
            const cards = root.named(page, "scenarioCard")
            compare(cards.map(card => card.Accessible.name),
                    ["误删除文件", "清空回收站", "磁盘被格式化", "分区丢失", "设备无法访问", "继续上次扫描"].map(key => i18n.text(key)))
            for (const card of cards)
                compare(card.Accessible.role, Accessible.Button)
        }

        // Side by side from 900, stacked below; the grid's columns follow the form's content width
        // (3 from 570, 2 from 460, else 1; stacked, that is the width less 48), the boundaries going to
        // the wider layout.
        function test_layout_data() {
            return [
                { tag: "1366", width: 1366, side: true, columns: 3 },
                { tag: "900", width: 900, side: true, columns: 3 },
                { tag: "899", width: 899, side: false, columns: 3 },
                { tag: "618", width: 618, side: false, columns: 3 },
                { tag: "617", width: 617, side: false, columns: 2 },
                { tag: "508", width: 508, side: false, columns: 2 },
                { tag: "507", width: 507, side: false, columns: 1 },
                { tag: "narrow", width: 360, side: false, columns: 1 },
            ]
        }
        function test_layout(data) {
            const page = makePage(data.width)
            const side = root.named(page, "formSidePanel")[0]
            const form = root.named(page, "formColumn")[0]
            const grid = root.named(page, "scenarioGrid")[0]
            const available = page.availableWidth
            compare(side.sideBySide, data.side)
            compare(root.named(side, "formSideDivider")[0].visible, data.side)
            if (data.side) {
                compare(side.width, Theme.formSideWidth)
                compare(side.mapToItem(page, 0, 0).x, available - Theme.formSideWidth)
                compare(form.width, Math.min(840, available - Theme.formSideWidth - 48))
            } else {
                compare(side.width, available)
                compare(side.mapToItem(page.contentItem, 0, 0).x, 0)
                verify(side.mapToItem(form, 0, 0).y >= form.height)
                compare(form.width, Math.max(0, Math.min(840, available - 48)))
            }
            compare(grid.columns, data.columns)
            // Every card lies inside the form column and no two overlap.
            const cards = root.named(page, "scenarioCard")
            for (let i = 0; i < cards.length; ++i) {
                const at = cards[i].mapToItem(form, 0, 0)
                verify(at.x >= -0.5 && at.x + cards[i].width <= form.width + 0.5, "card " + i + " inside the form")
                verify(cards[i].height >= 128)
                for (let j = i + 1; j < cards.length; ++j) {
                    const other = cards[j].mapToItem(form, 0, 0)
                    const apart = other.x >= at.x + cards[i].width || at.x >= other.x + cards[j].width
                                  || other.y >= at.y + cards[i].height || at.y >= other.y + cards[j].height
                    verify(apart, "cards " + i + " and " + j + " overlap")
                }
            }
        }

        // The form's content never grows past 840 and is centred in a wider column.
        function test_contentCentred() {
            const page = makePage(1366)
            const form = root.named(page, "formColumn")[0]
            compare(form.width, 840)
            const column = form.parent
            compare(form.x, Math.round((column.width - 840) / 2))
        }

        // Hovering marks a card; leaving it restores the plain border and fill at once.
        function test_hover() {
            const page = makePage(1366)
            const card = root.named(page, "scenarioCard")[2]
            compare(card.border.color, Theme.line)
            mouseMove(card, card.width / 2, card.height / 2)
            tryCompare(card, "color", Theme.soft)
            compare(card.border.color, Theme.teal)
            mouseMove(page, 2, 2)
            tryCompare(card, "color", Theme.surfaceColor("white"))
            compare(card.border.color, Theme.line)
        }

        // While the controller is busy a choice changes nothing.
        function test_busyIgnoresChoice() {
            const page = makePage(1366)
            const before = recovery.scenario
            uiTest.holdState("enumerating")
            verify(recovery.busy)
            mouseClick(root.named(page, "scenarioCard")[1])
            mouseClick(root.named(page, "smartDiagnosisButton")[0])
            compare(recovery.page, 0)
            compare(recovery.scenario, before)
            uiTest.holdState("idle")
        }

        // German texts are long: they wrap, and the cards, banner and safety card grow instead of
        // cutting them.
        function test_longTextsWrap() {
            i18n.selected = "de_DE"
            const page = makePage(1000)
            waitForRendering(page)
            for (const text of root.visibleTexts(page)) {
                if (text.wrapMode === Text.NoWrap || text.width <= 0)
                    continue
                verify(text.implicitHeight <= text.height + 1 || text.parent.height >= text.implicitHeight,
                       "\"" + text.text + "\" is cut")
            }
            const banner = root.named(page, "diagnosisBanner")[0]
            verify(banner.height >= 116)
            const safety = root.named(page, "scanSafetyCard")[0]
            const content = root.named(page, "scanSafetyContent")[0]
            verify(safety.height >= content.implicitHeight + 24 - 0.5)
        }

        // A language switch re-translates every text of the open page.
        function test_languageSwitch() {
            const page = makePage(1366)
            const items = root.visibleTexts(page)
            verify(items.length >= 20, "found " + items.length + " texts")
            const before = items.map(item => item.text)
            i18n.selected = "zh_CN"
            // The cards are made afresh with the new texts, so the texts are collected again.
            const after = root.visibleTexts(page).map(item => item.text)
            compare(after.length, before.length)
            for (const text of before)
                verify(after.indexOf(text) < 0, "\"" + text + "\" stayed in place")
            compare(root.named(page, "systemLine")[0].text, "本机系统\nLinux")
        }

        // In high contrast the literal colours give way to the contrast palette.
        function test_highContrast() {
            uiTest.setHighContrast(true)
            const page = makePage(1366)
            compare(root.named(page, "diagnosisBanner")[0].color, Theme.paper)
            compare(root.named(page, "scanSafetyCard")[0].color, Theme.paper)
            compare(root.named(page, "scanSafetyCard")[0].border.color, Theme.line)
            compare(root.named(page, "scenarioCard")[0].color, Theme.paper)
        }
    }
}
