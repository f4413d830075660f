import QtQuick

// Placeholder for the quick-info panel; the real document replaces it.
// Laid out by the page: the right column of the main row, 220 wide, full height, shown only while
// page.wide; the page keeps the row at least as high as this region's implicitHeight.
Item {
    required property Item page
}
