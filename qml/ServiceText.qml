import QtQuick
import Korvel.Recovery
import QtQuick.Controls.Basic

// Body text of the service pages: plain, wrapped, muted.
Label {
    color: Theme.muted
    font.family: Theme.font
    font.pixelSize: Theme.fontBody
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    lineHeightMode: Text.ProportionalHeight
    lineHeight: 1.4
}
