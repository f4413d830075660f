import QtQuick
import Korvel.Recovery
import QtQuick.Controls.Basic

// The window's one-line text field.
TextField {
    id: field
    implicitHeight: 38
    leftPadding: 12
    rightPadding: 12
    font.family: Theme.font
    font.pixelSize: Theme.fontBody
    color: Theme.ink
    placeholderTextColor: Theme.muted
    selectByMouse: true
    maximumLength: 256

    background: Rectangle {
        objectName: "fieldBackground"
        radius: 5
        color: field.enabled ? Theme.surfaceColor("white") : Theme.panel
        border.width: 1
        border.color: field.activeFocus ? Theme.teal : Theme.line
    }
}
