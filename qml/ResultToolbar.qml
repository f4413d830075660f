import QtQuick
import QtQuick.Layouts
import Korvel.Recovery
import "PrototypeIconClips.js" as PrototypeIconClips

// The results toolbar: the file-name search and the three buttons that choose the results view.
// The field holds the user's pending edit; the search in force lives in recovery.results. The page
// reaches the field and its debounce timer through `fileSearch` and `searchDelay` when it restores or
// captures its view state.
RowLayout {
    id: toolbar
    objectName: "resultToolbar"
    required property Item page
    readonly property alias fileSearch: fileSearch
    readonly property alias searchDelay: searchDelay

    spacing: 0

    // Shows a search text without searching (view restored, file list emptied).
    function showSearchText(text) {
        searchDelay.stop()
        fileSearch.text = text
    }
    // Commits an edit still waiting for its timer, so that leaving the page keeps what was typed.
    function commitPendingSearch() {
        if (searchDelay.running)
            recovery.results.search(fileSearch.text)
        searchDelay.stop()
    }

    // Choosing a view with nothing focused focuses the first file of the current order, so the
    // preview and the quick-info panel have something to show.
    function chooseView(mode) {
        page.viewMode = mode
        if (recovery.focused.fileId === undefined && recovery.results.count > 0)
            page.showFile(recovery.results.idAt(0))
    }

    readonly property var viewModes: [
        { label: "缩略图", sheet: "view-thumbnails" },
        { label: "详情", sheet: "view-details" },
        { label: "预览", sheet: "view-preview" }
    ]

    Timer {
        id: searchDelay
        interval: 180
        onTriggered: recovery.results.search(fileSearch.text)
    }

    ServiceField {
        id: fileSearch
        objectName: "fileSearch"
        Layout.fillWidth: true
        Layout.minimumWidth: 70
        implicitHeight: 36
        font.pixelSize: Theme.fontCaption
        maximumLength: 32768
        placeholderText: i18n.text("搜索文件名")
        Accessible.name: i18n.text("搜索文件名")
        // Only edits by the user restart the timer; texts set by the page never search.
        onTextEdited: searchDelay.restart()
    }

    Repeater {
        model: toolbar.viewModes
        delegate: ActionButton {
            id: modeButton
            required property var modelData
            required property int index
            objectName: "resultViewModeButton"
            readonly property color tint: primary ? Theme.onAccent : Theme.ink
            primary: toolbar.page.viewMode === index
            text: i18n.text(modelData.label)
            implicitWidth: Math.max(82, contentItem.implicitWidth + 20)
            implicitHeight: 36
            font.pixelSize: Theme.fontCaption
            leftPadding: 10
            rightPadding: 10
            onClicked: toolbar.chooseView(index)

            // No ids inside: the content item is created late, as Qt Quick Controls defer it.
            contentItem: Item {
                implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
                implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    TintedPrototypeIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18
                        height: 18
                        name: modeButton.modelData.sheet
                        sourceRegion: {
                            const r = PrototypeIconClips.viewRegions[modeButton.modelData.sheet]
                            return Qt.rect(r[0], r[1], r[2], r[3])
                        }
                        tint: modeButton.tint
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: modeButton.text
                        font: modeButton.font
                        color: modeButton.tint
                    }
                }
            }
        }
    }
}
