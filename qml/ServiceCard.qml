import QtQuick
import Korvel.Recovery
import QtQuick.Layouts

// A card of a service page: a bordered white panel whose content column sets its height.
Rectangle {
    id: card
    default property alias sections: column.data
    property int padding: 18
    color: Theme.surfaceColor("white")
    border.width: 1
    border.color: Theme.line
    radius: 6
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: card.padding
        spacing: 10
    }
}
