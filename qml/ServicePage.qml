import QtQuick
import Korvel.Recovery
import QtQuick.Layouts

// The frame of the service pages (help, settings, about, account): a title, an optional subtitle and
// the page's sections in a centred column at most 920 pixels wide.
PageScroll {
    id: page
    property string title: ""
    property string subtitle: ""
    default property alias sections: sectionColumn.data

    contentHeight: Math.max(availableHeight, column.implicitHeight + 48)
    // The natural height is the content's own, not the view's content height: until its loader or anchors
    // size the page, its height follows this, and a content height that follows the height in turn would
    // be a binding loop.
    implicitHeight: column.implicitHeight + 48

    ColumnLayout {
        id: column
        width: Math.min(920, page.availableWidth - 48)
        x: Math.max(24, (page.availableWidth - width) / 2)
        y: 24
        spacing: 12

        Text {
            objectName: "servicePageTitle"
            Layout.fillWidth: true
            text: page.title
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.font
            font.pixelSize: Theme.fontPageTitle
            font.bold: true
            color: Theme.ink
        }
        ServiceText {
            objectName: "servicePageSubtitle"
            Layout.fillWidth: true
            visible: page.subtitle.length > 0
            text: page.subtitle
        }
        ColumnLayout {
            id: sectionColumn
            objectName: "servicePageSections"
            Layout.fillWidth: true
            spacing: 16
        }
    }
}
