import QtQuick
import Korvel.Recovery
import QtQuick.Controls.Basic

// The window's push button: outlined by default, `primary` for the main action or the chosen entry of a
// group, `quiet` for buttons that read as list rows or links.
Button {
    id: control
    property bool primary: false
    property bool quiet: false

    implicitHeight: 44
    implicitWidth: Math.max(90, contentItem.implicitWidth + 36)
    leftPadding: 12
    rightPadding: 12
    topPadding: height <= 36 ? 2 : 6
    bottomPadding: height <= 36 ? 2 : 6
    font.family: Theme.font
    font.pixelSize: Theme.fontControl
    hoverEnabled: true
    Accessible.name: text

    contentItem: Text {
        text: control.text
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        fontSizeMode: Text.Fit
        minimumPixelSize: 10
        color: control.primary ? Theme.onAccent : control.enabled ? Theme.ink : Theme.muted
    }

    background: Rectangle {
        objectName: "buttonBackground"
        radius: 5
        color: control.primary
               ? (Theme.highContrast ? Theme.teal
                  : control.down ? "#006b70"
                  : control.hovered ? "#079c99" : Theme.teal)
               : control.hovered ? Theme.soft : "transparent"
        border.color: control.activeFocus || (control.hovered && Theme.highContrast) ? Theme.teal
                      : control.primary || control.quiet ? "transparent" : Theme.line
        border.width: control.activeFocus ? 2 : 1
        opacity: !control.enabled && !Theme.highContrast ? 0.4 : 1
    }
}
