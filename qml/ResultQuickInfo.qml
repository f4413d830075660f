import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Korvel.Recovery

// The right-hand column of the results page on a wide window: the focused file at a glance (a small
// preview, name, folder, size, type, modification time, integrity note and preview message). It keeps
// no state: everything follows the controller's focused file and preview message.
Rectangle {
    id: panel
    objectName: "quickInfoPanel"
    required property Item page

    readonly property var file: recovery.focused

    // A value of the focused file, or the fixed fallback while it is empty or missing.
    function valueOr(value, fallback) {
        return value === undefined || value === null || String(value) === "" ? fallback : String(value)
    }
    function nameText(file) { return valueOr(file.fileName, i18n.text("尚未选择文件")) }
    function pathText(file) { return valueOr(file.filePath, i18n.text("点击文件查看详细信息")) }
    function sizeText(file) { return i18n.text("大小       ") + valueOr(file.sizeText, "—") }
    function typeText(file) { return i18n.text("类型       ") + valueOr(file.extension, "—").toUpperCase() }
    function modifiedText(file) { return i18n.text("修改时间   ") + valueOr(file.modified, i18n.text("未知")) }

    visible: page.wide
    implicitWidth: 220
    implicitHeight: quickInfo.implicitHeight
    Layout.preferredWidth: 220
    Layout.minimumWidth: 220
    Layout.maximumWidth: 220
    Layout.fillHeight: true
    // The body row never gets shorter than the content; a short window scrolls the page instead.
    Layout.minimumHeight: quickInfo.implicitHeight
    color: Theme.surfaceColor("#fcfdfc")

    Rectangle {
        width: 1
        height: parent.height
        color: Theme.line
    }

    ColumnLayout {
        id: quickInfo
        objectName: "quickInfo"
        anchors.fill: parent
        anchors.leftMargin: 17
        spacing: 10
        // The wrapping rows are given the column's width from the start (not only by the layout), so
        // their heights are right before the page's body measures this column.

        Text {
            objectName: "quickInfoTitle"
            text: i18n.text("快速预览")
            font.family: Theme.font
            font.pixelSize: Theme.fontSection
            font.bold: true
            color: Theme.ink
        }

        PreviewPane {
            objectName: "quickPreviewPane"
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            compact: true
            visible: panel.page.viewMode !== 2
            active: panel.page.wide && panel.page.viewMode !== 2 && recovery.page === 3
        }

        Text {
            objectName: "quickInfoName"
            Layout.fillWidth: true
            width: quickInfo.width
            text: panel.nameText(panel.file)
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.font
            font.pixelSize: Theme.fontBody
            color: Theme.ink

            HoverHandler { id: quickNameHover; objectName: "quickNameHover" }
            ToolTip.visible: quickNameHover.hovered
            ToolTip.delay: 600
            ToolTip.text: text
        }

        Text {
            objectName: "quickInfoPath"
            Layout.fillWidth: true
            width: quickInfo.width
            text: panel.pathText(panel.file)
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted

            HoverHandler { id: quickPathHover; objectName: "quickPathHover" }
            ToolTip.visible: quickPathHover.hovered
            ToolTip.delay: 600
            ToolTip.text: text
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.line
        }

        Text {
            objectName: "quickInfoSize"
            text: panel.sizeText(panel.file)
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted
        }

        Text {
            objectName: "quickInfoType"
            Layout.fillWidth: true
            width: quickInfo.width
            text: panel.typeText(panel.file)
            elide: Text.ElideRight
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted
        }

        Text {
            objectName: "quickInfoModified"
            Layout.fillWidth: true
            width: quickInfo.width
            text: panel.modifiedText(panel.file)
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted
        }

        Text {
            objectName: "quickInfoIntegrity"
            text: i18n.text("恢复完整性   待验证")
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.teal
        }

        Text {
            objectName: "quickInfoMessage"
            Layout.fillWidth: true
            width: quickInfo.width
            visible: text !== ""
            text: i18n.savedText(recovery.previewMessage)
            wrapMode: Text.WordWrap
            maximumLineCount: 3
            elide: Text.ElideRight
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.5
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
