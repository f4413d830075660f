import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Korvel.Recovery

// Settings: the five stored preferences, the scan history, the diagnostics log and the interface
// language. Every control writes through at once on user interaction only and otherwise shows the stored
// value, so a reset or a change made elsewhere shows immediately. Clearing and restoring ask first.
ServicePage {
    id: page
    objectName: "settingsPage"

    // Which action the confirmation dialog stands for: "history", "diagnostics" or "defaults".
    property string confirmation: ""

    function askToConfirm(action) {
        confirmation = action
        confirm.open()
    }

    title: i18n.text("设置")
    subtitle: i18n.text("调整恢复和隐私偏好。设置仅保存在当前系统用户下，不更改扫描源的数据。")

    GridLayout {
        id: grid
        objectName: "settingsGrid"
        Layout.fillWidth: true
        columns: width < 820 ? 1 : 2
        columnSpacing: 16
        rowSpacing: 16

        ServiceCard {
            objectName: "recoverySettingsCard"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("恢复与保存")
                color: Theme.ink
                font.pixelSize: Theme.fontSection
                font.bold: true
            }
            SelectionBox {
                objectName: "preserveDirectoriesSwitch"
                Layout.fillWidth: true
                text: i18n.text("默认保留原始目录结构")
                checked: preferences.preserveDirectories
                onToggled: preferences.preserveDirectories = checked
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                ServiceText {
                    text: i18n.text("同名文件")
                    color: Theme.ink
                }
                ComboBox {
                    id: conflictChoice
                    objectName: "conflictChoice"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    font.family: Theme.font
                    font.pixelSize: Theme.fontControl
                    model: [i18n.text("自动重命名"), i18n.text("跳过同名文件")]
                    currentIndex: preferences.skipExisting ? 1 : 0
                    onActivated: index => preferences.skipExisting = index === 1
                    Accessible.name: i18n.text("同名文件")
                    background: Rectangle {
                        implicitHeight: 38
                        radius: 5
                        color: Theme.surfaceColor("white")
                        border.width: 1
                        border.color: conflictChoice.activeFocus ? Theme.teal : Theme.line
                    }
                }
            }
            SelectionBox {
                objectName: "openAfterSaveSwitch"
                Layout.fillWidth: true
                text: i18n.text("恢复完成后打开保存目录")
                checked: preferences.openAfterSave
                onToggled: preferences.openAfterSave = checked
            }
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("每次恢复均需选择并授权安全目标目录，禁止保存回扫描源磁盘。上述选项也可在保存页面单次调整。")
            }
        }

        ServiceCard {
            objectName: "historySettingsCard"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("扫描记录与预览")
                color: Theme.ink
                font.pixelSize: Theme.fontSection
                font.bold: true
            }
            SelectionBox {
                objectName: "rememberHistorySwitch"
                Layout.fillWidth: true
                text: i18n.text("保留最近 30 次扫描摘要")
                checked: preferences.rememberHistory
                onToggled: preferences.rememberHistory = checked
            }
            ServiceText {
                objectName: "historyCountLine"
                Layout.fillWidth: true
                text: i18n.text("当前保留 ") + recovery.history.length
                      + i18n.text(" 条记录。关闭后不再写入新摘要，已有记录可手动清除；不会删除恢复文件。")
            }
            ActionButton {
                objectName: "clearHistoryButton"
                text: i18n.text("清除扫描记录")
                enabled: recovery.history.length > 0 && !recovery.busy
                onClicked: page.askToConfirm("history")
            }
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("预览仅在内存中处理，不写入临时修复文件，因此无需设置磁盘缓存上限或清理过期修复缓存。")
            }
        }

        ServiceCard {
            objectName: "privacySettingsCard"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("隐私与安全")
                color: Theme.ink
                font.pixelSize: Theme.fontSection
                font.bold: true
            }
            SelectionBox {
                objectName: "diagnosticsSwitch"
                Layout.fillWidth: true
                text: i18n.text("启用本地诊断日志（默认关闭）")
                checked: preferences.diagnosticsEnabled
                onToggled: preferences.diagnosticsEnabled = checked
            }
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("仅记录事件名称、时间和应用版本，不记录文件名、路径、文件内容或账号信息，不会自动上传。")
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                ServiceText {
                    objectName: "diagnosticsSizeLine"
                    Layout.fillWidth: true
                    text: i18n.text("日志占用：") + preferences.diagnosticsSize
                }
                ActionButton {
                    objectName: "clearDiagnosticsButton"
                    text: i18n.text("清除日志")
                    onClicked: page.askToConfirm("diagnostics")
                }
            }
        }

        ServiceCard {
            objectName: "interfaceSettingsCard"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("界面与平台")
                color: Theme.ink
                font.pixelSize: Theme.fontSection
                font.bold: true
            }
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("界面语言")
                color: Theme.ink
            }
            ComboBox {
                id: languageSelector
                objectName: "languageSelector"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                font.family: Theme.font
                font.pixelSize: Theme.fontControl
                model: i18n.names
                currentIndex: i18n.codes.indexOf(i18n.selected)
                onActivated: index => i18n.selected = i18n.codes[index]
                Accessible.name: i18n.text("界面语言")
                background: Rectangle {
                    implicitHeight: 38
                    radius: 5
                    color: Theme.surfaceColor("white")
                    border.width: 1
                    border.color: languageSelector.activeFocus ? Theme.teal : Theme.line
                }
            }
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("语言切换立即生效，不会中断当前扫描或恢复任务。")
            }
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("Korvel Data Recovery 浅色主题；使用系统原生标题栏和 DPI 缩放。")
            }
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("Linux 版：以当前用户身份运行；读取整块磁盘需要 root 权限或 disk 用户组成员身份，磁盘始终以只读方式访问。")
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        ServiceText {
            objectName: "settingsStatus"
            Layout.fillWidth: true
            text: i18n.savedText(preferences.status)
        }
        ActionButton {
            objectName: "settingsPrivacyButton"
            quiet: true
            text: i18n.text("隐私政策")
            onClicked: legal.openSection("privacy")
        }
        ActionButton {
            objectName: "restoreDefaultsButton"
            text: i18n.text("恢复默认设置")
            onClicked: page.askToConfirm("defaults")
        }
    }

    Dialog {
        id: confirm
        objectName: "settingsConfirmDialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(460, (parent ? parent.width : 508) - 48)
        modal: true
        standardButtons: Dialog.Ok | Dialog.Cancel
        font.family: Theme.font
        title: page.confirmation === "defaults" ? i18n.text("恢复默认设置？")
             : page.confirmation === "history" ? i18n.text("清除扫描记录？")
             : i18n.text("清除诊断日志？")
        // A layout gives the wrapped text its width before its height is asked for.
        contentItem: ColumnLayout {
            ServiceText {
                objectName: "settingsConfirmText"
                Layout.fillWidth: true
                text: page.confirmation === "defaults"
                      ? i18n.text("恢复保存偏好和隐私开关默认值，不退出账号、不删除记录或恢复文件。")
                      : i18n.text("此操作无法撤销，但不会删除源文件、当前扫描结果或已恢复文件。")
            }
        }
        onAccepted: {
            if (page.confirmation === "defaults")
                preferences.resetDefaults()
            else if (page.confirmation === "history")
                recovery.clearHistory()
            else
                preferences.clearDiagnostics()
        }
    }

    LegalDialog {
        id: legal
    }
}
