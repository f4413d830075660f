import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Korvel.Recovery

// The outcome of the last recovery as the controller recorded it: counts, size, the destination with a
// button that opens it, the error lines, and the way to a new task. Everything is bound to the
// controller, so the page shows the same outcome whenever it is shown again.
PageScroll {
    id: page
    objectName: "completePage"
    contentHeight: Math.max(availableHeight, settledHeight + 48)

    // The card's height follows on the next turn of the event loop: laying the card out re-wraps its
    // texts, which must not feed the scroller's content height within the same binding.
    property real settledHeight: 0
    Component.onCompleted: settledHeight = resultCard.height
    Timer {
        id: settle
        interval: 0
        onTriggered: page.settledHeight = resultCard.height
    }

    Rectangle {
        id: resultCard
        objectName: "resultCard"
        width: Math.min(920, page.availableWidth - 48)
        x: (page.availableWidth - width) / 2
        y: 24
        height: resultContent.implicitHeight + 56
        onHeightChanged: settle.restart()
        radius: 8
        border.color: Theme.line
        color: Theme.surfaceColor("white")

        ColumnLayout {
            id: resultContent
            objectName: "resultContent"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 28
            spacing: 20

            PrototypeIcon {
                objectName: "completionStatusIcon"
                name: recovery.failed > 0 ? "save-warning" : "complete-success"
                Layout.preferredWidth: 66
                Layout.preferredHeight: 66
                Layout.alignment: Qt.AlignHCenter
            }

            Text {
                objectName: "completeTitle"
                Layout.fillWidth: true
                text: recovery.failed > 0 ? i18n.text("恢复结束，存在未完成项目") : i18n.text("恢复完成")
                font.family: Theme.font
                font.pixelSize: Theme.fontPageTitle
                font.bold: true
                color: Theme.ink
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "completeSummary"
                Layout.fillWidth: true
                text: i18n.text("已写入 ") + recovery.success + i18n.text(" 个文件。请检查恢复文件的完整性。")
                font.family: Theme.font
                font.pixelSize: Theme.fontLead
                color: Theme.muted
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            RowLayout {
                objectName: "completeStatistics"
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8

                Repeater {
                    model: [
                        { name: i18n.text("成功"), value: String(recovery.success), color: Theme.teal },
                        { name: i18n.text("失败 / 未完成"), value: String(recovery.failed), color: Theme.warning },
                        { name: i18n.text("总大小"), value: recovery.recoveredSize !== "" ? recovery.recoveredSize : "0 B",
                          color: Theme.teal }
                    ]
                    delegate: ColumnLayout {
                        id: statistic
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        spacing: 12
                        Text {
                            Layout.fillWidth: true
                            text: statistic.modelData.name
                            font.family: Theme.font
                            font.pixelSize: Theme.fontLead
                            color: Theme.ink
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                        }
                        Text {
                            objectName: "completeStatisticValue"
                            Layout.fillWidth: true
                            text: statistic.modelData.value
                            font.family: Theme.font
                            font.pixelSize: Theme.fontStatistic
                            color: statistic.modelData.color
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            Rectangle {
                objectName: "completeDestinationCard"
                Layout.fillWidth: true
                Layout.minimumHeight: Math.max(91, destinationRow.implicitHeight + 36)
                Layout.preferredHeight: Layout.minimumHeight
                radius: 6
                border.color: Theme.line
                color: Theme.surfaceColor("#fbfdfc")

                RowLayout {
                    id: destinationRow
                    anchors.fill: parent
                    anchors.margins: 18
                    spacing: 20

                    Rectangle {
                        Layout.preferredWidth: 56
                        Layout.preferredHeight: 56
                        radius: 28
                        color: Theme.soft
                        PrototypeIcon { name: "complete-folder"; width: 36; height: 36; anchors.centerIn: parent }
                    }
                    Text {
                        objectName: "completeDestination"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: i18n.text("保存位置\n") + recovery.destination
                        font.family: Theme.font
                        font.pixelSize: Theme.fontBody
                        color: Theme.ink
                        lineHeight: 1.7
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    }
                    ActionButton {
                        objectName: "completeOpenFolderButton"
                        text: i18n.text("打开目录")
                        onClicked: recovery.openDestination()
                    }
                }
            }

            ScrollView {
                id: errorsScroll
                objectName: "errorsScroll"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(132, errorList.implicitHeight + 8)
                Layout.maximumHeight: 132
                visible: recovery.recoveryErrors.length > 0
                contentWidth: availableWidth
                contentHeight: errorList.implicitHeight
                clip: true
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                Text {
                    id: errorList
                    objectName: "errorList"
                    width: errorsScroll.availableWidth
                    text: recovery.recoveryErrors.map(line => i18n.savedText(line)).join("\n")
                    font.family: Theme.font
                    font.pixelSize: Theme.fontCaption
                    color: Theme.warning
                    wrapMode: Text.Wrap
                }
            }

            ActionButton {
                objectName: "completeNewTaskButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.minimumWidth: 180
                Layout.topMargin: 4
                primary: true
                text: i18n.text("开始新任务")
                onClicked: recovery.newTask()
            }

            Text {
                Layout.fillWidth: true
                text: i18n.text("建议检查恢复后的文件，并定期备份重要数据。")
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
                color: Theme.muted
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }
}
