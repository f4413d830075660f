import QtQuick

// Placeholder for the single-file preview with its filmstrip and the empty-results message; the real
// document replaces it.
// Laid out by the page: fills the results panel in every view mode (the empty-results message stands in
// the panel whatever the view); the preview column shows itself only while page.viewMode is 2. The
// page takes the panel's minimum height in that mode from this region's implicitHeight (the preview
// column's implicit height) plus 28. The status line under the panel belongs to the page frame.
Item {
    required property Item page
}
