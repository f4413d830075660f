import QtQuick

// Placeholder for the results toolbar (search field and view-mode buttons); the real document replaces it.
// The page reaches the search field and its debounce timer through the two aliases below, so the real
// document keeps them under these names: `fileSearch` (the field, objectName "fileSearch") and
// `searchDelay` (the 180 ms single-shot timer that searches with the field's text).
// Laid out by the page: the top row of the views column, full width, its implicit height.
Item {
    required property Item page
    property alias fileSearch: fileSearch
    property alias searchDelay: searchDelay
    implicitHeight: 36

    TextInput {
        id: fileSearch
        visible: false
    }
    Timer {
        id: searchDelay
        interval: 180
        onTriggered: recovery.results.search(fileSearch.text)
    }
}
