import QtQuick
import QtTest
import Korvel.Recovery

// The file-type page against the real controller: cards and boxes show recovery.categories and every
// click is one call that the controller may refuse; the start button follows the count of categories.
Item {
    id: root
    width: 1366
    height: 1000

    Component { id: pageComponent; TypesPage { } }

    readonly property var keys: ["图片", "视频", "文档", "音频", "压缩包", "其他"]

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
    function one(item, name) { return named(item, name)[0] }
    function choose(list) {
        recovery.allCategories(false)
        for (const key of list)
            recovery.toggleCategory(key)
        return recovery.categories
    }

    TestCase {
        name: "TypesPage"
        when: windowShown

        function makePage(width) {
            const page = createTemporaryObject(pageComponent, root, { width: width || 1366, height: root.height })
            verify(page)
            waitForRendering(page)
            return page
        }
        function init() {
            tryCompare(recovery, "busy", false, 30000)
            uiTest.holdState("idle")
            recovery.allCategories(true)
            recovery.page = 2
        }
        function cleanup() {
            uiTest.holdState("idle")
            tryCompare(recovery, "busy", false, 60000)
            recovery.allCategories(true)
            i18n.selected = "en_US"
            uiTest.answerOpenFile("")
            recovery.chooseImage()      // leaves no source for the next test
            uiTest.setHighContrast(false)
            recovery.page = 0
        }

        // The page shows what the controller holds: card marks, the all-types box, the count on the
        // start button and in the plan, and the button's enabled state.
        function test_shows_data() {
            return [
                { tag: "all six", chosen: ["图片", "视频", "文档", "音频", "压缩包", "其他"], box: Qt.Checked },
                { tag: "none", chosen: [], box: Qt.Unchecked },
                { tag: "one", chosen: ["其他"], box: Qt.PartiallyChecked },
                { tag: "five", chosen: ["图片", "视频", "文档", "音频", "压缩包"], box: Qt.PartiallyChecked },
            ]
        }
        function test_shows(data) {
            root.choose(data.chosen)
            const page = makePage()
            const cards = root.named(page, "fileTypeCard")
            compare(cards.map(card => card.key), root.keys)
            for (const card of cards) {
                const chosen = data.chosen.indexOf(card.key) >= 0
                compare(card.selected, chosen)
                compare(root.one(card, "fileTypeSelection").checked, chosen)
                compare(card.border.color, chosen ? Theme.borderColor("#a5d3cd") : Theme.line)
                compare(root.one(card, "fileTypeTitle").text, i18n.text(card.key))
                compare(root.one(card, "fileTypeSelection").Accessible.name, i18n.text(card.key))
            }
            compare(root.one(page, "allFileTypesSelection").checkState, data.box)
            const start = root.one(page, "startTypeScan")
            compare(start.text, i18n.text("开始扫描 · ") + data.chosen.length + i18n.text(" 类"))
            compare(start.enabled, data.chosen.length > 0)
            compare(root.named(page, "planText")[1].text, i18n.text("已选类型\n") + data.chosen.length + " / 6")
        }

        // The all-types card and its box ask for all six unless all six are chosen, then for none: from
        // a partial choice a click always leads to all six. The box makes one call, not two.
        function test_allTypes_data() {
            const rows = []
            for (const target of ["allFileTypesSelection", "allFileTypesCard"]) {
                rows.push({ tag: target + " from all", target: target, chosen: root.keys, after: [] })
                rows.push({ tag: target + " from none", target: target, chosen: [], after: root.keys })
                rows.push({ tag: target + " from some", target: target, chosen: ["视频", "其他"], after: root.keys })
            }
            return rows
        }
        function test_allTypes(data) {
            root.choose(data.chosen)
            const page = makePage()
            const target = root.one(page, data.target)
            if (data.target === "allFileTypesCard")
                mouseClick(target, target.width / 2, target.height / 2)
            else
                mouseClick(target)
            compare(recovery.categories, data.after)
            compare(root.one(page, "allFileTypesSelection").checkState,
                    data.after.length === 6 ? Qt.Checked : Qt.Unchecked)
        }

        // A click on a card or on its box toggles that category once; a new key goes to the end.
        function test_toggle_data() {
            return [
                { tag: "card removes", part: "card", key: "文档", chosen: root.keys,
                  after: ["图片", "视频", "音频", "压缩包", "其他"] },
                { tag: "box removes", part: "box", key: "图片", chosen: root.keys,
                  after: ["视频", "文档", "音频", "压缩包", "其他"] },
                { tag: "card adds at the end", part: "card", key: "图片", chosen: ["音频"], after: ["音频", "图片"] },
                { tag: "box adds at the end", part: "box", key: "其他", chosen: [], after: ["其他"] },
            ]
        }
        function test_toggle(data) {
            root.choose(data.chosen)
            const page = makePage()
            const card = root.named(page, "fileTypeCard")[root.keys.indexOf(data.key)]
            if (data.part === "card")
                mouseClick(card, card.width / 2, card.height - 12)
            else
                mouseClick(root.one(card, "fileTypeSelection"))
            compare(recovery.categories, data.after)
            const chosen = data.after.indexOf(data.key) >= 0
            compare(card.selected, chosen)
            compare(root.one(card, "fileTypeSelection").checked, chosen)
        }

        // While the controller is busy clicks change nothing, and nothing is shown disabled.
        function test_busy() {
            root.choose(["视频"])
            const page = makePage()
            uiTest.holdState("enumerating")
            const card = root.named(page, "fileTypeCard")[0]
            verify(card.enabled)
            mouseClick(card, card.width / 2, card.height - 12)
            mouseClick(root.one(card, "fileTypeSelection"))
            mouseClick(root.one(page, "allFileTypesSelection"))
            compare(recovery.categories, ["视频"])
            verify(!root.one(card, "fileTypeSelection").checked)
            compare(root.one(page, "allFileTypesSelection").checkState, Qt.PartiallyChecked)
            uiTest.holdState("idle")
        }

        // The category grid has two columns while the form's content is narrower than 570, else three;
        // the side column stands beside the form from the breakpoint and below it otherwise.
        function test_layout_data() {
            return [
                { tag: "1366", width: 1366, side: true, columns: 3 },
                { tag: "900", width: 900, side: true, columns: 3 },
                { tag: "899", width: 899, side: false, columns: 3 },
                { tag: "618", width: 618, side: false, columns: 3 },
                { tag: "617", width: 617, side: false, columns: 2 },
                { tag: "400", width: 400, side: false, columns: 2 },
            ]
        }
        function test_layout(data) {
            const page = makePage(data.width)
            compare(root.one(page, "fileTypeGrid").columns, data.columns)
            const side = root.one(page, "formSidePanel")
            compare(side.sideBySide, data.side)
            compare(root.one(side, "formSideDivider").visible, data.side)
            compare(side.width, data.side ? Theme.formSideWidth : page.availableWidth)
            const form = root.one(page, "formColumn")
            if (!data.side)
                verify(side.mapToItem(form, 0, 0).y >= form.height)
            for (const card of root.named(page, "fileTypeCard")) {
                verify(card.height >= 148)
                const examples = root.one(card, "fileTypeExamples")
                verify(examples.mapToItem(card, 0, 0).y + examples.height <= card.height)
            }
        }

        // Back goes to the source page; start without a source changes nothing.
        function test_backAndStartWithoutSource() {
            const page = makePage()
            recovery.chooseImage()          // no dialog answer: no source
            compare(recovery.source, "")
            const start = root.one(page, "startTypeScan")
            verify(start.enabled)
            mouseClick(start)
            compare(recovery.page, 2)
            compare(recovery.state, "idle")
            mouseClick(root.one(page, "typesBackButton"))
            compare(recovery.page, 1)
        }

        // With a source chosen the start button starts the scan with the chosen categories, and the
        // controller shows the results page.
        function test_startScan() {
            const path = uiTest.writeScratchFile("types.img", 1 << 20)
            uiTest.answerOpenFile(path)
            recovery.chooseImage()
            uiTest.answerOpenFile("")
            compare(recovery.source, path)
            root.choose(["图片", "文档"])
            const page = makePage()
            mouseClick(root.one(page, "startTypeScan"))
            compare(recovery.page, 3)
            verify(recovery.busy)
            tryCompare(recovery, "busy", false, 60000)
            verify(["complete", "stopped", "error"].indexOf(recovery.state) >= 0, recovery.state)
            compare(recovery.files.categoryScope, ["图片", "文档"])
            recovery.newTask()
        }

        // The scenario and the texts follow a language switch; the first five example lines stay.
        function test_languageSwitch() {
            recovery.selectScenario(2)
            tryCompare(recovery, "busy", false, 30000)
            const page = makePage()
            const titles = root.named(page, "fileTypeTitle").map(item => item.text)
            const examples = root.named(page, "fileTypeExamples").map(item => item.text)
            const scene = root.named(page, "planText")[0].text
            compare(scene, i18n.text("当前场景\n") + i18n.text("清空回收站"))
            i18n.selected = "ja_JP"
            const titlesAfter = root.named(page, "fileTypeTitle").map(item => item.text)
            const examplesAfter = root.named(page, "fileTypeExamples").map(item => item.text)
            for (let i = 0; i < 6; ++i)
                verify(titlesAfter[i] !== titles[i], titles[i])
            compare(examplesAfter.slice(0, 5), examples.slice(0, 5))
            verify(examplesAfter[5] !== examples[5])
            compare(root.named(page, "planText")[0].text, i18n.text("当前场景\n") + i18n.text("清空回收站"))
            verify(root.named(page, "planText")[0].text !== scene)
        }
    }
}
