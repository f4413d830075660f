import QtQml
import QtQuick
import Korvel.Recovery

// A check box bound to the selection of the found files: the box of one file (`fileId` 0 or more) or
// the three-state box of a group (`kind` and `value`, the file model's group filter). It listens to the
// model only while it is on screen, so a selection change touches only the boxes the user can see.
SelectionBox {
    id: box
    property string kind: ""
    property string value: ""
    property int fileId: -1
    property bool viewportActive: true
    readonly property bool observing: visible && viewportActive
    property int memberCount: 0

    readonly property bool fileBox: fileId >= 0
    tristate: !fileBox
    enabled: fileBox || memberCount > 0
    // A click on a partly selected group selects all of it.
    nextCheckState: function() { return checkState === Qt.Checked ? Qt.Unchecked : Qt.Checked }

    function syncState() {
        if (!observing)
            return
        if (fileBox) {
            checkState = recovery.files.isSelected(fileId) ? Qt.Checked : Qt.Unchecked
        } else {
            memberCount = recovery.files.groupCount(kind, value)
            checkState = recovery.files.groupCheckState(kind, value)
        }
    }

    onClicked: {
        if (fileBox)
            recovery.files.toggle(fileId)
        else
            recovery.files.selectGroup(kind, value, checkState === Qt.Checked)
        syncState()
    }
    onObservingChanged: syncState()
    onKindChanged: syncState()
    onValueChanged: syncState()
    onFileIdChanged: syncState()
    Component.onCompleted: syncState()

    Connections {
        target: box.observing && !box.fileBox ? recovery.files : null
        function onGroupsChanged() { box.syncState() }
    }
    Connections {
        target: box.observing && box.fileBox ? recovery.files : null
        function onSelectionChanged() { box.syncState() }
    }
}
