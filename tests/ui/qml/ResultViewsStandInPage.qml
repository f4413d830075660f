import QtQuick
import Korvel.Recovery

// A page that hosts the results toolbar, grid and details view the way the results page does, with the
// page members those regions use (view mode, zoom, showFile, inViewport). `topGap` pushes the views down
// so that tests can put them outside the part of the page that is scrolled into view.
PageScroll {
    id: standIn
    property int viewMode: 0
    property real zoom: 1
    property real topGap: 0
    property real panelHeight: 400
    readonly property alias toolbar: toolbar
    readonly property alias gridView: gridView
    readonly property alias detailsView: detailsView

    contentHeight: body.height

    function showFile(id) {
        recovery.focusFile(id)
        zoom = 1
    }

    // Whether an item of a scrolling region is on screen: inside its viewport and inside the part of the
    // page scrolled into view. The page's and the caller's scroll positions are read so that bindings
    // calling this are evaluated again when they move.
    function inViewport(item, viewport, scrollOffset) {
        void standIn.contentItem.contentY
        void scrollOffset
        if (!item || !viewport || item.height <= 0)
            return false
        const y = item.mapToItem(viewport, 0, 0).y
        if (y + item.height <= 0 || y >= viewport.height)
            return false
        const pageY = item.mapToItem(standIn, 0, 0).y
        return pageY + item.height > 0 && pageY < standIn.height
    }

    Column {
        id: body
        width: standIn.availableWidth
        Item { width: 1; height: standIn.topGap }
        ResultToolbar {
            id: toolbar
            page: standIn
            width: parent.width
        }
        Item {
            width: parent.width
            height: standIn.panelHeight
            ResultGridView {
                id: gridView
                page: standIn
                anchors.fill: parent
            }
            ResultDetailsView {
                id: detailsView
                page: standIn
                anchors.fill: parent
            }
        }
    }
}
