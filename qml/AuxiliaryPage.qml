import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Korvel.Recovery

// The scan history: summaries of the latest scans, for reading only. A summary is not a scan state, so
// the way back into past results is loading a scan-state file, which this page offers; the controller
// then shows the results page with the loaded results.
PageScroll {
    id: page
    objectName: "auxiliaryPage"
    contentHeight: column.height + 48

    // The column's natural height is taken over on the next turn of the event loop: resizing the column
    // re-wraps its texts, which must not feed its own height within the same binding.
    property real settledHeight: 0
    Component.onCompleted: settledHeight = column.implicitHeight
    Timer {
        id: settle
        interval: 0
        onTriggered: page.settledHeight = column.implicitHeight
    }

    // History comes from the settings store: a damaged entry shows empty fields, never "undefined".
    function field(entry, key) {
        const value = entry ? entry[key] : undefined
        return value === undefined || value === null ? "" : String(value)
    }

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: page.availableWidth - 48
        height: Math.max(page.availableHeight - 48, page.settledHeight)
        onImplicitHeightChanged: settle.restart()
        spacing: 24

        Text {
            objectName: "auxiliaryPageTitle"
            text: i18n.text("扫描记录")
            font.family: Theme.font
            font.pixelSize: Theme.fontPageTitle
            font.bold: true
            color: Theme.ink
        }

        Text {
            Layout.fillWidth: true
            text: i18n.text("保留最近 30 次扫描摘要。完整扫描状态需在结果页另行保存为 .korscan 文件；打开状态文件即可自动识别原扫描源并进入结果页，无需预先选盘。请保持原磁盘或镜像可访问；加载不会自动重新扫描，摘要记录本身不是扫描状态文件。")
            wrapMode: Text.Wrap
            lineHeight: 1.7
            font.family: Theme.font
            font.pixelSize: Theme.fontBody
            color: Theme.muted
        }

        ActionButton {
            objectName: "historyLoadButton"
            text: recovery.scanStateLoading ? i18n.text("正在加载…") : i18n.text("加载扫描状态")
            enabled: !recovery.busy
            onClicked: recovery.chooseLoadScanState()
        }

        ListView {
            id: historyList
            objectName: "historyList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 240
            Layout.preferredHeight: 360
            visible: recovery.page === 6
            clip: true
            spacing: 10
            model: recovery.history
            ScrollBar.vertical: ScrollBar { objectName: "historyScrollBar" }

            delegate: Rectangle {
                id: row
                required property var modelData
                objectName: "historyRow"
                width: historyList.width
                height: 84
                radius: 5
                border.color: Theme.line
                color: Theme.surfaceColor("white")

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 10
                    Text {
                        objectName: "historyRowTitle"
                        Layout.fillWidth: true
                        text: page.field(row.modelData, "name") + "   ·   " + page.field(row.modelData, "date")
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        clip: true
                        font.family: Theme.font
                        font.pixelSize: Theme.fontBody
                        color: Theme.ink
                    }
                    Text {
                        objectName: "historyRowDetail"
                        Layout.fillWidth: true
                        text: i18n.savedText(page.field(row.modelData, "status")) + "   ·   "
                              + Math.trunc(Number(row.modelData.count) || 0) + i18n.text(" 个文件")
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        clip: true
                        font.family: Theme.font
                        font.pixelSize: Theme.fontCaption
                        color: Theme.muted
                    }
                }
            }

            Text {
                objectName: "historyEmptyLabel"
                anchors.centerIn: parent
                visible: recovery.history.length === 0
                text: i18n.text("尚无扫描记录")
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
                color: Theme.muted
            }
        }

        Item {
            Layout.fillHeight: true
            visible: recovery.page !== 6
        }

        ActionButton {
            objectName: "historyReturnButton"
            text: i18n.text("返回数据恢复")
            onClicked: recovery.returnToRecovery()
        }
    }
}
