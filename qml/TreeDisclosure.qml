import QtQuick
import Korvel.Recovery

// The expand and collapse arrow of the result trees: one cached picture, turned down while expanded.
Item {
    property bool expanded: false
    implicitWidth: 20
    implicitHeight: 20

    PrototypeIcon {
        objectName: "disclosureIcon"
        name: "tree-disclosure"
        width: 11
        height: 11
        anchors.centerIn: parent
        rotation: parent.expanded ? 90 : 0
    }
}
