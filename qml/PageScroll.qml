import QtQuick
import QtQuick.Controls.Basic

// The vertical scroller at the root of every page. A page keeps its natural height: it scrolls when
// taller than the window and leaves the rest empty when shorter; it never scrolls sideways.
ScrollView {
    id: scroll
    objectName: "pageScroll"
    clip: true
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical.policy: contentHeight > availableHeight + 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
}
