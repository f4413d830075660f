import QtQuick
import Korvel.Recovery
import QtQuick.Controls.Basic

// The window's check box, with a two- or three-state indicator.
CheckBox {
    id: control
    font.family: Theme.font
    font.pixelSize: Theme.fontControl
    implicitHeight: Math.max(34, contentItem.implicitHeight + topPadding + bottomPadding)
    implicitWidth: text.length > 0 ? contentItem.implicitWidth + 35 : 34

    indicator: Rectangle {
        objectName: "selectionIndicator"
        readonly property bool marked: control.checkState !== Qt.Unchecked
        x: 7
        y: (control.height - height) / 2
        width: 18
        height: 18
        radius: 3
        color: marked ? Theme.teal : Theme.surfaceColor("white")
        border.color: control.activeFocus || marked ? Theme.teal : Theme.borderColor("#a5aeaa")
        border.width: control.activeFocus ? 2 : 1
        Text {
            objectName: "selectionMark"
            anchors.centerIn: parent
            text: control.checkState === Qt.Checked ? "✓" : control.checkState === Qt.PartiallyChecked ? "−" : ""
            color: Theme.onAccent
            font.pixelSize: 14
        }
    }

    contentItem: Text {
        text: control.text
        font: control.font
        color: Theme.ink
        leftPadding: 34
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }
}
