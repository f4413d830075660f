import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Korvel.Recovery

// Second step of a recovery task: what to scan. A row of the back end's source list (disk, volume or
// unmounted partition) or a disk-image file. Everything shown follows the controller; every choice is a
// call into it, and while it is busy (listing devices, loading a scan state, scanning) nothing here acts.
PageScroll {
    id: page
    contentHeight: body.height

    GridLayout {
        id: body
        width: page.availableWidth
        height: Math.max(page.availableHeight, implicitHeight)
        columns: page.availableWidth >= Theme.formSideBreakpoint ? 2 : 1
        columnSpacing: 0
        rowSpacing: 0

        FormContent {
            id: form
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0
            maximumContentWidth: Theme.wideFormContentWidth
            padding: Theme.wideFormPadding
            spacing: 12

            Text {
                Layout.fillWidth: true
                text: i18n.text("选择要扫描的磁盘")
                wrapMode: Text.WordWrap
                font.family: Theme.font
                font.pixelSize: Theme.fontPageTitle
                font.bold: true
                color: Theme.ink
            }
            Text {
                Layout.fillWidth: true
                text: i18n.text("选择数据丢失前所在的位置。扫描期间不会向该磁盘写入内容。")
                wrapMode: Text.WordWrap
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
                color: Theme.muted
            }

            ListView {
                id: disks
                objectName: "diskList"
                Layout.fillWidth: true
                Layout.preferredHeight: count === 0 ? 160 : Math.min(318, count * 72 + (count - 1) * 10)
                clip: true
                spacing: 10
                boundsBehavior: Flickable.StopAtBounds
                model: recovery.devices
                ScrollBar.vertical: ScrollBar {
                    objectName: "diskListScrollBar"
                    policy: disks.contentHeight > disks.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                Text {
                    objectName: "diskListEmptyLabel"
                    visible: disks.count === 0
                    anchors.centerIn: parent
                    width: Math.max(0, disks.width - 40)
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.7
                    text: recovery.state === "enumerating"
                          ? i18n.text("正在识别设备…")
                          : i18n.text("未发现可访问的磁盘\n请检查设备连接，或在下方加载磁盘镜像")
                    font.family: Theme.font
                    font.pixelSize: Theme.fontBody
                    color: Theme.muted
                }

                delegate: Rectangle {
                    id: diskCard
                    required property var modelData
                    required property int index
                    // Names and partition labels were made by the back end in the language of the
                    // enumeration; shown as saved texts they follow a later language switch.
                    readonly property string title: modelData.name ? i18n.savedText(modelData.name)
                                                                   : (modelData.source || "")
                    readonly property bool selected: !recovery.sourceIsImage && recovery.source.length > 0
                                                     && recovery.source === modelData.source
                    readonly property bool partitionRow: modelData.partition === true
                    readonly property string filesystemText: modelData.filesystem === "Unknown" ? i18n.text("未知")
                                                             : modelData.filesystem ? i18n.savedText(modelData.filesystem)
                                                             : i18n.text("待识别")
                    readonly property real usageFraction: modelData.usageKnown === true
                                                          ? Math.max(0, Math.min(1, Number(modelData.usageRatio) || 0)) : 0
                    objectName: "diskRow"
                    width: Math.max(0, disks.width - 10)
                    height: 72
                    radius: 6
                    border.color: selected ? Theme.teal : Theme.line
                    color: selected ? Theme.soft : Theme.surfaceColor("white")

                    MouseArea {
                        anchors.fill: parent
                        enabled: !recovery.busy
                        cursorShape: Qt.PointingHandCursor
                        onClicked: recovery.selectDevice(diskCard.index)
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: diskCard.width < 520 ? 12 : 16

                        PrototypeIcon {
                            objectName: "diskIcon"
                            Layout.minimumWidth: 48
                            Layout.preferredWidth: 48
                            Layout.maximumWidth: 48
                            Layout.minimumHeight: 40
                            Layout.preferredHeight: 40
                            Layout.maximumHeight: 40
                            name: diskCard.partitionRow ? "disk-unallocated"
                                  : diskCard.modelData.windowsSystemVolume === true ? "disk-windows" : "disk-volume"
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            spacing: 5
                            Text {
                                objectName: "diskTitle"
                                Layout.fillWidth: true
                                text: diskCard.title
                                textFormat: Text.PlainText
                                clip: true
                                elide: Text.ElideMiddle
                                font.family: Theme.font
                                font.pixelSize: Theme.fontSection
                                color: Theme.ink
                            }
                            Text {
                                objectName: "diskDetail"
                                Layout.fillWidth: true
                                text: diskCard.filesystemText + " · " + (diskCard.modelData.size || "")
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.family: Theme.font
                                font.pixelSize: Theme.fontBody
                                color: Theme.muted
                            }
                        }
                        ColumnLayout {
                            id: usageColumn
                            objectName: "diskUsage"
                            readonly property real columnWidth: Math.min(280, 0.34 * diskCard.width)
                            Layout.minimumWidth: columnWidth
                            Layout.preferredWidth: columnWidth
                            Layout.maximumWidth: columnWidth
                            spacing: 8
                            ToolTip.visible: usageHover.hovered
                            ToolTip.delay: 500
                            ToolTip.text: diskCard.modelData.usageHint ? i18n.savedText(diskCard.modelData.usageHint)
                                                                       : i18n.text("未获得文件系统用量信息")

                            HoverHandler { id: usageHover }

                            Text {
                                objectName: "diskUsageText"
                                Layout.fillWidth: true
                                text: diskCard.modelData.usageText ? i18n.savedText(diskCard.modelData.usageText)
                                                                   : i18n.text("用量不可用")
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.family: Theme.font
                                font.pixelSize: Theme.fontBody
                                color: Theme.muted
                            }
                            Rectangle {
                                objectName: "diskUsageTrack"
                                Layout.fillWidth: true
                                Layout.preferredHeight: 5
                                radius: 2.5
                                color: Theme.line
                                Rectangle {
                                    objectName: "diskUsageFill"
                                    width: parent.width * diskCard.usageFraction
                                    height: parent.height
                                    radius: 2.5
                                    color: Theme.teal
                                }
                            }
                        }
                        RadioButton {
                            id: diskChoice
                            objectName: "diskSelection"
                            Layout.preferredWidth: 40
                            Layout.preferredHeight: 40
                            padding: 0
                            text: ""
                            autoExclusive: false
                            checked: diskCard.selected
                            enabled: !recovery.busy
                            Accessible.name: i18n.text("选择磁盘 ") + diskCard.title
                            // The controller holds the choice: a click only asks for it, and the button
                            // goes back to showing what the controller holds.
                            onClicked: {
                                recovery.selectDevice(diskCard.index)
                                checked = Qt.binding(function() { return diskCard.selected })
                            }

                            indicator: Rectangle {
                                objectName: "diskSelectionIndicator"
                                x: (diskChoice.width - width) / 2
                                y: (diskChoice.height - height) / 2
                                width: 24
                                height: 24
                                radius: 12
                                color: Theme.surfaceColor("white")
                                border.width: diskChoice.activeFocus ? 2 : 1.5
                                border.color: diskChoice.checked || diskChoice.hovered || diskChoice.activeFocus
                                              ? Theme.teal : Theme.borderColor("#929e9b")
                                Rectangle {
                                    anchors.centerIn: parent
                                    visible: diskChoice.checked
                                    width: 12
                                    height: 12
                                    radius: 6
                                    color: Theme.teal
                                }
                            }
                            contentItem: Item { }
                        }
                    }
                }
            }

            Rectangle {
                id: imageCard
                objectName: "diskImageCard"
                readonly property bool selected: recovery.sourceIsImage
                Layout.fillWidth: true
                Layout.minimumHeight: Math.max(80, imageRow.implicitHeight + 28)
                Layout.preferredHeight: Layout.minimumHeight
                radius: 6
                color: Theme.surfaceColor("#f8fbfa")
                border.color: selected ? Theme.teal : Theme.line

                MouseArea {
                    objectName: "diskImageCardHitArea"
                    anchors.fill: parent
                    enabled: !recovery.busy
                    cursorShape: Qt.PointingHandCursor
                    onClicked: recovery.chooseImage()
                }

                RowLayout {
                    id: imageRow
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 14

                    PrototypeIcon {
                        Layout.minimumWidth: 44
                        Layout.preferredWidth: 44
                        Layout.maximumWidth: 44
                        Layout.minimumHeight: 44
                        Layout.preferredHeight: 44
                        Layout.maximumHeight: 44
                        name: "disk-image"
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 5
                        Text {
                            objectName: "diskImageTitle"
                            Layout.fillWidth: true
                            text: imageCard.selected
                                  ? (recovery.sourceName.length > 0 ? recovery.sourceName : recovery.source)
                                  : i18n.text("加载磁盘镜像")
                            textFormat: Text.PlainText
                            clip: true
                            elide: Text.ElideMiddle
                            font.family: Theme.font
                            font.pixelSize: Theme.fontSection
                            color: Theme.ink
                        }
                        Text {
                            Layout.fillWidth: true
                            text: i18n.text("RAW · IMG · DD · 未压缩 DMG（非 VHD / VHDX 容器）")
                            wrapMode: Text.WordWrap
                            font.family: Theme.font
                            font.pixelSize: Theme.fontCaption
                            color: Theme.muted
                        }
                    }
                    ActionButton {
                        objectName: "chooseDiskImageButton"
                        Layout.alignment: Qt.AlignVCenter
                        text: i18n.text("选择镜像  ›")
                        enabled: !recovery.busy
                        onClicked: recovery.chooseImage()
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                ActionButton {
                    objectName: "diskBackButton"
                    text: i18n.text("返回")
                    enabled: !recovery.busy
                    onClicked: recovery.page = 0
                }
                Item { Layout.fillWidth: true }
                ActionButton {
                    objectName: "loadScanStateButton"
                    text: recovery.scanStateBusy ? i18n.text("正在加载…") : i18n.text("加载扫描状态")
                    enabled: !recovery.busy
                    onClicked: recovery.chooseLoadScanState()
                }
                ActionButton {
                    objectName: "continueFileTypesButton"
                    primary: true
                    text: i18n.text("继续选择文件类型   ›")
                    enabled: !recovery.busy && recovery.source.length > 0
                    onClicked: recovery.page = 2
                }
            }
        }

        FormSidePanel {
            id: side
            sideBySide: body.columns === 2
            Layout.fillHeight: true
            Layout.fillWidth: !sideBySide
            Layout.preferredWidth: sideBySide ? Theme.formSideWidth : -1
            Layout.minimumWidth: sideBySide ? Theme.formSideWidth : 0
            Layout.maximumWidth: sideBySide ? Theme.formSideWidth : Infinity
            implicitHeight: sideContent.implicitHeight + 52

            ColumnLayout {
                id: sideContent
                anchors.fill: parent
                anchors.margins: 24
                spacing: 20

                Text {
                    Layout.fillWidth: true
                    text: i18n.text("本次任务")
                    wrapMode: Text.WordWrap
                    font.family: Theme.font
                    font.pixelSize: Theme.fontSection
                    font.bold: true
                    color: Theme.teal
                }
                PrototypeIcon {
                    Layout.minimumWidth: 44
                    Layout.preferredWidth: 44
                    Layout.maximumWidth: 44
                    Layout.minimumHeight: 44
                    Layout.preferredHeight: 44
                    Layout.maximumHeight: 44
                    name: "scenario-diagnose"
                }
                Text {
                    objectName: "taskScenario"
                    Layout.fillWidth: true
                    text: i18n.savedText(recovery.scenario)
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.font
                    font.pixelSize: Theme.fontSection
                    color: Theme.ink
                }
                Repeater {
                    model: [
                        { icon: "disk-mode", label: i18n.text("扫描模式"),
                          value: i18n.savedText(recovery.scenario) === i18n.text("智能诊断")
                                 ? i18n.text("深度扫描") : i18n.text("场景匹配") },
                        { icon: "disk-time", label: i18n.text("预计耗时"), value: i18n.text("取决于容量与设备速度") },
                        { icon: "disk-lock", label: i18n.text("访问方式"), value: i18n.text("只读") }
                    ]
                    delegate: RowLayout {
                        id: fact
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 10
                        PrototypeIcon {
                            Layout.alignment: Qt.AlignTop
                            Layout.minimumWidth: 24
                            Layout.preferredWidth: 24
                            Layout.maximumWidth: 24
                            Layout.minimumHeight: 24
                            Layout.preferredHeight: 24
                            Layout.maximumHeight: 24
                            name: fact.modelData.icon
                        }
                        Text {
                            objectName: "taskFact"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            text: fact.modelData.label + "\n" + fact.modelData.value
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            lineHeightMode: Text.ProportionalHeight
                            lineHeight: 1.8
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                            color: Theme.muted
                        }
                    }
                }
                ActionButton {
                    id: refreshButton
                    objectName: "refreshDevicesButton"
                    Layout.fillWidth: true
                    text: i18n.text("刷新设备")
                    enabled: !recovery.busy
                    onClicked: recovery.refreshDevices()
                    contentItem: Item {
                        implicitWidth: children[0].implicitWidth
                        implicitHeight: 22
                        Row {
                            objectName: "refreshContent"
                            anchors.centerIn: parent
                            spacing: 10
                            opacity: refreshButton.enabled ? 1 : 0.4
                            PrototypeIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 22
                                height: 22
                                name: "disk-refresh"
                            }
                            Text {
                                height: 22
                                verticalAlignment: Text.AlignVCenter
                                text: refreshButton.text
                                font: refreshButton.font
                                color: Theme.ink
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true }
                Text {
                    Layout.fillWidth: true
                    text: i18n.text("未找到目标磁盘？\n请检查连接或加载镜像。")
                    wrapMode: Text.WordWrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.6
                    font.family: Theme.font
                    font.pixelSize: Theme.fontCaption
                    color: Theme.muted
                }
            }
        }
    }
}
