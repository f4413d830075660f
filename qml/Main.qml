import QtQuick
import QtQuick.Controls

// The main window. Its frame, navigation and pages come with the window's own pieces; until then it
// shows the application's name and the current scan state, so the shell and its services can be seen
// working.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    visible: false
    minimumWidth: 800
    minimumHeight: 560
    title: Qt.application.displayName
    font.family: i18n.fontFamily
    color: appearance.highContrast ? appearance.background : "#fdfefd"

    Column {
        anchors.centerIn: parent
        spacing: 12
        Label {
            objectName: "applicationName"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Qt.application.displayName
            font.pixelSize: 28
            color: appearance.highContrast ? appearance.foreground : "#202725"
        }
        Label {
            objectName: "scenario"
            anchors.horizontalCenter: parent.horizontalCenter
            text: i18n.savedText(recovery.scenario)
            color: appearance.highContrast ? appearance.foreground : "#202725"
        }
    }
}
