import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Korvel.Recovery

// The destination step: where the selected files go, how name conflicts are handled and whether the
// found folders are kept, then the recovery itself with its progress and a way to cancel it. The
// controller owns the destination and checks it when the recovery starts; the two options start from
// the stored preferences and are never written back. The controller moves on to the completion page
// by itself when the copy ends.
PageScroll {
    id: page
    objectName: "savePage"
    contentHeight: body.height

    readonly property bool recovering: recovery.state === "recovering"
    readonly property int selectedCount: recovery.files.selectedCount
    readonly property bool skipExisting: conflict.currentIndex === 1

    function conflictText(index) {
        return index === 1 ? i18n.text("跳过同名文件") : i18n.text("自动重命名")
    }
    // Half up, with a little slack so that a share like 0.145 does not land just below the half.
    function percent(value) {
        return Math.floor(Math.max(0, Math.min(1, value)) * 100 + 0.5 + 1e-9)
    }

    // The content's natural height: the taller cell side by side, both cells stacked.
    readonly property real naturalHeight: grid.columns === 2 ? Math.max(form.implicitHeight, summary.implicitHeight)
                                                             : form.implicitHeight + summary.implicitHeight
    // Resizing the grid re-wraps its texts, which changes the natural height again; the body follows it
    // on the next turn of the event loop so that the two never feed each other within one binding.
    property real settledHeight: 0
    onNaturalHeightChanged: settle.restart()
    Component.onCompleted: settledHeight = naturalHeight
    Timer {
        id: settle
        interval: 0
        onTriggered: page.settledHeight = page.naturalHeight
    }

    Item {
        id: body
        width: page.availableWidth
        height: Math.max(page.availableHeight, page.settledHeight)

        GridLayout {
            id: grid
            objectName: "saveBody"
            anchors.fill: parent
            columns: page.availableWidth >= Theme.formSideBreakpoint ? 2 : 1
            rowSpacing: 0
            columnSpacing: 0

            FormContent {
                id: form
                objectName: "saveForm"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 0
                Layout.preferredHeight: implicitHeight

                Text {
                    Layout.fillWidth: true
                    text: i18n.text("选择恢复文件的保存位置")
                    font.family: Theme.font
                    font.pixelSize: Theme.fontPageTitle
                    font.bold: true
                    color: Theme.ink
                    wrapMode: Text.Wrap
                }

                Text {
                    objectName: "saveSubtitle"
                    Layout.fillWidth: true
                    text: i18n.text("已选择 ") + page.selectedCount + i18n.text(" 个文件。请选择安全的目标位置。")
                    font.family: Theme.font
                    font.pixelSize: Theme.fontBody
                    color: Theme.muted
                    wrapMode: Text.Wrap
                }

                Rectangle {
                    objectName: "destinationCard"
                    Layout.fillWidth: true
                    Layout.minimumHeight: Math.max(112, destinationRow.implicitHeight + 32)
                    Layout.preferredHeight: Layout.minimumHeight
                    radius: 6
                    color: Theme.surfaceColor("#f3f9f7")
                    border.color: Theme.teal

                    RowLayout {
                        id: destinationRow
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 16

                        Rectangle {
                            Layout.preferredWidth: 64
                            Layout.preferredHeight: 64
                            radius: 32
                            color: Theme.soft
                            PrototypeIcon { name: "save-target"; width: 46; height: 46; anchors.centerIn: parent }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            spacing: 13
                            Text {
                                objectName: "destinationHeading"
                                Layout.fillWidth: true
                                text: recovery.destination !== "" ? i18n.text("已选择保存位置") : i18n.text("选择另一块磁盘")
                                font.family: Theme.font
                                font.pixelSize: Theme.fontEmphasis
                                color: Theme.ink
                                wrapMode: Text.Wrap
                            }
                            Text {
                                objectName: "destinationDetail"
                                Layout.fillWidth: true
                                text: recovery.destination !== "" ? recovery.destination : i18n.text("恢复文件将保存到新建的任务目录")
                                font.family: Theme.font
                                font.pixelSize: Theme.fontBody
                                color: Theme.muted
                                // A path without spaces still breaks, anywhere if it must.
                                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            }
                        }

                        ActionButton {
                            objectName: "saveChooseDestinationButton"
                            text: i18n.text("更改位置")
                            enabled: !recovery.busy
                            onClicked: recovery.chooseDestination()
                        }
                    }
                }

                Rectangle {
                    objectName: "saveWarningCard"
                    Layout.fillWidth: true
                    Layout.minimumHeight: Math.max(78, warningRow.implicitHeight + 40)
                    Layout.preferredHeight: Layout.minimumHeight
                    radius: 5
                    color: Theme.surfaceColor("#fff6f3")
                    border.color: Theme.borderColor("#f1cfc6")

                    RowLayout {
                        id: warningRow
                        anchors.fill: parent
                        anchors.margins: 20
                        spacing: 20
                        PrototypeIcon {
                            name: "save-warning"
                            Layout.preferredWidth: 36
                            Layout.preferredHeight: 36
                        }
                        Text {
                            Layout.fillWidth: true
                            text: i18n.text("请勿保存回源磁盘\n磁盘扫描会校验物理磁盘；镜像源只读且绝不覆盖。")
                            lineHeight: 1.6
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                            color: Theme.warning
                            wrapMode: Text.Wrap
                        }
                    }
                }

                Rectangle {
                    objectName: "saveOptionsCard"
                    Layout.fillWidth: true
                    Layout.minimumHeight: Math.max(104, optionsColumn.implicitHeight + 32)
                    Layout.preferredHeight: Layout.minimumHeight
                    radius: 5
                    color: Theme.surfaceColor("white")
                    border.color: Theme.line

                    ColumnLayout {
                        id: optionsColumn
                        anchors.fill: parent
                        anchors.margins: 16

                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                Layout.fillWidth: true
                                text: i18n.text("冲突处理")
                                font.family: Theme.font
                                font.pixelSize: Theme.fontBody
                                color: Theme.ink
                                wrapMode: Text.Wrap
                            }
                            // A fixed count model: the entry texts follow a language switch without the box
                            // losing the user's choice, which a replaced model would reset.
                            ComboBox {
                                id: conflict
                                objectName: "saveConflict"
                                Layout.preferredWidth: 260
                                Layout.minimumWidth: 0
                                model: 2
                                enabled: !recovery.busy
                                font.family: Theme.font
                                font.pixelSize: Theme.fontControl
                                displayText: page.conflictText(currentIndex)
                                delegate: ItemDelegate {
                                    required property int index
                                    width: conflict.width
                                    text: page.conflictText(index)
                                    font: conflict.font
                                    highlighted: conflict.highlightedIndex === index
                                }
                                Component.onCompleted: currentIndex = preferences.skipExisting ? 1 : 0
                            }
                        }

                        SelectionBox {
                            id: preserve
                            objectName: "savePreserve"
                            Layout.fillWidth: true
                            text: i18n.text("保留原始目录结构")
                            enabled: !recovery.busy
                            Component.onCompleted: checked = preferences.preserveDirectories
                        }
                    }
                }

                ProgressBar {
                    objectName: "saveProgressBar"
                    Layout.fillWidth: true
                    visible: page.recovering
                    from: 0
                    to: 1
                    value: recovery.progress
                }

                Text {
                    objectName: "saveProgressText"
                    Layout.fillWidth: true
                    visible: page.recovering
                    text: i18n.text("正在恢复… ") + page.percent(recovery.progress) + "%"
                    font.family: Theme.font
                    font.pixelSize: Theme.fontBody
                    color: Theme.teal
                    wrapMode: Text.Wrap
                }

                RowLayout {
                    Layout.fillWidth: true
                    ActionButton {
                        objectName: "saveBackButton"
                        text: recovery.busy ? i18n.text("取消恢复") : i18n.text("返回")
                        onClicked: {
                            if (recovery.busy)
                                recovery.stop()
                            else
                                recovery.page = 3
                        }
                    }
                    Item { Layout.fillWidth: true }
                    ActionButton {
                        objectName: "saveRecoverButton"
                        primary: true
                        text: i18n.text("恢复 ") + page.selectedCount + i18n.text(" 个文件")
                        enabled: !recovery.busy && recovery.destination !== "" && page.selectedCount > 0
                        onClicked: recovery.recover(preserve.checked, page.skipExisting)
                    }
                }
            }

            FormSidePanel {
                id: summary
                objectName: "saveSummary"
                sideBySide: grid.columns === 2
                Layout.fillWidth: !sideBySide
                Layout.fillHeight: true
                Layout.minimumWidth: sideBySide ? Theme.formSideWidth : 0
                Layout.maximumWidth: sideBySide ? Theme.formSideWidth : Infinity
                Layout.preferredWidth: Theme.formSideWidth
                Layout.preferredHeight: implicitHeight
                implicitHeight: summaryColumn.implicitHeight + 52

                ColumnLayout {
                    id: summaryColumn
                    anchors.fill: parent
                    anchors.margins: 24
                    spacing: 20

                    Text {
                        Layout.fillWidth: true
                        text: i18n.text("恢复摘要")
                        font.family: Theme.font
                        font.pixelSize: Theme.fontSection
                        color: Theme.ink
                        wrapMode: Text.Wrap
                    }

                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 92
                        Layout.preferredHeight: 92
                        radius: 46
                        color: Theme.soft
                        Text {
                            objectName: "saveSummaryCount"
                            anchors.fill: parent
                            anchors.margins: 8
                            text: page.selectedCount
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            fontSizeMode: Text.Fit
                            minimumPixelSize: 12
                            font.family: Theme.font
                            font.pixelSize: Theme.fontStatistic
                            color: Theme.teal
                        }
                    }

                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: i18n.text("个文件待恢复")
                        font.family: Theme.font
                        font.pixelSize: Theme.fontLead
                        color: Theme.ink
                        wrapMode: Text.Wrap
                    }

                    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.line }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        PrototypeIcon {
                            name: "save-summary-size"
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 28
                            Layout.alignment: Qt.AlignTop
                        }
                        Text {
                            objectName: "saveSummarySize"
                            Layout.fillWidth: true
                            text: i18n.text("预计大小\n") + recovery.files.selectedSize
                            lineHeight: 1.7
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                            color: Theme.muted
                            wrapMode: Text.Wrap
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        PrototypeIcon {
                            name: "save-summary-disk"
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 28
                            Layout.alignment: Qt.AlignTop
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            spacing: 8
                            Text {
                                Layout.fillWidth: true
                                text: i18n.text("保存位置\n").trim()
                                font.family: Theme.font
                                font.pixelSize: Theme.fontBody
                                color: Theme.muted
                                wrapMode: Text.Wrap
                            }
                            Text {
                                objectName: "saveSummaryDestination"
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                text: recovery.destination !== "" ? recovery.destination : i18n.text("选择另一块磁盘")
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                                clip: true
                                font.family: Theme.font
                                font.pixelSize: Theme.fontBody
                                color: Theme.muted
                                readonly property string fullPath: recovery.destination
                                readonly property bool showsFullPath: destinationHover.hovered && fullPath !== ""
                                ToolTip.visible: showsFullPath
                                ToolTip.text: fullPath
                                HoverHandler { id: destinationHover }
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        PrototypeIcon {
                            name: "save-summary-conflict"
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 28
                            Layout.alignment: Qt.AlignTop
                        }
                        Text {
                            objectName: "saveSummaryConflict"
                            Layout.fillWidth: true
                            text: i18n.text("冲突处理\n") + page.conflictText(conflict.currentIndex)
                            lineHeight: 1.7
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                            color: Theme.muted
                            wrapMode: Text.Wrap
                        }
                    }

                    Item { Layout.fillHeight: true }

                    Text {
                        Layout.fillWidth: true
                        text: i18n.text("成功表示数据已读取并写入，不保证内容完整。请打开恢复后的文件检查。")
                        lineHeight: 1.6
                        font.family: Theme.font
                        font.pixelSize: Theme.fontCaption
                        color: Theme.muted
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
