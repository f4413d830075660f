import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Korvel.Recovery

// The results browser: the scan's status and controls on top, then the tree column, the views column and
// the quick-info column. The regions are documents of their own that share this page's state through
// `page`. Filter, search, sort, selection and focus live in the back end; the rest of the view (view and
// tree mode, collapsed folders, expanded types, zoom) is handed to the controller in
// `recovery.resultsViewState` when the page goes away and read back when it comes again.
PageScroll {
    id: page
    objectName: "resultsPage"
    contentHeight: body.height

    // Whether the quick-info column is shown and the tree column is wide. Set on the next turn of the
    // event loop, not bound: a width change arrives while the window's layouts are being placed, and
    // the body row does not take up constraints that change then (it would keep the places it had).
    property bool wide: availableWidth >= 1050
    onAvailableWidthChanged: Qt.callLater(page.updateWide)
    function updateWide() { wide = availableWidth >= 1050 }
    property int viewMode: 0
    property int treeMode: 0
    property string selectedNode: i18n.text("全部文件")
    property real zoom: 1
    // Replaced whole on every change (never edited in place), so the bindings that read them re-run.
    property var collapsedPaths: ({})
    property var expandedTypes: ({})

    // The search field and its debounce timer live in the toolbar region.
    readonly property Item fileSearch: resultToolbar.fileSearch
    readonly property Timer searchDelay: resultToolbar.searchDelay

    // Pure rules of the view state, kept apart from the page's properties so they can be checked alone.
    function restoredViewMode(value) {
        const n = Number(value)
        if (value === undefined || value === null || typeof value === "boolean" || isNaN(n) || n === 0)
            return 0
        return Math.max(0, Math.min(2, Math.round(n)))
    }
    function restoredTreeMode(value) {
        return value !== null && typeof value !== "boolean" && Number(value) === 1 ? 1 : 0
    }
    function restoredZoom(value) {
        const n = Number(value)
        if (value === undefined || value === null || typeof value === "boolean" || isNaN(n) || n === 0)
            return 1
        return Math.max(0.1, Math.min(8, n))
    }
    // A saved view state comes from a file: anything but a map of entries reads as an empty map.
    function restoredMap(value) {
        if (value === null || typeof value !== "object" || Array.isArray(value))
            return ({})
        return Object.assign({}, value)
    }
    function nodeLabel(kind, value) {
        if (kind === "path")
            return value
        if (kind === "category")
            return value
        if (kind === "extension")
            return String(value).toUpperCase()
        if (kind === "deleted")
            return value === "1" ? i18n.text("已删除文件") : i18n.text("现有文件")
        return i18n.text("全部文件")
    }

    function restoreView() {
        const state = recovery.resultsViewState || {}
        viewMode = restoredViewMode(state.viewMode)
        treeMode = restoredTreeMode(state.treeMode)
        updateSelectedNode()
        zoom = restoredZoom(state.zoom)
        collapsedPaths = restoredMap(state.collapsedPaths)
        expandedTypes = restoredMap(state.expandedTypes)
        if (searchDelay)
            searchDelay.stop()
        if (fileSearch)
            fileSearch.text = recovery.results.query
    }
    function updateSelectedNode() {
        const snapshot = recovery.results.snapshot()
        selectedNode = nodeLabel(snapshot.kind || "", snapshot.value || "")
    }
    function captureViewState() {
        if (searchDelay && searchDelay.running && fileSearch)
            recovery.results.search(fileSearch.text)
        if (searchDelay)
            searchDelay.stop()
        recovery.resultsViewState = {
            viewMode: viewMode,
            treeMode: treeMode,
            selectedNode: selectedNode,
            zoom: zoom,
            collapsedPaths: collapsedPaths,
            expandedTypes: expandedTypes
        }
    }
    // Whether an item of a scrolling region is on screen: inside `viewport` and inside the part of the
    // page scrolled into view. Mapping coordinates is not tracked by bindings, so the page's scroll
    // position is read here and callers pass the scroll positions that move the item as `scrollOffset`:
    // both only make the calling binding run again when something scrolls.
    function inViewport(item, viewport, scrollOffset) {
        const pageOffset = page.ScrollBar.vertical.position
        if (!item || !viewport || !(item.height > 0) || pageOffset === undefined || scrollOffset === undefined)
            return false
        const y = item.mapToItem(viewport, 0, 0).y
        if (!(y + item.height > 0 && y < viewport.height))
            return false
        const pageY = item.mapToItem(page, 0, 0).y
        return pageY + item.height > 0 && pageY < page.height
    }
    // A collapsed folder hides every folder below it (compared as text with "/" appended), not itself.
    function pathVisible(path) {
        const collapsed = collapsedPaths
        for (const key in collapsed) {
            if (collapsed[key] === true && String(path).startsWith(key + "/"))
                return false
        }
        return true
    }
    function showFile(id) {
        recovery.focusFile(id)
        zoom = 1
    }

    Component.onCompleted: restoreView()

    Connections {
        target: i18n
        function onChanged() { page.updateSelectedNode() }
    }
    Connections {
        target: recovery
        function onCaptureResultsViewState() { page.captureViewState() }
        function onResultsViewRestored() { page.restoreView() }
    }
    Connections {
        target: recovery.files
        function onModelReset() {
            page.selectedNode = i18n.text("全部文件")
            page.collapsedPaths = ({})
            if (page.searchDelay)
                page.searchDelay.stop()
            if (page.fileSearch)
                page.fileSearch.text = ""
        }
    }

    ColumnLayout {
        id: body
        x: 22
        width: page.availableWidth - 44
        height: Math.max(page.availableHeight, implicitHeight)
        spacing: 12

        ResultScanHeader {
            id: header
            Layout.fillWidth: true
            Layout.preferredHeight: 88
            Layout.minimumHeight: 88
        }

        RowLayout {
            id: mainRow
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            ResultTreePanel {
                id: treePanel
                page: page
                Layout.fillHeight: true
            }

            ColumnLayout {
                id: viewsColumn
                objectName: "resultViewsColumn"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 0
                spacing: 9

                ResultToolbar {
                    id: resultToolbar
                    page: page
                    Layout.fillWidth: true
                }

                Rectangle {
                    id: resultsPanel
                    objectName: "resultsPanel"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: page.viewMode === 2 && recovery.results.count > 0
                                          ? previewMode.implicitHeight + 28 : 320
                    radius: 5
                    border.color: Theme.line
                    color: Theme.surfaceColor("white")

                    ResultGridView {
                        page: page
                        anchors.fill: parent
                    }
                    ResultDetailsView {
                        page: page
                        anchors.fill: parent
                    }
                    ResultPreviewMode {
                        id: previewMode
                        page: page
                        anchors.fill: parent
                    }
                }

                Text {
                    id: statusLine
                    objectName: "resultStatusLine"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 8
                    readonly property string label: recovery.files.categoryScope.indexOf(page.selectedNode) >= 0
                                                    ? i18n.text(page.selectedNode) : page.selectedNode
                    text: label + "  ·  " + recovery.results.count + i18n.text(" 个文件")
                    elide: Text.ElideMiddle
                    color: Theme.muted
                    font.family: Theme.font
                    font.pixelSize: Theme.fontCaption
                }
            }

            ResultQuickInfo {
                id: quickInfoPanel
                page: page
                visible: page.wide
                Layout.preferredWidth: 220
                Layout.minimumWidth: 220
                Layout.maximumWidth: 220
                Layout.fillHeight: true
                Layout.minimumHeight: implicitHeight
            }
        }
    }
}
