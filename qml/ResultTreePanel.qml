import QtQml.Models
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Korvel.Recovery

// The tree column of the results page: the folder tree (existing and deleted files, then every folder of
// the found files) or the type tree (the scan's categories with a fixed list of extensions). A label click
// filters the results; the box in front of a node selects or clears all of its files. The column keeps no
// state of its own: tree mode, selected node, collapsed folders and expanded types belong to the page.
ColumnLayout {
    id: panel
    objectName: "resultTreePanel"
    required property Item page

    readonly property int columnWidth: page.wide ? 210 : 180
    // Scroll positions that move the rows; bindings pass them to page.inViewport so that they run again
    // when something scrolls.
    readonly property real navigationOffset: navigationScroll.ScrollBar.vertical.position
                                             * navigationContent.height
    // The type tree is fixed: it does not follow the back end's mapping of extensions to categories.
    readonly property var typeTable: [
        { key: "图片", extensions: ["jpg", "jpeg", "png", "heic", "raw", "bmp", "gif", "tiff"] },
        { key: "文档", extensions: ["pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "wps", "et", "dps",
                                   "pages", "numbers", "key", "odt", "ods", "odp", "rtf", "txt"] },
        { key: "视频", extensions: ["mp4", "mov", "avi", "mkv"] },
        { key: "音频", extensions: ["mp3", "wav", "m4a", "flac"] },
        { key: "压缩包", extensions: ["zip", "rar", "7z"] },
        { key: "其他", extensions: [] }
    ]

    Layout.preferredWidth: columnWidth
    Layout.minimumWidth: columnWidth
    Layout.maximumWidth: columnWidth
    spacing: 9

    function chooseTreeMode(mode) {
        page.treeMode = mode
        page.selectedNode = page.nodeLabel("", "")
        recovery.results.filter("", "")
    }
    function selectNode(kind, value) {
        recovery.results.filter(kind, value)
        page.selectedNode = page.nodeLabel(kind, value)
    }
    function toggleFolder(path) {
        const copy = Object.assign({}, page.collapsedPaths)
        copy[path] = copy[path] !== true
        page.collapsedPaths = copy
    }
    function toggleType(key) {
        const copy = Object.assign({}, page.expandedTypes)
        copy[key] = page.expandedTypes[key] !== true
        page.expandedTypes = copy
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 0
        ActionButton {
            objectName: "folderTreeModeButton"
            Layout.fillWidth: true
            implicitWidth: 90
            implicitHeight: 36
            primary: panel.page.treeMode === 0
            text: i18n.text("目录树")
            onClicked: panel.chooseTreeMode(0)
        }
        ActionButton {
            objectName: "typeTreeModeButton"
            Layout.fillWidth: true
            implicitWidth: 90
            implicitHeight: 36
            primary: panel.page.treeMode === 1
            text: i18n.text("文件类型")
            onClicked: panel.chooseTreeMode(1)
        }
    }

    ScrollView {
        id: navigationScroll
        objectName: "navigationScroll"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 100
        Layout.preferredHeight: 100
        clip: true
        contentWidth: availableWidth
        contentHeight: navigationContent.height
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

        Column {
            id: navigationContent
            objectName: "navigationContent"
            // Rows end before the scroll bar, so no label runs under it.
            width: navigationScroll.availableWidth - (navigationScroll.ScrollBar.vertical.visible
                                                      ? navigationScroll.ScrollBar.vertical.width : 0)
            spacing: 2

            Item {
                id: rootRow
                objectName: "resultRootRow"
                width: parent.width
                height: 42
                TreeDisclosure {
                    objectName: "treeArrow"
                    width: 20
                    height: parent.height
                    expanded: true
                }
                ResultSelectionBox {
                    objectName: "resultRootSelection"
                    x: 20
                    width: 28
                    anchors.verticalCenter: parent.verticalCenter
                    viewportActive: panel.page.inViewport(rootRow, navigationScroll, rootRow.y + panel.navigationOffset)
                    Accessible.name: i18n.text("选择全部扫描结果")
                }
                NodeLabel {
                    objectName: "resultRootLabel"
                    x: 48
                    width: parent.width - x
                    height: parent.height
                    text: i18n.text("扫描结果    ") + recovery.files.count
                    onClicked: panel.selectNode("", "")
                }
            }

            Column {
                id: folderBlock
                objectName: "folderTreeBlock"
                width: parent.width
                visible: panel.page.treeMode === 0
                spacing: 2

                FixedNode {
                    objectName: "existingFilesRow"
                    deletedValue: "0"
                    label: i18n.text("现有文件")
                }
                FixedNode {
                    objectName: "deletedFilesRow"
                    deletedValue: "1"
                    label: i18n.text("已删除文件")
                }

                ListView {
                    id: directoryList
                    objectName: "directoryList"
                    width: parent.width
                    height: Math.max(100, navigationScroll.height - 130)
                    clip: true
                    reuseItems: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: folderRows
                    ScrollBar.vertical: ScrollBar {}
                }
            }

            Column {
                id: typeBlock
                objectName: "typeTreeBlock"
                width: parent.width
                visible: panel.page.treeMode === 1
                spacing: 2

                Repeater {
                    model: panel.typeTable
                    delegate: Column {
                        id: typeNode
                        objectName: "typeNode"
                        required property var modelData
                        readonly property string key: modelData.key
                        readonly property bool expanded: panel.page.expandedTypes[key] === true
                        width: typeBlock.width
                        visible: recovery.files.categoryScope.indexOf(key) >= 0

                        Item {
                            id: categoryRow
                            width: parent.width
                            height: 40
                            ActionButton {
                                objectName: "treeArrow"
                                quiet: true
                                width: 20
                                height: 40
                                leftPadding: 0
                                rightPadding: 0
                                contentItem: TreeDisclosure { expanded: typeNode.expanded }
                                Accessible.name: i18n.text("展开或收起类型 ") + i18n.text(typeNode.key)
                                onClicked: panel.toggleType(typeNode.key)
                            }
                            ResultSelectionBox {
                                objectName: "categorySelection"
                                x: 20
                                width: 28
                                anchors.verticalCenter: parent.verticalCenter
                                kind: "category"
                                value: typeNode.key
                                viewportActive: panel.page.treeMode === 1 && typeNode.visible
                                                && panel.page.inViewport(categoryRow, navigationScroll,
                                                                         typeNode.y + panel.navigationOffset)
                                Accessible.name: i18n.text("选择类型 ") + i18n.text(typeNode.key)
                            }
                            NodeLabel {
                                objectName: "categoryLabel"
                                x: 48
                                width: parent.width - x
                                height: parent.height
                                text: i18n.text(typeNode.key)
                                onClicked: panel.selectNode("category", typeNode.key)
                            }
                        }

                        // Extension rows exist only while the node is expanded.
                        Repeater {
                            model: typeNode.expanded ? typeNode.modelData.extensions : []
                            delegate: Item {
                                id: extensionRow
                                required property string modelData
                                width: typeNode.width
                                height: 33
                                ResultSelectionBox {
                                    objectName: "extensionSelection"
                                    x: 28
                                    width: 28
                                    height: 33
                                    kind: "extension"
                                    value: extensionRow.modelData
                                    viewportActive: panel.page.treeMode === 1 && typeNode.expanded && typeNode.visible
                                                    && panel.page.inViewport(extensionRow, navigationScroll,
                                                                             extensionRow.y + typeNode.y
                                                                             + panel.navigationOffset)
                                    Accessible.name: i18n.text("选择扩展名 ") + extensionRow.modelData
                                }
                                NodeLabel {
                                    objectName: "extensionLabel"
                                    x: 56
                                    width: parent.width - x
                                    height: parent.height
                                    text: extensionRow.modelData.toUpperCase()
                                    labelColor: Theme.muted
                                    font.pixelSize: Theme.fontCaption
                                    onClicked: panel.selectNode("extension", extensionRow.modelData)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The folder list shows the rows of recovery.navigation that no collapsed folder hides. A row under
    // a collapsed folder would be 0 high; leaving it out of the list instead keeps the view from making
    // an item for every hidden folder (a list fills its height with rows, and rows of no height fill
    // nothing), so collapsing or expanding a folder with thousands of subfolders stays cheap.
    DelegateModel {
        id: folderRows
        model: recovery.navigation
        delegate: directoryRowComponent
        filterOnGroup: "shown"
        groups: DelegateModelGroup {
            name: "shown"
            includeByDefault: true
        }
    }
    Connections {
        target: folderRows.items
        function onChanged(removed, inserted) {
            for (let i = 0; i < inserted.length; ++i)
                panel.filterFolders(inserted[i].index, inserted[i].count)
        }
    }
    Connections {
        target: panel.page
        function onCollapsedPathsChanged() { panel.filterFolders(0, folderRows.items.count) }
    }
    // Puts the rows from..from+count-1 in or out of the shown group, in runs of equal visibility.
    function filterFolders(from, count) {
        const items = folderRows.items
        const end = Math.min(items.count, from + count)
        let runStart = -1
        let runShown = false
        const flush = until => {
            if (runStart < 0)
                return
            if (runShown)
                items.addGroups(runStart, until - runStart, "shown")
            else
                items.removeGroups(runStart, until - runStart, "shown")
            runStart = -1
        }
        for (let i = from; i < end; ++i) {
            const item = items.get(i)
            const shown = page.pathVisible(item.model.path)
            if (item.inShown === shown) {
                flush(i)
                continue
            }
            if (runStart >= 0 && runShown !== shown)
                flush(i)
            if (runStart < 0) {
                runStart = i
                runShown = shown
            }
        }
        flush(end)
    }

    // One folder of recovery.navigation; 0 high should it ever lie under a collapsed folder.
    Component {
        id: directoryRowComponent
        Item {
            id: directoryRow
            objectName: "directoryRow"
            required property string label
            required property string path
            required property int depth
            required property int count
            property bool pooled: false
            readonly property int indent: Math.min(depth, 5) * 8
            readonly property bool shown: panel.page.pathVisible(path)
            readonly property bool onScreen: panel.page.treeMode === 0 && !pooled
                                            && y + height > directoryList.contentY
                                            && y < directoryList.contentY + directoryList.height
                                            && panel.page.inViewport(directoryRow, navigationScroll,
                                                                     y + directoryList.contentY
                                                                     + panel.navigationOffset)
            width: directoryList.width
            height: shown ? 35 : 0
            visible: height > 0
            ListView.onPooled: pooled = true
            ListView.onReused: pooled = false

            ActionButton {
                objectName: "treeArrow"
                quiet: true
                x: directoryRow.indent
                width: 20
                height: 35
                leftPadding: 0
                rightPadding: 0
                contentItem: TreeDisclosure { expanded: panel.page.collapsedPaths[directoryRow.path] !== true }
                Accessible.name: i18n.text("展开或收起目录 ") + directoryRow.label
                onClicked: panel.toggleFolder(directoryRow.path)
            }
            ResultSelectionBox {
                objectName: "directorySelection"
                x: directoryRow.indent + 20
                width: 28
                height: 35
                kind: "path"
                value: directoryRow.path
                viewportActive: directoryRow.onScreen
                Accessible.name: i18n.text("选择目录 ") + directoryRow.path
            }
            NodeLabel {
                objectName: "directoryLabel"
                x: directoryRow.indent + 48
                width: directoryRow.width - x
                height: 35
                text: directoryRow.label + "   " + directoryRow.count
                labelColor: panel.page.selectedNode === directoryRow.path ? Theme.teal : Theme.muted
                labelElide: Text.ElideMiddle
                font.pixelSize: Theme.fontCaption
                onClicked: panel.selectNode("path", directoryRow.path)
            }
        }
    }

    // The existing-files and deleted-files rows of the folder tree; their arrows are only pictures.
    component FixedNode: Item {
        id: fixedNode
        property string deletedValue
        property string label
        width: folderBlock.width
        height: 38
        TreeDisclosure {
            objectName: "treeArrow"
            width: 20
            height: parent.height
        }
        ResultSelectionBox {
            objectName: "deletedStateSelection"
            x: 20
            width: 28
            anchors.verticalCenter: parent.verticalCenter
            kind: "deleted"
            value: fixedNode.deletedValue
            viewportActive: panel.page.treeMode === 0
                            && panel.page.inViewport(fixedNode, navigationScroll,
                                                     fixedNode.y + folderBlock.y + panel.navigationOffset)
            Accessible.name: i18n.text("选择") + fixedNode.label
        }
        NodeLabel {
            objectName: "fixedNodeLabel"
            x: 48
            width: parent.width - x
            height: parent.height
            text: fixedNode.label
            onClicked: panel.selectNode("deleted", fixedNode.deletedValue)
        }
    }

    // The label of a node: a quiet button whose text is one elided line. Narrow padding leaves the
    // 180-wide column room for a label and its count.
    component NodeLabel: ActionButton {
        id: nodeLabel
        property color labelColor: Theme.ink
        property int labelElide: Text.ElideRight
        quiet: true
        leftPadding: 4
        rightPadding: 4
        contentItem: Text {
            text: nodeLabel.text
            font: nodeLabel.font
            color: nodeLabel.labelColor
            elide: nodeLabel.labelElide
            verticalAlignment: Text.AlignVCenter
        }
    }
}
