import QtQuick

// Placeholder for the thumbnail grid; the real document replaces it.
// Laid out by the page: fills the results panel (the region keeps its own margins and shows itself
// only while page.viewMode is 0).
Item {
    required property Item page
}
