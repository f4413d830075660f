import QtQuick
import QtQuick.Controls.Basic
import Korvel.Recovery

// The thumbnail grid of the results panel: one card per file of recovery.results. Cards exist only for
// the rows the grid shows, are recycled while scrolling, and talk to the file model and the thumbnail
// service only while they are on screen.
Item {
    id: region
    objectName: "resultGridView"
    required property Item page
    readonly property alias grid: grid

    visible: page.viewMode === 0

    // Counts moves of this region and of its ancestors within the page. The on-screen test maps
    // coordinates, which bindings cannot track, so delegates read this to be tested again when a
    // layout places the region after they were made, not only when something scrolls.
    property int placement: 0
    function followPlacement() {
        grid.yChanged.connect(region.bumpPlacement)
        for (let item = region; item && item !== page; item = item.parent)
            item.yChanged.connect(region.bumpPlacement)
    }
    function bumpPlacement() { ++placement }
    Component.onCompleted: {
        followPlacement()
        bumpPlacement()
    }

    // As many columns as cells of at least 142 fit, never fewer than 2; the cells share the width.
    function columnsFor(width) { return Math.max(2, Math.floor(width / 142)) }

    // The glyph of a card without a thumbnail.
    function glyphFor(category) {
        switch (category) {
        case "图片": return "image"
        case "视频": return "video"
        case "音频": return "audio"
        case "压缩包": return "archive"
        default: return "file"
        }
    }

    GridView {
        id: grid
        objectName: "thumbnailGrid"
        anchors.fill: parent
        anchors.margins: 8
        visible: region.page.viewMode === 0
        clip: true
        // No model while another view is shown: no cards then, and the grid starts from the top again.
        model: region.page.viewMode === 0 ? recovery.results : null
        cellWidth: width / region.columnsFor(width)
        cellHeight: 158
        reuseItems: true
        // No cards are kept ready beyond the visible band: on the software renderer every kept card is
        // drawn and re-tested on each scroll step, which cost more than making a row as it comes in.
        cacheBuffer: 0
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { }

        delegate: Rectangle {
            id: card
            objectName: "thumbnailCard"
            required property int fileId
            required property string fileName
            required property string extension
            required property string category
            required property string sizeText
            required property string thumbnail
            // Set while the grid keeps the card in its pool for reuse: a pooled card keeps its last
            // place, which may still lie in the visible band.
            property bool pooled: false
            readonly property bool checked: selection.checkState === Qt.Checked

            GridView.onPooled: pooled = true
            GridView.onReused: pooled = false

            width: grid.cellWidth - 9
            height: 148
            radius: 5
            border.color: checked ? Theme.teal : Theme.line
            color: checked ? Theme.surfaceColor("#f0f8f6") : Theme.surfaceColor("#fdfefd")

            // A tap focuses the file; a double tap also opens the single-file preview. Declared under
            // the selection box, which keeps its own clicks.
            MouseArea {
                anchors.fill: parent
                onClicked: region.page.showFile(card.fileId)
                onDoubleClicked: {
                    region.page.showFile(card.fileId)
                    region.page.viewMode = 2
                }
            }

            Rectangle {
                id: well
                objectName: "thumbnailWell"
                x: 6
                y: 6
                width: card.width - 12
                height: 94
                radius: 3
                color: Theme.surfaceColor("#f4f6f5")

                ThumbnailImage {
                    anchors.fill: parent
                    fileId: card.fileId
                    imageUrl: card.thumbnail
                    category: card.category
                    viewportActive: selection.viewportActive
                }

                Column {
                    objectName: "thumbnailPlaceholder"
                    anchors.centerIn: parent
                    width: well.width - 12
                    spacing: 7
                    visible: card.thumbnail.length === 0
                    Glyph {
                        objectName: "thumbnailGlyph"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 44
                        height: 44
                        name: region.glyphFor(card.category)
                    }
                    Text {
                        objectName: "thumbnailCaption"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: card.extension.length > 0 ? card.extension.toUpperCase() : "FILE"
                        font.family: Theme.font
                        font.pixelSize: Theme.fontCaption
                        color: Theme.muted
                    }
                }
            }

            Text {
                objectName: "thumbnailName"
                x: 8
                y: 106
                width: card.width - 16
                text: card.fileName
                elide: Text.ElideMiddle
                clip: true
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
                color: Theme.ink
            }

            Text {
                objectName: "thumbnailSize"
                x: 8
                y: 127
                text: card.sizeText
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }

            ResultSelectionBox {
                id: selection
                objectName: "thumbnailSelection"
                x: 0
                y: 0
                fileId: card.fileId
                Accessible.name: i18n.text("选择 ") + card.fileName
                // Only a card on screen follows the selection and asks for its thumbnail.
                viewportActive: region.page.viewMode === 0 && !card.pooled
                                && card.y + card.height > grid.contentY && card.y < grid.contentY + grid.height
                                && region.page.inViewport(card, region.page, card.y + grid.contentY + region.placement)
            }
        }
    }
}
