import QtQuick
import Korvel.Recovery

// The side column of the workflow pages: a continuous band, divided from the form by a line only while
// it stands beside it.
Rectangle {
    objectName: "formSidePanel"
    property bool sideBySide: true
    color: Theme.panel

    Rectangle {
        objectName: "formSideDivider"
        visible: parent.sideBySide
        width: 1
        height: parent.height
        color: Theme.line
    }
}
