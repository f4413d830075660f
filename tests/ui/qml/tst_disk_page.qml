import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Korvel.Recovery

// The source page against the real controller: rows from recovery.devices (as an enumeration delivers
// them, and from a real enumeration of this machine), the selection held by the controller, images
// through the open-file dialog, and nothing acting while the controller is busy.
Item {
    id: root
    width: 1366
    height: 1000

    Component { id: pageComponent; DiskPage { } }

    readonly property var systemVolume: ({
        name: "/ (vda1)", source: "/dev/vda1", size: "20.0 GB", filesystem: "ExFAT", image: false,
        windowsSystemVolume: true, usageKnown: true, usageRatio: 0.25, usageText: "已使用 5.0 GB",
        usageHint: "已使用 5.0 GB · 空闲 15.0 GB\n文件系统总容量 20.0 GB（系统报告值）"
    })
    readonly property var wholeDisk: ({
        name: "Disk 0", source: "/dev/vda", size: "32.0 GB", filesystem: "Unknown", image: false,
        windowsSystemVolume: false, usageKnown: false, usageRatio: 0, usageText: "", usageHint: ""
    })
    readonly property var partition: ({
        name: "Unmounted partition · Disk 0 / Partition 2", source: "partition:0:2:1048576:1048576:abc", size: "1.0 MB",
        filesystem: "MBR 分区", image: false, partition: true, windowsSystemVolume: true, usageKnown: true, usageRatio: 3
    })
    readonly property var unnamed: ({ name: "", source: "/dev/loop3", size: "8.0 MB", filesystem: "NTFS",
                                      usageKnown: true, usageRatio: -0.5 })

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
    function rows(page) {
        const list = named(page, "diskList")[0]
        return named(list, "diskRow").sort((a, b) => a.index - b.index)
    }
    function one(item, name) { return named(item, name)[0] }

    TestCase {
        name: "DiskPage"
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
            uiTest.setDevices([])
            uiTest.answerOpenFile("")
            recovery.chooseImage()      // a cancelled dialog: no source
            recovery.page = 1
        }
        function cleanup() {
            uiTest.holdState("idle")
            tryCompare(recovery, "busy", false, 30000)
            uiTest.detachLoopDisks()
            uiTest.setDevices([])
            uiTest.answerOpenFile("")
            recovery.chooseImage()      // leaves no source for the next test
            i18n.selected = "en_US"
            uiTest.setHighContrast(false)
            recovery.page = 0
        }

        // Each key of a row shows as the page promises: title (or source), file system text, size,
        // icon, usage text and bar.
        function test_rowContents_data() {
            return [
                { tag: "system volume", row: root.systemVolume, title: "/ (vda1)", detail: "ExFAT · 20.0 GB",
                  icon: "disk-windows", usage: "已使用 5.0 GB", fill: 0.25 },
                { tag: "whole disk", row: root.wholeDisk, title: "Disk 0", detail: "未知 · 32.0 GB",
                  icon: "disk-volume", usage: "用量不可用", fill: 0 },
                { tag: "partition", row: root.partition, title: "Unmounted partition · Disk 0 / Partition 2",
                  detail: "MBR partition · 1.0 MB", icon: "disk-unallocated", usage: "用量不可用", fill: 1 },
                { tag: "no name", row: root.unnamed, title: "/dev/loop3", detail: "NTFS · 8.0 MB",
                  icon: "disk-volume", usage: "用量不可用", fill: 0 },
                { tag: "no file system", row: Object.assign({}, root.unnamed, { name: "Disk 7", filesystem: "" }),
                  title: "Disk 7", detail: "待识别 · 8.0 MB", icon: "disk-volume", usage: "用量不可用", fill: 0 },
            ]
        }
        function test_rowContents(data) {
            uiTest.setDevices([data.row])
            const page = makePage()
            const row = root.rows(page)[0]
            verify(row)
            compare(root.one(row, "diskTitle").text, data.title)
            const detail = data.detail.split(" · ")
            compare(root.one(row, "diskDetail").text, i18n.text(detail[0]) + " · " + detail[1])
            compare(root.one(row, "diskIcon").name, data.icon)
            compare(root.one(row, "diskUsageText").text, data.row.usageText ? i18n.savedText(data.usage)
                                                                            : i18n.text(data.usage))
            const track = root.one(row, "diskUsageTrack")
            fuzzyCompare(root.one(row, "diskUsageFill").width, track.width * data.fill, 0.5)
            compare(root.one(row, "diskSelection").Accessible.name, i18n.text("选择磁盘 ") + data.title)
            // The usage column is 0.34 of the row up to 280; a strip of 10 stays free for the scroll bar.
            compare(root.one(row, "diskUsage").width, Math.min(280, 0.34 * row.width))
            compare(row.width, root.one(page, "diskList").width - 10)
        }

        // The list is as high as its rows up to four; from five it scrolls.
        function test_listHeight_data() {
            return [0, 1, 2, 3, 4, 5, 7].map(n => ({ tag: n + " rows", count: n,
                                                     height: [160, 72, 154, 236, 318, 318, 318, 318][n] }))
        }
        function test_listHeight(data) {
            const list = []
            for (let i = 0; i < data.count; ++i)
                list.push({ name: "Disk " + i, source: "/dev/test" + i, size: "1.0 GB", filesystem: "NTFS" })
            uiTest.setDevices(list)
            const page = makePage()
            const view = root.one(page, "diskList")
            compare(view.height, data.height)
            compare(view.ScrollBar.vertical.policy, data.count > 4 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff)
            compare(root.one(page, "diskListEmptyLabel").visible, data.count === 0)
        }

        // An empty list says whether devices are still being looked for.
        function test_emptyLabel() {
            const page = makePage()
            const label = root.one(page, "diskListEmptyLabel")
            compare(label.text, i18n.text("未发现可访问的磁盘\n请检查设备连接，或在下方加载磁盘镜像"))
            uiTest.holdState("enumerating")
            compare(label.text, i18n.text("正在识别设备…"))
            uiTest.holdState("idle")
            // The image card and the load button still work with no rows.
            verify(root.one(page, "chooseDiskImageButton").enabled)
            verify(root.one(page, "loadScanStateButton").enabled)
        }

        // A click on a row or on its radio button asks the controller; the page follows what it holds.
        function test_chooseRow_data() {
            return [
                { tag: "row", part: "row", index: 1 },
                { tag: "radio button", part: "diskSelection", index: 2 },
            ]
        }
        function test_chooseRow(data) {
            uiTest.setDevices([root.systemVolume, root.wholeDisk, root.unnamed])
            const page = makePage()
            const continueButton = root.one(page, "continueFileTypesButton")
            verify(!continueButton.enabled)
            let list = root.rows(page)
            const target = data.part === "row" ? list[data.index] : root.one(list[data.index], data.part)
            mouseClick(target, 24, target.height / 2)
            list = root.rows(page)
            compare(recovery.source, [root.systemVolume, root.wholeDisk, root.unnamed][data.index].source)
            compare(recovery.sourceIsImage, false)
            for (const row of list) {
                compare(row.selected, row.index === data.index)
                compare(root.one(row, "diskSelection").checked, row.index === data.index)
                compare(row.border.color, row.index === data.index ? Theme.teal : Theme.line)
            }
            compare(root.one(page, "diskImageCard").selected, false)
            verify(continueButton.enabled)
            // Another click on the chosen radio button keeps it chosen: the controller holds the choice.
            mouseClick(root.one(list[data.index], "diskSelection"))
            verify(root.one(root.rows(page)[data.index], "diskSelection").checked)
            mouseClick(continueButton)
            compare(recovery.page, 2)
        }

        // Choosing an image file deselects every row; a cancelled dialog leaves no source at all.
        function test_chooseImage_data() {
            return [
                { tag: "card", target: "diskImageCardHitArea" },
                { tag: "button", target: "chooseDiskImageButton" },
            ]
        }
        function test_chooseImage(data) {
            uiTest.setDevices([root.systemVolume, root.wholeDisk])
            const page = makePage()
            mouseClick(root.rows(page)[0])
            compare(recovery.source, "/dev/vda1")
            const path = uiTest.writeScratchFile("card image.img", 4096)
            verify(path.length > 0)
            uiTest.answerOpenFile(path)
            const target = root.one(page, data.target)
            mouseClick(target, target.width - 20, target.height / 2)
            compare(recovery.source, path)
            verify(recovery.sourceIsImage)
            const card = root.one(page, "diskImageCard")
            verify(card.selected)
            compare(card.border.color, Theme.teal)
            compare(root.one(page, "diskImageTitle").text, "card image.img")
            for (const row of root.rows(page))
                verify(!row.selected)
            verify(root.one(page, "continueFileTypesButton").enabled)

            uiTest.answerOpenFile("")
            mouseClick(root.one(page, "chooseDiskImageButton"))
            compare(recovery.source, "")
            verify(!card.selected)
            compare(root.one(page, "diskImageTitle").text, i18n.text("加载磁盘镜像"))
            for (const row of root.rows(page))
                verify(!row.selected)
            verify(!root.one(page, "continueFileTypesButton").enabled)
        }

        // While busy nothing acts: rows, radio buttons, the image card, its button, the action row and
        // the refresh button are disabled, and a click leaves the source as it was.
        function test_busy() {
            uiTest.setDevices([root.systemVolume, root.wholeDisk])
            const page = makePage()
            mouseClick(root.rows(page)[0])
            uiTest.holdState("enumerating")
            const list = root.rows(page)
            compare(list.length, 2)
            mouseClick(list[1])
            mouseClick(root.one(list[1], "diskSelection"))
            compare(recovery.source, "/dev/vda1")
            for (const row of list)
                verify(!root.one(row, "diskSelection").enabled)
            verify(!root.one(page, "diskImageCardHitArea").enabled)
            for (const name of ["chooseDiskImageButton", "diskBackButton", "loadScanStateButton",
                                "continueFileTypesButton", "refreshDevicesButton"])
                verify(!root.one(page, name).enabled, name + " enabled while busy")
            compare(root.one(page, "refreshContent").opacity, 0.4)
            uiTest.holdState("idle")
            compare(root.one(page, "refreshContent").opacity, 1)
            verify(root.one(page, "continueFileTypesButton").enabled)
        }

        // The chosen source survives a new list; without its row no row is selected but the task can go on.
        function test_sourceSurvivesNewList() {
            uiTest.setDevices([root.systemVolume, root.wholeDisk])
            const page = makePage()
            mouseClick(root.rows(page)[1])
            uiTest.setDevices([root.wholeDisk, root.unnamed])
            compare(root.rows(page)[0].selected, true)
            uiTest.setDevices([root.unnamed])
            compare(root.rows(page)[0].selected, false)
            compare(recovery.source, "/dev/vda")
            verify(root.one(page, "continueFileTypesButton").enabled)
        }

        // The real devices of this machine, as the engine service lists them: every row shows, named by
        // the host's device paths or partition keys, with the system volume marked.
        function test_realDevices() {
            const page = makePage()
            mouseClick(root.one(page, "refreshDevicesButton"))
            tryCompare(recovery, "busy", false, 60000)
            compare(recovery.state, "idle")
            const devices = recovery.devices
            const list = root.rows(page)
            compare(list.length, Math.min(devices.length, list.length))
            compare(root.one(page, "diskList").count, devices.length)
            for (const row of list) {
                const device = devices[row.index]
                verify(device.source.startsWith("/dev/") || device.source.startsWith("partition:"),
                       "source " + device.source)
                compare(root.one(row, "diskTitle").text, device.name ? i18n.savedText(device.name) : device.source)
                const icon = device.partition === true ? "disk-unallocated"
                             : device.windowsSystemVolume === true ? "disk-windows" : "disk-volume"
                compare(root.one(row, "diskIcon").name, icon)
            }
            if (devices.length === 0)
                compare(root.one(page, "diskListEmptyLabel").text,
                        i18n.text("未发现可访问的磁盘\n请检查设备连接，或在下方加载磁盘镜像"))
        }

        // A disk attached here (a loop device holding an MBR with one FAT partition) is listed as the
        // engine service reports it: "Disk N" by its device path, then either its unmounted partition as
        // "… · Disk N / Partition 1" or, once mounted, the volume with the usage of its file system.
        function test_loopDisk_data() {
            return [
                { tag: "unmounted partition", mount: false },
                { tag: "mounted volume", mount: true },
            ]
        }
        function test_loopDisk(data) {
            const device = uiTest.attachLoopDisk(data.mount)
            if (device.length === 0) {
                if (uiTest.lacking() !== "")
                    skip(uiTest.lacking())
                fail("the loop disk could not be made although this machine has what it needs")
            }
            const page = makePage()
            mouseClick(root.one(page, "refreshDevicesButton"))
            verify(recovery.busy)
            tryCompare(recovery, "busy", false, 60000)
            const devices = recovery.devices
            const view = root.one(page, "diskList")
            compare(view.count, devices.length)
            const shownRow = index => {
                view.positionViewAtIndex(index, ListView.Contain)
                waitForRendering(view)
                return root.rows(page).find(item => item.index === index)
            }

            const diskIndex = devices.findIndex(row => row.source === device)
            verify(diskIndex >= 0, device + " listed")
            const disk = devices[diskIndex]
            verify(/^Disk \d+$/.test(disk.name), disk.name)
            let row = shownRow(diskIndex)
            compare(root.one(row, "diskTitle").text, disk.name)
            compare(root.one(row, "diskDetail").text, i18n.text("未知") + " · 8.0 MB")
            compare(root.one(row, "diskIcon").name, "disk-volume")
            compare(root.one(row, "diskUsageText").text, i18n.text("用量不可用"))

            const number = disk.name.split(" ")[1]
            const wanted = data.mount
                         ? devices.findIndex(row => row.source === device + "p1")
                         : devices.findIndex(row => row.partition === true
                                                    && row.source.startsWith("partition:" + number + ":1:"))
            if (wanted < 0 && !data.mount)
                skip("this kernel exposes no partitions of loop devices; the partition row is not checked")
            verify(wanted >= 0, "volume of " + device + " listed")
            const listed = devices[wanted]
            row = shownRow(wanted)
            compare(root.one(row, "diskTitle").text, i18n.savedText(listed.name))
            compare(root.one(row, "diskDetail").text,
                    (listed.filesystem ? i18n.savedText(listed.filesystem) : i18n.text("待识别")) + " · " + listed.size)
            if (data.mount) {
                compare(listed.usageKnown, true)
                compare(root.one(row, "diskIcon").name, listed.windowsSystemVolume ? "disk-windows" : "disk-volume")
                compare(root.one(row, "diskUsageText").text, i18n.savedText(listed.usageText))
                verify(root.one(row, "diskUsageText").text.startsWith(i18n.text("已使用 %1").replace("%1", "")))
                fuzzyCompare(root.one(row, "diskUsageFill").width,
                             root.one(row, "diskUsageTrack").width * listed.usageRatio, 0.5)
            } else {
                verify(listed.name.indexOf("Disk " + number) >= 0 && listed.name.indexOf("Partition 1") >= 0,
                       listed.name)
                compare(root.one(row, "diskIcon").name, "disk-unallocated")
                compare(root.one(row, "diskUsageText").text, i18n.text("用量不可用"))
            }
            // Chosen from the list, the row is the scan source.
            mouseClick(row, 30, row.height / 2)
            compare(recovery.source, listed.source)
        }

        // Side by side from the breakpoint, stacked below without the divider.
        function test_layout_data() {
            return [
                { tag: "1366", width: 1366, side: true },
                { tag: "900", width: 900, side: true },
                { tag: "899", width: 899, side: false },
                { tag: "600", width: 600, side: false },
            ]
        }
        function test_layout(data) {
            uiTest.setDevices([root.systemVolume, root.wholeDisk, root.partition])
            const page = makePage(data.width)
            const side = root.one(page, "formSidePanel")
            compare(side.sideBySide, data.side)
            compare(root.one(side, "formSideDivider").visible, data.side)
            compare(side.width, data.side ? Theme.formSideWidth : page.availableWidth)
            const form = root.one(page, "formColumn")
            if (!data.side)
                verify(side.mapToItem(form, 0, 0).y >= form.height)
            // A narrow row uses the smaller spacing and still fits its parts.
            const row = root.rows(page)[0]
            verify(root.one(row, "diskUsage").mapToItem(row, 0, 0).x + root.one(row, "diskUsage").width <= row.width)
        }

        // The scan-mode fact and the scenario title follow the controller and the language.
        function test_taskFacts() {
            recovery.selectScenario(0)
            tryCompare(recovery, "busy", false, 30000)
            const page = makePage()
            compare(root.one(page, "taskScenario").text, i18n.text("智能诊断"))
            const mode = () => root.named(page, "taskFact")[0].text
            compare(mode(), i18n.text("扫描模式") + "\n" + i18n.text("深度扫描"))
            i18n.selected = "de_DE"
            compare(mode(), i18n.text("扫描模式") + "\n" + i18n.text("深度扫描"))
            compare(root.one(page, "taskScenario").text, i18n.text("智能诊断"))
            recovery.selectScenario(3)
            tryCompare(recovery, "busy", false, 30000)
            compare(mode(), i18n.text("扫描模式") + "\n" + i18n.text("场景匹配"))
            compare(root.one(page, "taskScenario").text, i18n.text("磁盘被格式化"))
        }

        // A language switch re-translates the page's texts and the texts the back end made for the rows.
        function test_languageSwitch() {
            uiTest.setDevices([root.systemVolume, root.partition])
            const page = makePage()
            const watched = [root.one(root.rows(page)[0], "diskUsageText"), root.one(root.rows(page)[1], "diskTitle"),
                             root.one(root.rows(page)[1], "diskDetail"), root.one(page, "diskImageTitle"),
                             root.one(page, "loadScanStateButton"), root.one(page, "taskScenario")]
            const before = watched.map(item => item.text)
            i18n.selected = "ja_JP"
            for (let i = 0; i < watched.length; ++i)
                verify(watched[i].text !== before[i], before[i])
        }
    }
}
