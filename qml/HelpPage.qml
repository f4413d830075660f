import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Korvel.Recovery

// Help and feedback: recovery tips as question-and-answer cards, and a feedback form that sends only when
// the user presses submit; copying and exporting never touch the network.
ServicePage {
    id: page
    objectName: "helpPage"

    property bool feedbackVisible: false
    // "submitted", "copied", "saved", "limited", "error" or empty.
    property string outcome: ""
    property string ticket: ""
    readonly property bool validFeedback: description.text.trim().length > 0 && description.text.length <= 6000
    // Fetched again on a language switch, so that its language line follows.
    readonly property string systemInfo: {
        i18n.current
        return feedback.feedbackSystemInfo()
    }
    readonly property string feedbackText: i18n.text("反馈内容\n\n") + description.text.trim()
                                           + (includeSystem.checked ? i18n.text("\n\n技术信息\n") + systemInfo : "")

    title: i18n.text("帮助与反馈")
    subtitle: i18n.text("查看恢复建议，或把遇到的问题提交给 Korvel 支持团队。")

    Connections {
        target: feedback
        function onFeedbackFinished(result, ticket) {
            page.outcome = result
            page.ticket = ticket
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        ActionButton {
            objectName: "helpTabButton"
            text: i18n.text("使用帮助")
            primary: !page.feedbackVisible
            onClicked: page.feedbackVisible = false
        }
        ActionButton {
            objectName: "feedbackTabButton"
            text: i18n.text("问题反馈")
            primary: page.feedbackVisible
            onClicked: page.feedbackVisible = true
        }
    }

    ColumnLayout {
        objectName: "helpView"
        Layout.fillWidth: true
        spacing: 12
        visible: !page.feedbackVisible

        Repeater {
            model: [
                { title: "如何恢复丢失的数据？",
                  body: "选择丢失场景与扫描源 → 选择文件类型 → 扫描并预览 → 勾选文件 → 保存到另一块磁盘。请勿在丢失数据的磁盘上安装应用或写入新文件。" },
                { title: "扫描和恢复会修改源磁盘吗？",
                  body: "扫描源始终以只读方式访问。恢复前会检查目标位置及可用空间；磁盘扫描禁止保存回源物理磁盘，镜像扫描禁止覆盖源镜像。" },
                { title: "为什么文件不能预览或恢复？",
                  body: "被覆盖的数据、SSD TRIM、加密或严重损坏都可能使内容无法恢复；扩展名分类不代表支持该格式的完整预览。当前没有 APFS 目录级恢复能力。" },
                { title: "Linux 版需要哪些权限？",
                  body: "读取整块磁盘和分区需要 root 权限或 disk 用户组成员身份；没有这些权限时，仍可扫描您有读取权限的磁盘镜像文件。RAW / IMG / DD 镜像和未压缩 DMG 按字节读取，不支持 VHD / VHDX 容器解码。" }
            ]
            delegate: ServiceCard {
                required property var modelData
                objectName: "helpCard"
                Layout.fillWidth: true
                padding: 16
                ServiceText {
                    Layout.fillWidth: true
                    text: i18n.text(modelData.title)
                    color: Theme.ink
                    font.pixelSize: Theme.fontCard
                    font.bold: true
                }
                ServiceText {
                    Layout.fillWidth: true
                    text: i18n.text(modelData.body)
                }
            }
        }
    }

    ServiceCard {
        objectName: "feedbackView"
        Layout.fillWidth: true
        visible: page.feedbackVisible

        ServiceText {
            Layout.fillWidth: true
            text: i18n.text("只有点击“提交反馈”才会发送填写的内容。不要填写密码、验证码、敏感文件内容或私人路径；不会附带扫描文件或日志。")
        }
        ScrollView {
            objectName: "feedbackDescriptionScroll"
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            TextArea {
                id: description
                objectName: "feedbackDescription"
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
                color: Theme.ink
                placeholderTextColor: Theme.muted
                padding: 12
                selectByMouse: true
                enabled: !feedback.feedbackBusy
                placeholderText: i18n.text("请描述问题、重现步骤和预期结果（最多 6000 字符）")
                // A stale result never stands under an edited text.
                onTextChanged: {
                    page.outcome = ""
                    page.ticket = ""
                }
                background: Rectangle {
                    radius: 5
                    color: Theme.surfaceColor("white")
                    border.width: 1
                    border.color: description.activeFocus ? Theme.teal : Theme.line
                }
            }
        }
        ServiceText {
            objectName: "feedbackCounter"
            Layout.fillWidth: true
            text: description.text.length + i18n.text(" / 6000 字符")
            color: description.text.length > 6000 ? Theme.warning : Theme.muted
        }
        SelectionBox {
            id: includeSystem
            objectName: "includeSystemInfo"
            Layout.fillWidth: true
            text: i18n.text("附带基本技术信息（可选）")
            enabled: !feedback.feedbackBusy
        }
        ServiceText {
            objectName: "feedbackSystemInfo"
            Layout.fillWidth: true
            visible: includeSystem.checked
            text: page.systemInfo
        }
        Flow {
            Layout.fillWidth: true
            spacing: 10
            ActionButton {
                objectName: "submitFeedbackButton"
                primary: true
                text: feedback.feedbackBusy ? i18n.text("正在提交…") : i18n.text("提交反馈")
                enabled: page.validFeedback && !feedback.feedbackBusy && account.backendConfigured
                onClicked: feedback.submitFeedback(account.apiBaseUrl, description.text, includeSystem.checked)
            }
            ActionButton {
                objectName: "copyFeedbackButton"
                text: i18n.text("复制内容")
                enabled: page.validFeedback
                onClicked: page.outcome = feedback.copyFeedback(page.feedbackText) ? "copied" : "error"
            }
            ActionButton {
                objectName: "exportFeedbackButton"
                text: i18n.text("导出文本")
                enabled: page.validFeedback
                onClicked: exportDialog.open()
            }
        }
        ServiceText {
            objectName: "feedbackOutcome"
            Layout.fillWidth: true
            text: page.outcome === "submitted" ? i18n.text("反馈已提交，编号：") + page.ticket
                : page.outcome === "copied" ? i18n.text("已复制到剪贴板，未发送")
                : page.outcome === "saved" ? i18n.text("已导出本地文本，未发送")
                : page.outcome === "limited" ? i18n.text("提交过于频繁，请稍后再试")
                : page.outcome === "error" ? i18n.text("操作未完成，内容仍保留。可重试，或复制 / 导出后联系支持。")
                : i18n.text("提交后将显示真实反馈编号。")
            color: page.outcome === "error" || page.outcome === "limited" ? Theme.warning : Theme.muted
        }
    }

    FileDialog {
        id: exportDialog
        objectName: "exportDialog"
        title: i18n.text("导出反馈文本")
        fileMode: FileDialog.SaveFile
        defaultSuffix: "txt"
        nameFilters: [i18n.text("文本文件 (*.txt)")]
        onAccepted: page.exportTo(selectedFile)
    }

    // What the export dialog does with the chosen file; also the seam the tests drive.
    function exportTo(url) {
        page.outcome = feedback.saveFeedback(url, page.feedbackText) ? "saved" : "error"
    }
}
