import QtQuick
import QtQuick.Layouts
import QtTest
import Korvel.Recovery

// A service page settles its content height without a binding loop: when it is created inside a
// parent that sizes it, when its texts change and when the window is resized.
Item {
    id: root
    width: 800
    height: 400

    Component {
        id: serviceComponent
        ServicePage {
            anchors.fill: parent
            title: "Title"
            ServiceCard { Layout.fillWidth: true; ServiceText { text: "body" } }
        }
    }
    Component {
        id: tallComponent
        ServicePage {
            anchors.fill: parent
            title: "Tall"
            Repeater { model: 20; ServiceCard { Layout.fillWidth: true; ServiceText { text: "section " + index } } }
        }
    }

    TestCase {
        name: "ServicePageBinding"
        when: windowShown

        function init() {
            failOnWarning(/Binding loop/)
        }

        function test_createdChangedAndResizedWithoutLoop_data() {
            return [{ tag: "short", component: serviceComponent }, { tag: "tall", component: tallComponent }]
        }
        function test_createdChangedAndResizedWithoutLoop(data) {
            const page = createTemporaryObject(data.component, root)
            verify(page)
            page.subtitle = "A subtitle long enough to wrap over more than one line when the page is narrow"
            root.width = 1200
            root.width = 520
            root.height = 300
            wait(0)
            verify(page.contentHeight >= page.availableHeight)
            root.width = 800
            root.height = 400
        }
    }
}
