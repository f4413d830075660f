import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import Korvel.Recovery

// The details list of the results panel: a header that selects every found file and sorts the view,
// and one recycled row per file of recovery.results. Rows talk to the file model and the thumbnail
// service only while they are on screen.
Item {
    id: region
    objectName: "resultDetailsView"
    required property Item page
    readonly property alias list: detailsList
    readonly property alias allSelection: allSelection

    visible: page.viewMode === 1

    // Counts moves of this region and of its ancestors within the page. The on-screen test maps
    // coordinates, which bindings cannot track, so delegates read this to be tested again when a
    // layout places the region after they were made, not only when something scrolls.
    property int placement: 0
    function followPlacement() {
        header.yChanged.connect(region.bumpPlacement)
        detailsList.yChanged.connect(region.bumpPlacement)
        for (let item = region; item && item !== page; item = item.parent)
            item.yChanged.connect(region.bumpPlacement)
    }
    function bumpPlacement() { ++placement }
    Component.onCompleted: {
        followPlacement()
        bumpPlacement()
    }

    // The glyph of a row without a thumbnail; this view draws only three.
    function glyphFor(category) {
        return category === "图片" ? "image" : category === "视频" ? "video" : "file"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 0

        RowLayout {
            id: header
            Layout.fillWidth: true

            // Stands for every file of the task, not only those that pass the filter or search.
            ResultSelectionBox {
                id: allSelection
                objectName: "detailsAllSelection"
                Accessible.name: i18n.text("选择全部扫描文件")
                viewportActive: region.page.viewMode === 1 && region.page.inViewport(allSelection, region.page,
                                                                                 header.y + region.placement)
            }
            ActionButton {
                objectName: "detailsSortName"
                Layout.fillWidth: true
                quiet: true
                text: i18n.text("文件名 ↓")
                onClicked: recovery.results.sortBy(0, false)
            }
            ActionButton {
                objectName: "detailsSortSize"
                quiet: true
                implicitWidth: 88
                text: i18n.text("大小 ↓")
                onClicked: recovery.results.sortBy(1, true)
            }
            ActionButton {
                objectName: "detailsSortType"
                quiet: true
                implicitWidth: 70
                text: i18n.text("类型")
                onClicked: recovery.results.sortBy(2, false)
            }
        }

        ListView {
            id: detailsList
            objectName: "detailsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            // No model while another view is shown, so no rows exist then.
            model: region.page.viewMode === 1 ? recovery.results : null
            reuseItems: true
            // No rows kept ready beyond the visible band: re-testing and drawing them on each scroll
            // step cost more than making a row as it comes in.
            cacheBuffer: 0
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { }

            delegate: Rectangle {
                id: detailRow
                objectName: "detailRow"
                required property int fileId
                required property string fileName
                required property string thumbnail
                required property string category
                required property string sizeText
                required property string extension
                // Set while the list keeps the row in its pool: a pooled row keeps its last place,
                // which may still lie in the visible band.
                property bool pooled: false

                ListView.onPooled: pooled = true
                ListView.onReused: pooled = false

                width: ListView.view ? ListView.view.width : 0
                height: 51
                color: detailSelection.checkState === Qt.Checked ? Theme.soft : Theme.surfaceColor("white")

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: Theme.line
                }

                RowLayout {
                    anchors.fill: parent
                    spacing: 7

                    ResultSelectionBox {
                        id: detailSelection
                        objectName: "detailSelection"
                        fileId: detailRow.fileId
                        Accessible.name: i18n.text("选择 ") + detailRow.fileName
                        // Only a row on screen follows the selection and asks for its thumbnail.
                        viewportActive: region.page.viewMode === 1 && !detailRow.pooled
                                        && detailRow.y + detailRow.height > detailsList.contentY
                                        && detailRow.y < detailsList.contentY + detailsList.height
                                        && region.page.inViewport(detailRow, region.page,
                                                                  detailRow.y + detailsList.contentY
                                                                  + region.placement)
                    }

                    Item {
                        objectName: "detailThumbnailCell"
                        Layout.preferredWidth: 30
                        Layout.preferredHeight: 38
                        ThumbnailImage {
                            anchors.fill: parent
                            fileId: detailRow.fileId
                            imageUrl: detailRow.thumbnail
                            category: detailRow.category
                            viewportActive: detailSelection.viewportActive
                        }
                        Glyph {
                            objectName: "detailGlyph"
                            anchors.centerIn: parent
                            width: 24
                            height: 24
                            visible: detailRow.thumbnail.length === 0
                            name: region.glyphFor(detailRow.category)
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: region.page.showFile(detailRow.fileId)
                        }
                    }

                    Text {
                        objectName: "detailName"
                        Layout.fillWidth: true
                        text: detailRow.fileName
                        elide: Text.ElideMiddle
                        clip: true
                        font.family: Theme.font
                        font.pixelSize: Theme.fontBody
                        color: Theme.ink
                        MouseArea {
                            anchors.fill: parent
                            onClicked: region.page.showFile(detailRow.fileId)
                        }
                    }

                    Text {
                        objectName: "detailSize"
                        Layout.preferredWidth: 88
                        text: detailRow.sizeText
                        font.family: Theme.font
                        font.pixelSize: Theme.fontCaption
                        color: Theme.muted
                    }

                    Text {
                        objectName: "detailType"
                        Layout.preferredWidth: 70
                        text: detailRow.extension.toUpperCase()
                        elide: Text.ElideRight
                        font.family: Theme.font
                        font.pixelSize: Theme.fontCaption
                        color: Theme.muted
                    }
                }
            }
        }
    }
}
