import QtQuick
import QtTest
import Korvel.Recovery

// The shared controls against the real file model and thumbnail service.
Item {
    id: root
    width: 600
    height: 400

    Component { id: groupBox; ResultSelectionBox { } }
    Component { id: thumbnailComponent; ThumbnailImage { width: 60; height: 60 } }
    Component { id: buttonComponent; ActionButton { text: "OK" } }
    Component { id: disclosureComponent; TreeDisclosure { } }

    readonly property var sample: [
        { id: 1, name: "a.jpg", path: "DCIM/2024", extension: "jpg", deleted: true },
        { id: 2, name: "b.jpg", path: "DCIM/2024", extension: "jpg" },
        { id: 3, name: "c.png", path: "DCIM", extension: "png", deleted: true },
        { id: 4, name: "d.docx", path: "Work", extension: "docx" },
        { id: 5, name: "e.mp4", path: "Work/Clips", extension: "mp4" },
    ]

    TestCase {
        name: "Controls"
        when: windowShown

        function init() {
            uiTest.clearFiles()
            recovery.page = 0
        }
        function cleanup() { uiTest.setHighContrast(false) }

        // Group boxes reflect the model's selection of their group: empty, none, some, all.
        function test_groupBoxStates_data() {
            return [
                { tag: "all files, nothing", kind: "", value: "", select: [], count: 5, state: Qt.Unchecked },
                { tag: "all files, some", kind: "", value: "", select: [1], count: 5, state: Qt.PartiallyChecked },
                { tag: "all files, all", kind: "", value: "", select: [1, 2, 3, 4, 5], count: 5, state: Qt.Checked },
                { tag: "folder with subfolders", kind: "path", value: "DCIM", select: [1, 2, 3], count: 3, state: Qt.Checked },
                { tag: "folder partly", kind: "path", value: "Work", select: [5], count: 2, state: Qt.PartiallyChecked },
                { tag: "category", kind: "category", value: "图片", select: [4], count: 3, state: Qt.Unchecked },
                { tag: "extension any case", kind: "extension", value: "JPG", select: [2], count: 2, state: Qt.PartiallyChecked },
                { tag: "deleted", kind: "deleted", value: "1", select: [1, 3], count: 2, state: Qt.Checked },
                { tag: "existing", kind: "deleted", value: "0", select: [1], count: 3, state: Qt.Unchecked },
                { tag: "empty group", kind: "category", value: "音频", select: [1], count: 0, state: Qt.Unchecked },
            ]
        }
        function test_groupBoxStates(data) {
            uiTest.addFiles(root.sample)
            for (const id of data.select)
                recovery.files.toggle(id)
            const box = createTemporaryObject(groupBox, root, { kind: data.kind, value: data.value })
            compare(box.tristate, true)
            compare(box.memberCount, data.count)
            compare(box.checkState, data.state)
            compare(box.enabled, data.count > 0)
        }

        // A click on a partly selected group selects all of it; the next click clears it.
        function test_groupClickSelectsThenClears() {
            uiTest.addFiles(root.sample)
            recovery.files.toggle(1)
            const box = createTemporaryObject(groupBox, root, { kind: "path", value: "DCIM" })
            compare(box.checkState, Qt.PartiallyChecked)
            mouseClick(box)
            compare(box.checkState, Qt.Checked)
            compare(recovery.files.groupCheckState("path", "DCIM"), 2)
            compare(recovery.files.selectedCount, 3)
            mouseClick(box)
            compare(box.checkState, Qt.Unchecked)
            compare(recovery.files.selectedCount, 0)
        }

        function test_fileBoxTogglesItsFile() {
            uiTest.addFiles(root.sample)
            const box = createTemporaryObject(groupBox, root, { fileId: 4 })
            compare(box.tristate, false)
            compare(box.enabled, true)
            compare(box.checkState, Qt.Unchecked)
            mouseClick(box)
            compare(recovery.files.isSelected(4), true)
            compare(box.checkState, Qt.Checked)
            recovery.files.toggle(4)
            compare(box.checkState, Qt.Unchecked, "follows the model while observing")
        }

        // Off screen a box keeps still; back on screen it shows the current state at once.
        function test_observingOnlyWhileOnScreen_data() {
            return [
                { tag: "scrolled out", hide: box => { box.viewportActive = false }, show: box => { box.viewportActive = true } },
                { tag: "invisible", hide: box => { box.visible = false }, show: box => { box.visible = true } },
            ]
        }
        function test_observingOnlyWhileOnScreen(data) {
            const group = createTemporaryObject(groupBox, root, { kind: "category", value: "视频" })
            const file = createTemporaryObject(groupBox, root, { fileId: 2, y: 40 })
            compare(group.enabled, false, "an empty group is disabled")
            uiTest.addFiles(root.sample)
            compare(group.enabled, true, "enabled as soon as files of its group arrive")
            compare(group.memberCount, 1)

            data.hide(group)
            data.hide(file)
            compare(group.observing, false)
            recovery.files.selectGroup("", "", true)
            uiTest.addFiles([{ id: 9, name: "f.mov", extension: "mov" }])
            compare(group.checkState, Qt.Unchecked, "an idle group box does not change")
            compare(group.memberCount, 1)
            compare(file.checkState, Qt.Unchecked, "an idle file box does not change")

            data.show(group)
            data.show(file)
            compare(group.memberCount, 2)
            compare(group.checkState, Qt.PartiallyChecked)
            compare(file.checkState, Qt.Checked)
        }

        // A thumbnail is asked for only while on screen on the results page.
        function test_thumbnailWatch_data() {
            return [
                { tag: "on screen on results", page: 3, active: true, visible: true, read: true },
                { tag: "off screen", page: 3, active: false, visible: true, read: false },
                { tag: "hidden", page: 3, active: true, visible: false, read: false },
                { tag: "another page", page: 4, active: true, visible: true, read: false },
            ]
        }
        function test_thumbnailWatch(data) {
            uiTest.addFiles(root.sample)
            recovery.page = data.page
            const image = createTemporaryObject(thumbnailComponent, root,
                { fileId: 2, imageUrl: "qrc:/ui-icons/type-image.png", viewportActive: data.active, visible: data.visible })
            compare(image.requested, data.read)
            compare(String(image.source), data.read ? "qrc:/ui-icons/type-image.png" : "")
            if (data.read)
                tryVerify(() => uiTest.thumbnailReads.indexOf(2) >= 0, 3000, "the service reads the wished file")
            else {
                wait(300)
                compare(uiTest.thumbnailReads.indexOf(2), -1)
            }
        }

        function test_leavingResultsReleasesThumbnail() {
            uiTest.addFiles(root.sample)
            recovery.page = 3
            const image = createTemporaryObject(thumbnailComponent, root,
                { fileId: 3, imageUrl: "qrc:/ui-icons/type-image.png", viewportActive: true })
            compare(image.requested, true)
            recovery.page = 4
            compare(image.requested, false)
            compare(String(image.source), "")
            recovery.page = 3
            compare(String(image.source), "qrc:/ui-icons/type-image.png")
        }

        function test_thumbnailToolTip_data() {
            return [
                { tag: "video", category: "视频", text: "视频首个可解码帧" },
                { tag: "document", category: "文档", text: "首页内容预览；排版能力与单文件预览一致" },
                { tag: "other", category: "图片", text: "图片缩略图" },
            ]
        }
        function test_thumbnailToolTip(data) {
            const image = createTemporaryObject(thumbnailComponent, root, { category: data.category })
            compare(image.toolTipText, i18n.text(data.text))
            verify(image.toolTipText !== data.text, "translated")
        }

        function test_disclosureTurnsOnePicture() {
            const item = createTemporaryObject(disclosureComponent, root)
            const icon = findChild(item, "disclosureIcon")
            compare(icon.rotation, 0)
            item.expanded = true
            compare(icon.rotation, 90)
            compare(icon.name, "tree-disclosure")
        }

        // The button's fill and opacity by its look and state, in both contrast modes.
        function test_buttonLooks_data() {
            return [
                { tag: "outlined", props: {}, high: false, fill: "transparent", border: "#dfe4e1", opacity: 1 },
                { tag: "quiet", props: { quiet: true }, high: false, fill: "transparent", border: "transparent", opacity: 1 },
                { tag: "primary", props: { primary: true }, high: false, fill: "#00888a", border: "transparent", opacity: 1 },
                { tag: "primary disabled", props: { primary: true, enabled: false }, high: false, fill: "#00888a", border: "transparent", opacity: 0.4 },
                { tag: "primary disabled, high contrast", props: { primary: true, enabled: false }, high: true, fill: "highlight", border: "transparent", opacity: 1 },
            ]
        }
        function test_buttonLooks(data) {
            uiTest.setHighContrast(data.high)
            const button = createTemporaryObject(buttonComponent, root, data.props)
            const background = button.background
            const fill = data.fill === "highlight" ? appearance.highlight : data.fill
            verify(Qt.colorEqual(background.color, fill), "fill " + background.color)
            verify(Qt.colorEqual(background.border.color, data.border), "border " + background.border.color)
            compare(background.opacity, data.opacity)
            verify(Qt.colorEqual(button.contentItem.color, button.primary ? Theme.onAccent : button.enabled ? Theme.ink : Theme.muted))
            compare(button.implicitHeight, 44)
            compare(button.implicitWidth, 90)
        }

        function test_buttonLabelShrinksNotBelowTen() {
            const button = createTemporaryObject(buttonComponent, root,
                { text: "A very long label that cannot possibly fit into this small button at all", width: 90, height: 32 })
            compare(button.topPadding, 2)
            waitForRendering(button)
            verify(button.contentItem.fontInfo.pixelSize >= 10)
            verify(button.contentItem.fontInfo.pixelSize < 12)
        }
    }
}
