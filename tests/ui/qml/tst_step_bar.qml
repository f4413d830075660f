import QtQuick
import QtTest
import Korvel.Recovery

// The step bar shows the reached, current and coming steps of the workflow page.
Item {
    id: root
    width: 900
    height: 120

    StepBar { id: bar; width: root.width }

    function cells() {
        const row = test.findChild(bar, "stepRow")
        const result = []
        for (let i = 0; i < 5; ++i)
            result.push(test.findChild(row, "step" + i))
        return result
    }
    function part(cell, name) { return test.findChild(cell, name) }

    TestCase {
        id: test
        name: "StepBar"
        when: windowShown

        function cleanup() {
            recovery.page = 0
            root.width = 900
            uiTest.setHighContrast(false)
            i18n.selected = "en_US"
        }

        function test_display_data() {
            return [
                { tag: "scenario", page: 0, filled: 1, ticks: 0, current: 0 },
                { tag: "disk", page: 1, filled: 2, ticks: 1, current: 1 },
                { tag: "types", page: 2, filled: 3, ticks: 2, current: 2 },
                { tag: "results", page: 3, filled: 4, ticks: 3, current: 3 },
                { tag: "save", page: 4, filled: 5, ticks: 4, current: 4 },
                { tag: "complete", page: 5, filled: 5, ticks: 5, current: 4 },
                { tag: "history looks like save", page: 6, filled: 5, ticks: 4, current: 4 },
            ]
        }
        function test_display(data) {
            recovery.page = data.page
            compare(recovery.page, data.page)
            const list = root.cells()
            let filled = 0, ticks = 0
            for (let i = 0; i < 5; ++i) {
                const circle = root.part(list[i], "circle")
                const mark = root.part(list[i], "mark")
                const label = root.part(list[i], "label")
                if (Qt.colorEqual(circle.color, Theme.teal)) {
                    ++filled
                    verify(Qt.colorEqual(mark.color, Theme.onAccent))
                } else {
                    verify(Qt.colorEqual(circle.color, Theme.paper))
                    verify(Qt.colorEqual(circle.border.color, Theme.line))
                    verify(Qt.colorEqual(mark.color, Theme.muted))
                }
                if (mark.text === "✓")
                    ++ticks
                else
                    compare(mark.text, String(i + 1))
                verify(Qt.colorEqual(label.color, i === data.current ? Theme.teal : Theme.muted), "label " + i)
                if (i < 4) {
                    const connector = root.part(list[i], "connector")
                    verify(Qt.colorEqual(connector.color, i < data.current ? Theme.teal : Theme.line), "connector " + i)
                }
            }
            compare(filled, data.filled)
            compare(ticks, data.ticks)
        }

        function test_geometry() {
            bar.maximumContentWidth = Theme.wideFormContentWidth
            bar.contentPadding = Theme.wideFormPadding
            const row = findChild(bar, "stepRow")
            compare(row.width, 840)
            compare(row.x, 30)
            const first = root.cells()[0]
            const circle = root.part(first, "circle")
            compare(circle.width, 26)
            compare(circle.y, 14)
            compare(circle.x, (168 - 26) / 2)
            const connector = root.part(first, "connector")
            compare(connector.x, 84 + 20)
            compare(connector.width, 168 - 40)
            compare(connector.y, 27)
            verify(!root.part(root.cells()[4], "connector").visible)
            root.width = 300
            compare(row.width, 300 - 48)
        }

        // A narrow bar wraps and then shrinks its labels, never below 10 pixels; circles keep their size.
        function test_narrowLabelsShrinkNotBelowTen() {
            i18n.selected = "de_DE"
            root.width = 200
            for (const cell of root.cells()) {
                const label = root.part(cell, "label")
                verify(label.text.length > 0)
                verify(label.fontInfo.pixelSize >= 10, label.text + " at " + label.fontInfo.pixelSize)
                compare(root.part(cell, "circle").width, 26)
            }
        }

        function test_labelsFollowLanguage() {
            const label = root.part(root.cells()[1], "label")
            compare(label.text, i18n.text("选择磁盘"))
            verify(label.text !== "选择磁盘")
            i18n.selected = "zh_CN"
            compare(label.text, "选择磁盘")
        }
    }
}
