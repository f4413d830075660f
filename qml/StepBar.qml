import QtQuick
import Korvel.Recovery

// The five steps of a recovery task (scenario, disk, file types, results, save) as numbered circles
// joined by lines; reached steps are ticked, the current one is highlighted. Reads only recovery.page.
Item {
    id: bar
    implicitHeight: 84

    property real maximumContentWidth: Theme.formContentWidth
    property real contentPadding: Theme.formPadding
    property int step: Math.min(recovery.page, 4)

    readonly property bool allDone: recovery.page === 5
    readonly property var labels: ["选择场景", "选择磁盘", "文件类型", "扫描结果", "恢复保存"]

    Row {
        id: steps
        objectName: "stepRow"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.max(0, Math.min(bar.maximumContentWidth, bar.width - 2 * bar.contentPadding))
        height: bar.height

        Repeater {
            model: 5
            delegate: Item {
                id: cell
                required property int index
                readonly property bool reached: cell.index <= bar.step
                readonly property bool ticked: cell.index < bar.step || bar.allDone
                objectName: "step" + cell.index
                width: steps.width / 5
                height: steps.height

                Rectangle {
                    objectName: "connector"
                    visible: cell.index < 4
                    x: cell.width / 2 + 20
                    y: 27
                    width: Math.max(0, cell.width - 40)
                    height: 1
                    color: cell.index < bar.step ? Theme.teal : Theme.line
                }
                Rectangle {
                    objectName: "circle"
                    x: (cell.width - width) / 2
                    y: 14
                    width: 26
                    height: 26
                    radius: 13
                    border.width: 1
                    color: cell.reached ? Theme.teal : Theme.paper
                    border.color: cell.reached ? Theme.teal : Theme.line
                    Text {
                        objectName: "mark"
                        anchors.centerIn: parent
                        text: cell.ticked ? "✓" : String(cell.index + 1)
                        font.family: Theme.font
                        font.pixelSize: Theme.fontStep
                        color: cell.reached ? Theme.onAccent : Theme.muted
                    }
                }
                Text {
                    objectName: "label"
                    x: 4
                    y: 48
                    width: cell.width - 8
                    height: 34
                    text: i18n.text(bar.labels[cell.index])
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignTop
                    wrapMode: Text.WordWrap
                    fontSizeMode: Text.Fit
                    minimumPixelSize: 10
                    font.family: Theme.font
                    font.pixelSize: Theme.fontBody
                    color: cell.index === bar.step ? Theme.teal : Theme.muted
                }
            }
        }
    }
}
