import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Korvel.Recovery

// The single-file preview of the results panel: the focused file large, with its selection box, name,
// details (on a narrow page, where the quick-info panel is hidden), the large preview pane and a
// filmstrip of every file of the filtered view through which the focus moves from file to file.
Item {
    id: region
    objectName: "resultPreviewMode"
    required property Item page

    readonly property var file: recovery.focused
    readonly property int focusedId: file.fileId === undefined ? -1 : file.fileId
    // The preview column's own height; the results panel adds its margins to it for its minimum
    // height in this view.
    implicitHeight: previewContent.implicitHeight

    function valueOr(value, fallback) {
        return value === undefined || value === null || String(value) === "" ? fallback : String(value)
    }
    function nameText(file) { return valueOr(file.fileName, i18n.text("请选择一个文件")) }
    function detailsText(file) {
        return valueOr(file.filePath, "")
                + i18n.text("\n大小：") + valueOr(file.sizeText, "—")
                + i18n.text("  ·  类型：") + valueOr(file.extension, "—").toUpperCase()
                + i18n.text("\n修改时间：") + valueOr(file.modified, i18n.text("未知"))
                + i18n.text("  ·  恢复完整性：待验证")
    }

    // One wheel notch (120) moves the strip by one card and its gap; a touchpad's pixel delta moves it
    // by exactly that much. The result stays between the strip's first and last scroll position.
    function stripWheelDelta(pixelDeltaY, angleDeltaY, spacing) {
        return pixelDeltaY !== 0 ? pixelDeltaY : angleDeltaY / 120 * (86 + spacing)
    }
    function stripScrollTarget(contentX, delta, originX, contentWidth, width) {
        const end = originX + Math.max(0, contentWidth - width)
        return Math.min(end, Math.max(originX, contentX - delta))
    }

    function scrollStripHorizontally(pixelDeltaX, angleDeltaX) {
        if (pixelDeltaX !== 0) {
            previewStrip.cancelFlick()
            previewStrip.contentX = stripScrollTarget(previewStrip.contentX, pixelDeltaX, previewStrip.originX,
                                                      previewStrip.contentWidth, previewStrip.width)
        } else if (angleDeltaX !== 0) {
            const least = previewStrip.maximumFlickVelocity / 4
            previewStrip.flick(angleDeltaX > 0 ? Math.max(angleDeltaX * 2, least)
                                               : Math.min(angleDeltaX * 2, -least), 0)
        }
    }

    // Stands in the results panel in every view while the view holds no file.
    Text {
        objectName: "emptyResultsMessage"
        anchors.centerIn: parent
        width: parent.width - 40
        visible: recovery.results.count === 0
        text: recovery.scanning ? i18n.text("正在寻找可恢复的文件…\n文件将在扫描过程中陆续显示")
                                : i18n.text("没有符合条件的文件\n可尝试切换分类、清除搜索或使用深度扫描")
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        lineHeightMode: Text.ProportionalHeight
        lineHeight: 1.8
        font.family: Theme.font
        font.pixelSize: Theme.fontBody
        color: Theme.muted
    }

    ColumnLayout {
        id: previewContent
        objectName: "largePreviewContent"
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10
        visible: region.page.viewMode === 2 && recovery.results.count > 0

        RowLayout {
            id: headerRow
            Layout.fillWidth: true

            Text {
                objectName: "singlePreviewTitle"
                Layout.fillWidth: true
                text: i18n.text("单文件预览")
                elide: Text.ElideRight
                font.family: Theme.font
                font.pixelSize: Theme.fontSection
                font.bold: true
                color: Theme.ink
            }
            ResultSelectionBox {
                id: focusedFileSelection
                objectName: "focusedFileSelection"
                fileId: region.focusedId
                visible: fileId >= 0
                text: i18n.text("选择此文件")
                Accessible.name: i18n.text("选择当前预览文件")
                viewportActive: region.page.viewMode === 2
                                && region.page.inViewport(focusedFileSelection, region.page, headerRow.y)
            }
        }

        Text {
            objectName: "focusedFileName"
            Layout.fillWidth: true
            text: region.nameText(region.file)
            elide: Text.ElideMiddle
            clip: true
            font.family: Theme.font
            font.pixelSize: Theme.fontBody
            color: Theme.muted
        }

        Text {
            objectName: "focusedFileDetails"
            Layout.fillWidth: true
            visible: !region.page.wide
            text: region.detailsText(region.file)
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted
        }

        PreviewPane {
            id: largePane
            objectName: "largePreviewPane"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 210
            compact: false
            active: visible && region.page.viewMode === 2 && recovery.page === 3
        }

        ListView {
            id: previewStrip
            objectName: "previewStrip"
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            reuseItems: true
            currentIndex: -1
            highlightFollowsCurrentItem: false
            keyNavigationEnabled: false
            boundsBehavior: Flickable.StopAtBounds
            model: region.page.viewMode === 2 ? recovery.results : null

            WheelHandler {
                objectName: "previewStripWheel"
                target: null
                orientation: Qt.Vertical
                acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                enabled: region.page.viewMode === 2 && recovery.page === 3
                onWheel: (event) => {
                    // Only horizontal motion: this handler cannot hand the event back to the list (it
                    // has taken it already), so it moves the strip the way the list's own wheel
                    // handling does: a touchpad's pixels directly, a wheel's notches as a flick.
                    if (event.pixelDelta.y === 0 && event.angleDelta.y === 0) {
                        region.scrollStripHorizontally(event.pixelDelta.x, event.angleDelta.x)
                        event.accepted = true
                        return
                    }
                    const delta = region.stripWheelDelta(event.pixelDelta.y, event.angleDelta.y,
                                                         previewStrip.spacing)
                    previewStrip.cancelFlick()
                    previewStrip.contentX = region.stripScrollTarget(previewStrip.contentX, delta,
                                                                     previewStrip.originX,
                                                                     previewStrip.contentWidth,
                                                                     previewStrip.width)
                    event.accepted = true
                }
            }

            delegate: Rectangle {
                id: stripCard
                objectName: "stripCard"
                required property int fileId
                required property string fileName
                required property string thumbnail
                required property string category
                required property string extension
                property bool pooled: false

                readonly property bool onScreen: region.page.viewMode === 2 && !pooled
                                                 && x + width > previewStrip.contentX
                                                 && x < previewStrip.contentX + previewStrip.width
                                                 && region.page.inViewport(stripCard, region.page, previewStrip.y)

                ListView.onPooled: pooled = true
                ListView.onReused: pooled = false

                width: 86
                height: 60
                radius: 3
                color: Theme.soft
                border.color: fileId === region.focusedId ? Theme.teal : Theme.line

                ThumbnailImage {
                    anchors.fill: parent
                    anchors.margins: 4
                    fileId: stripCard.fileId
                    imageUrl: stripCard.thumbnail
                    category: stripCard.category
                    viewportActive: stripSelection.viewportActive
                }

                Text {
                    anchors.centerIn: parent
                    width: parent.width - 8
                    visible: stripCard.thumbnail === ""
                    text: stripCard.extension.toUpperCase()
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    font.family: Theme.font
                    font.pixelSize: Theme.fontCaption
                    color: Theme.muted
                }

                TapHandler {
                    onTapped: region.page.showFile(stripCard.fileId)
                }

                ResultSelectionBox {
                    id: stripSelection
                    objectName: "previewStripSelection"
                    x: 0
                    y: 0
                    fileId: stripCard.fileId
                    viewportActive: stripCard.onScreen
                    Accessible.name: i18n.text("选择 ") + stripCard.fileName
                }
            }
        }
    }
}
