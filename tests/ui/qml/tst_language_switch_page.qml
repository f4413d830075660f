import QtQuick
import QtTest
import Korvel.Recovery

// A language switch re-translates every text on screen at once, with nothing reloaded.
Item {
    id: root
    width: 1000
    height: 700

    Column {
        id: page
        width: root.width
        StepBar { width: parent.width }
        ActionButton { text: i18n.text("扫描结果") }
        SelectionBox { text: i18n.text("文件类型") }
        ServiceText { width: 400; text: i18n.savedText("扫描完成") }
    }

    // Texts of every visible text item below `item` that show letters (numbers and marks excepted).
    function visibleTexts(item) {
        const found = []
        const walk = node => {
            if (!node || !node.visible)
                return
            if (node.text !== undefined && typeof node.text === "string" && node.font !== undefined
                    && /[^\d\s✓−]/.test(node.text))
                found.push(node)
            for (let i = 0; i < node.children.length; ++i)
                walk(node.children[i])
        }
        walk(item)
        return found
    }

    TestCase {
        name: "LanguageSwitchOnScreen"
        when: windowShown

        function cleanup() { i18n.selected = "en_US" }

        function test_everyTextChanges_data() {
            return [
                { tag: "to Japanese", from: "en_US", to: "ja_JP" },
                { tag: "to Simplified Chinese", from: "de_DE", to: "zh_CN" },
            ]
        }
        function test_everyTextChanges(data) {
            i18n.selected = data.from
            const items = root.visibleTexts(page)
            verify(items.length >= 8, "found " + items.length + " texts")
            const before = items.map(item => item.text)
            i18n.selected = data.to
            for (let i = 0; i < items.length; ++i)
                verify(items[i].text !== before[i], "\"" + before[i] + "\" stayed in place")
            i18n.selected = data.from
            compare(items.map(item => item.text), before)
        }
    }
}
