import QtQuick
import Korvel.Recovery
import QtQuick.Layouts

// The centred form column of the workflow pages: never wider than `maximumContentWidth`, never
// stretched to the page's height.
Item {
    id: form
    default property alias contentData: column.data
    property alias spacing: column.spacing
    property real maximumContentWidth: Theme.formContentWidth
    property real padding: Theme.formPadding
    readonly property real contentWidth: column.width
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        objectName: "formColumn"
        spacing: Theme.formSpacing
        width: Math.max(0, Math.min(form.maximumContentWidth, form.width - 2 * form.padding))
        height: implicitHeight
        x: Math.round((form.width - width) / 2)
        y: form.padding
    }
}
