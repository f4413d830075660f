import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtTest
import Korvel.Recovery

// Pages keep their natural height: they scroll only when taller than the window, form columns centre
// and cap their width, and service pages place title, subtitle and sections.
Item {
    id: root
    width: 800
    height: 400

    Component {
        id: scrollComponent
        PageScroll {
            property alias body: body
            anchors.fill: parent
            contentHeight: body.height
            Item { id: body; width: 10 }
        }
    }
    Component { id: formComponent; FormContent { Rectangle { implicitHeight: 50; Layout.fillWidth: true } } }
    Component {
        id: serviceComponent
        ServicePage {
            anchors.fill: parent
            title: "Title"
            ServiceCard { objectName: "card"; Layout.fillWidth: true; ServiceText { text: "body" } }
        }
    }
    Component { id: fieldComponent; ServiceField { } }
    Component { id: panelComponent; FormSidePanel { width: 220; height: 300 } }

    TestCase {
        name: "Scaffolding"
        when: windowShown

        function test_scrollBarOnlyWhenTallerByMoreThanOne_data() {
            return [
                { tag: "shorter", extra: -100, bar: false },
                { tag: "equal", extra: 0, bar: false },
                { tag: "one pixel", extra: 1, bar: false },
                { tag: "two pixels", extra: 2, bar: true },
            ]
        }
        function test_scrollBarOnlyWhenTallerByMoreThanOne(data) {
            const scroll = createTemporaryObject(scrollComponent, root)
            scroll.body.height = scroll.availableHeight + data.extra
            compare(scroll.ScrollBar.vertical.policy, data.bar ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff)
            compare(scroll.ScrollBar.horizontal.policy, ScrollBar.AlwaysOff)
            compare(scroll.contentWidth, scroll.availableWidth)
        }

        function test_formColumn_data() {
            return [
                { tag: "wide", width: 1000, columnWidth: 640, x: 180 },
                { tag: "narrow", width: 500, columnWidth: 444, x: 28 },
                { tag: "odd remainder rounds up", width: 701, columnWidth: 640, x: 31 },
                { tag: "narrower than its padding", width: 40, columnWidth: 0, x: 20 },
            ]
        }
        function test_formColumn(data) {
            const form = createTemporaryObject(formComponent, root, { width: data.width, height: 600 })
            const column = findChild(form, "formColumn")
            compare(column.width, data.columnWidth)
            compare(form.contentWidth, data.columnWidth)
            compare(column.x, data.x)
            compare(column.y, 28)
            compare(column.height, column.implicitHeight, "never stretched to the item's height")
            compare(form.implicitHeight, column.implicitHeight + 56)
        }

        function test_sidePanelDividerOnlySideBySide() {
            const panel = createTemporaryObject(panelComponent, root)
            const divider = findChild(panel, "formSideDivider")
            verify(Qt.colorEqual(panel.color, Theme.panel))
            compare(divider.visible, true)
            panel.sideBySide = false
            compare(divider.visible, false)
        }

        function test_servicePageLayout() {
            const page = createTemporaryObject(serviceComponent, root)
            const title = findChild(page, "servicePageTitle")
            const subtitle = findChild(page, "servicePageSubtitle")
            const sections = findChild(page, "servicePageSections")
            compare(title.text, "Title")
            compare(title.font.pixelSize, Theme.fontPageTitle)
            compare(subtitle.visible, false)
            compare(sections.y, title.height + 12, "sections one spacing below the title")
            compare(title.width, 800 - 48)
            page.subtitle = "Sub"
            compare(subtitle.visible, true)
            root.width = 1200
            compare(title.width, 920)
            compare(title.mapToItem(page, 0, 0).x, (1200 - 920) / 2)
            root.width = 800
        }

        function test_fieldLimit() {
            const field = createTemporaryObject(fieldComponent, root)
            compare(field.maximumLength, 256)
            field.text = "x".repeat(300)
            compare(field.text.length, 256)
            compare(field.implicitHeight, 38)
            field.enabled = false
            verify(Qt.colorEqual(field.background.color, Theme.panel))
        }
    }
}
