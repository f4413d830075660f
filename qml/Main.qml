import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Window
import Korvel.Recovery

// The application's only window: the navigation column, the step bar and the page of recovery.page,
// the footer with the selection summary, the error banner, and the dialogs that finish what the pages
// start (scan-state load, risky save location, scan-state outcome) or that guard closing the window.
// The window keeps no state of its own besides the two exit flags; everything else follows the back end.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    visible: false
    minimumWidth: Math.min(960, Math.max(480, Screen.desktopAvailableWidth - 24))
    minimumHeight: Math.min(600, Math.max(360, Screen.desktopAvailableHeight - 64))
    title: Qt.application.displayName
    color: Theme.paper
    flags: Qt.Window
    font.family: Theme.font
    font.pixelSize: Theme.fontBody

    // Every foreground role comes with its background role, so a standard control never draws a token
    // colour on a native base colour.
    palette.highlight: Theme.teal
    palette.highlightedText: Theme.onAccent
    palette.text: Theme.ink
    palette.base: Theme.surface
    palette.alternateBase: Theme.soft
    palette.windowText: Theme.ink
    palette.window: Theme.paper
    palette.buttonText: Theme.ink
    palette.button: Theme.surface
    palette.placeholderText: Theme.muted
    palette.toolTipText: Theme.ink
    palette.toolTipBase: Theme.surface
    palette.light: Theme.line
    palette.mid: Theme.line
    palette.dark: Theme.line
    palette.link: Theme.teal

    // The user confirmed leaving the results page: the window closes once the controller is idle.
    property bool exitRequested: false
    // Set just before the window closes itself, so that its own close request goes through.
    property bool closeApproved: false

    readonly property var pageDocuments: ({
        0: "ScenarioPage", 1: "DiskPage", 2: "TypesPage", 3: "ResultsPage", 4: "SavePage", 5: "CompletePage",
        6: "AuxiliaryPage", 7: "HelpPage", 8: "SettingsPage", 10: "AboutPage", 11: "AccountPage"
    })

    onClosing: close => { close.accepted = window.closeRequestAllowed() }

    // The closing rules. The results page always asks first, because an unsaved scan state and the
    // selection would be lost; other pages close at once unless a task runs.
    function closeRequestAllowed() {
        if (closeApproved && !recovery.busy)
            return true
        if (recovery.page === 3) {
            if (!exitRequested)
                resultsExitDialog.open()
            return false
        }
        if (recovery.busy) {
            closeDialog.open()
            return false
        }
        return true
    }

    function confirmExit() {
        exitRequested = true
        if (recovery.scanning)
            recovery.stop()
        finishRequestedExit()
    }

    // Deferred by one turn of the event loop: the controller announces the end of a scan-state
    // operation with changed() and then its outcome, and a failed outcome must be able to call the exit
    // off before the window goes.
    function finishRequestedExit() {
        if (!exitRequested || recovery.busy)
            return
        Qt.callLater(window.closeAfterRequestedExit)
    }

    function closeAfterRequestedExit() {
        if (!exitRequested || recovery.busy)
            return
        closeApproved = true
        window.close()
    }

    Connections {
        target: recovery
        function onChanged() { window.finishRequestedExit() }
        function onScanStateCompleted(success, message) {
            if (window.exitRequested) {
                if (success)
                    return
                // A failed save or load is never hidden behind an automatic exit.
                window.exitRequested = false
                window.closeApproved = false
            }
            scanStateDialog.operationSucceeded = success
            scanStateMessage.sourceMessage = message
            scanStateDialog.open()
        }
        function onScanStateConfirmationRequired(message) {
            scanStateRiskMessage.sourceMessage = message
            scanStateRiskDialog.open()
        }
    }

    // --- navigation column -------------------------------------------------------------------------

    Rectangle {
        id: sidebar
        objectName: "sidebar"
        readonly property real navigationTextX: 70
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: footerBar.top
        width: window.width < 1200 ? 176 : 230
        color: Theme.surfaceColor("#f8faf9")

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.line
        }

        Column {
            y: 20
            width: sidebar.width
            spacing: 8

            NavigationArea {
                objectName: "recoveryNavigation"
                width: sidebar.width
                label: "数据恢复"
                icon: "nav-recovery"
                current: recovery.page < 6
                enabled: recovery.canBrowseAccount
                onActivated: recovery.returnToRecovery()
            }
            NavigationArea {
                objectName: "serviceNavigation6"
                width: sidebar.width
                label: "扫描记录"
                icon: "nav-history"
                current: recovery.page === 6
                enabled: !recovery.busy
                onActivated: recovery.page = 6
            }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: sidebar.width - 45
                height: 1
                color: Theme.line
            }
            NavigationButton { width: sidebar.width; label: "帮助与反馈"; page: 7; iconName: "nav-help" }
            NavigationButton { width: sidebar.width; label: "设置"; page: 8; iconName: "nav-settings" }
            NavigationButton { width: sidebar.width; label: "关于"; page: 10; glyphName: "info" }
        }

        ActionButton {
            id: accountButton
            objectName: "accountButton"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            height: 54
            leftPadding: 44
            font.family: Theme.font
            font.pixelSize: Theme.fontControl
            primary: recovery.page === 11
            enabled: recovery.canBrowseAccount
            text: account.signedIn ? i18n.text("账户信息") : i18n.text("登录 / 注册")
            onClicked: recovery.page = 11

            Glyph {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                name: "account"
                ink: accountButton.primary ? Theme.onAccent : Theme.teal
            }
        }
    }

    // Entries 1 and 2: a click area over a plate, an accent bar, the icon and the label.
    component NavigationArea: Item {
        id: area
        required property string label
        required property string icon
        property bool current: false
        readonly property real textX: 70
        signal activated()
        height: 58

        Rectangle {
            anchors.fill: parent
            anchors.margins: 6
            radius: 4
            color: area.current ? Theme.soft : "transparent"
        }
        Rectangle {
            x: 6
            y: 9
            width: 3
            height: 40
            radius: 2
            color: Theme.teal
            visible: area.current
        }
        Row {
            x: 27
            anchors.verticalCenter: parent.verticalCenter
            width: area.width - 27 - 12
            height: 38
            spacing: area.textX - 27 - 24
            PrototypeIcon {
                property bool sidebarNavigationIcon: true
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                name: area.icon
            }
            NavigationLabel {
                width: Math.max(0, parent.width - 24 - parent.spacing)
                height: 38
                text: i18n.text(area.label)
                color: Theme.ink
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: area.activated()
        }
    }

    // Entries 3 to 5: buttons that take keyboard focus, drawn like the click areas above.
    component NavigationButton: ActionButton {
        id: entry
        required property string label
        required property int page
        property string iconName: ""
        property string glyphName: ""
        readonly property real textX: 70
        height: 52
        quiet: true
        primary: recovery.page === entry.page
        enabled: !recovery.busy
        leftPadding: entry.textX
        rightPadding: 16
        font.family: Theme.font
        font.pixelSize: Theme.fontNavigation
        text: i18n.text(entry.label)
        onClicked: recovery.page = entry.page

        contentItem: NavigationLabel {
            text: entry.text
            font: entry.font
            color: entry.enabled ? Theme.ink : Theme.muted
        }
        background: Item {
            Rectangle {
                anchors.fill: parent
                anchors.margins: 6
                radius: 4
                color: entry.primary || entry.hovered ? Theme.soft : "transparent"
                border.width: 1
                border.color: entry.activeFocus ? Theme.teal : "transparent"
            }
            Rectangle {
                x: 6
                y: 6
                width: 3
                height: 40
                radius: 2
                color: Theme.teal
                visible: entry.primary
            }
        }
        Loader {
            x: 27
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            sourceComponent: entry.glyphName !== "" ? navigationGlyph : navigationIcon
        }
        Component {
            id: navigationIcon
            PrototypeIcon {
                property bool sidebarNavigationIcon: true
                name: entry.iconName
            }
        }
        Component {
            id: navigationGlyph
            Glyph {
                property bool sidebarNavigationIcon: true
                name: entry.glyphName
                ink: Theme.ink
            }
        }
    }

    // A navigation label wraps to a second line before it shrinks, and is never elided.
    component NavigationLabel: Text {
        objectName: "sidebarNavigationLabel"
        font.family: Theme.font
        font.pixelSize: Theme.fontNavigation
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        fontSizeMode: Text.Fit
        minimumPixelSize: 11
    }

    // --- content area ------------------------------------------------------------------------------

    Item {
        id: content
        objectName: "contentArea"
        readonly property bool formSideVisible: [0, 1, 2, 4].indexOf(recovery.page) >= 0
                                                && width >= Theme.formSideBreakpoint
        readonly property bool workflowPage: recovery.page < 6
        anchors.left: sidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footerBar.top

        FormSidePanel {
            objectName: "formSidebarHeader"
            visible: content.formSideVisible
            sideBySide: true
            anchors.right: parent.right
            width: Theme.formSideWidth
            height: steps.height
        }

        StepBar {
            id: steps
            objectName: "stepBar"
            visible: content.workflowPage
            width: content.width - (content.formSideVisible ? Theme.formSideWidth : 0)
            maximumContentWidth: recovery.page < 4 ? Theme.wideFormContentWidth : Theme.formContentWidth
            contentPadding: recovery.page < 4 ? Theme.wideFormPadding : Theme.formPadding
        }

        // Created at once and never asynchronously: a page must exist before the controller's next
        // signal reaches it. A page document that is not there leaves the area empty.
        Loader {
            id: pageLoader
            objectName: "pageLoader"
            y: content.workflowPage ? steps.height : 0
            width: content.width
            height: content.height - y
            asynchronous: false
            source: window.pageDocuments[recovery.page] !== undefined
                    ? Qt.resolvedUrl(window.pageDocuments[recovery.page] + ".qml") : ""
        }
    }

    // --- footer --------------------------------------------------------------------------------------

    Rectangle {
        id: footerBar
        objectName: "footer"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 54
        color: Theme.surfaceColor("#fafcfb")

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.line
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 20
            spacing: 16

            PrototypeIcon {
                name: "footer-shield"
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                Layout.alignment: Qt.AlignVCenter
            }
            Text {
                objectName: "footerNote"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.alignment: Qt.AlignVCenter
                text: i18n.text("只读扫描 · 仅在本机处理")
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.muted
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
            }
            Text {
                objectName: "selectionSummary"
                visible: recovery.page === 3
                Layout.alignment: Qt.AlignVCenter
                text: i18n.text("已选择 ") + recovery.files.selectedCount + i18n.text(" 个文件   预计大小 ")
                      + recovery.files.selectedSize
                color: Theme.ink
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
            }
            ActionButton {
                objectName: "recoverButton"
                visible: recovery.page === 3
                primary: true
                implicitHeight: 37
                Layout.alignment: Qt.AlignVCenter
                enabled: !recovery.busy && recovery.files.selectedCount > 0
                text: recovery.scanning ? i18n.text("扫描结束后恢复") : i18n.text("恢复所选文件")
                onClicked: recovery.requestRecovery()
            }
        }
    }

    Rectangle {
        objectName: "titlebarSeparator"
        z: 10
        width: window.width
        height: 1
        color: Theme.line
    }

    // --- error banner --------------------------------------------------------------------------------

    Rectangle {
        id: errorBanner
        objectName: "errorBanner"
        visible: recovery.error !== ""
        z: 20
        x: (window.width - width) / 2
        y: 8
        width: Math.min(800, window.width - 60)
        height: errorText.height + 28
        radius: 6
        color: Theme.surfaceColor("#fff1ee")
        border.width: 1
        border.color: Theme.borderColor("#efb9ad")

        Text {
            id: errorText
            objectName: "errorText"
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, closeError.x - 14 - x)
            text: i18n.savedText(recovery.error)
            wrapMode: Text.Wrap
            color: Theme.warning
            font.family: Theme.font
            font.pixelSize: Theme.fontBody
        }
        ActionButton {
            id: closeError
            objectName: "closeError"
            quiet: true
            text: "×"
            width: 38
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            onClicked: recovery.dismissError()
        }
    }

    // --- dialogs -------------------------------------------------------------------------------------

    component WindowDialog: Dialog {
        property real preferredWidth: 480
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.max(120, Math.min(preferredWidth, window.width - 48))
        contentWidth: availableWidth
        modal: true
        // Right-aligned at their natural widths: stretched to fill the box, the buttons of this Qt
        // version's button box can be laid out partly outside it.
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            visible: count > 0
        }
    }

    // A load has no measurable progress: the dialog only says that it runs, from start to end.
    WindowDialog {
        id: scanStateLoadingDialog
        objectName: "scanStateLoadingDialog"
        preferredWidth: 360
        title: i18n.text("加载扫描状态")
        visible: recovery.scanStateLoading
        closePolicy: Popup.NoAutoClose
        focus: true
        background: Rectangle {
            color: Theme.paper
            radius: 8
            border.color: Theme.line
        }
        ColumnLayout {
            width: scanStateLoadingDialog.availableWidth
            spacing: 16
            BusyIndicator {
                objectName: "scanStateLoadingSpinner"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 52
                Layout.preferredHeight: 52
                running: scanStateLoadingDialog.visible
                palette.highlight: Theme.teal
                palette.dark: Theme.teal
                Accessible.name: i18n.text("正在加载…")
            }
            ServiceText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: i18n.text("正在加载…")
            }
        }
    }

    WindowDialog {
        id: scanStateRiskDialog
        objectName: "scanStateRiskDialog"
        preferredWidth: 560
        title: i18n.text("确认扫描状态保存位置")
        closePolicy: Popup.NoAutoClose
        ServiceText {
            id: scanStateRiskMessage
            property string sourceMessage: ""
            width: scanStateRiskDialog.availableWidth
            text: i18n.savedText(sourceMessage)
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            Button {
                objectName: "scanStateRiskCancelButton"
                text: i18n.text("取消，换个位置")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "scanStateRiskAcceptButton"
                text: i18n.text("了解风险，仍保存")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: recovery.confirmScanStateSave(true)
        onRejected: recovery.confirmScanStateSave(false)
    }

    WindowDialog {
        id: scanStateDialog
        objectName: "scanStateDialog"
        property bool operationSucceeded: false
        preferredWidth: 520
        title: operationSucceeded ? i18n.text("扫描状态") : i18n.text("扫描状态操作未完成")
        standardButtons: Dialog.Ok
        ServiceText {
            id: scanStateMessage
            property string sourceMessage: ""
            width: scanStateDialog.availableWidth
            text: i18n.savedText(sourceMessage)
        }
    }

    WindowDialog {
        id: resultsExitDialog
        objectName: "resultsExitDialog"
        preferredWidth: 540
        title: i18n.text("确认退出数据恢复？")
        closePolicy: Popup.CloseOnEscape
        standardButtons: Dialog.Ok | Dialog.Cancel
        ServiceText {
            objectName: "resultsExitMessage"
            width: resultsExitDialog.availableWidth
            text: i18n.text("退出后，未保存的扫描状态和本次勾选将丢失。建议点击“取消”，先保存扫描状态，以便稍后加载。已保存的状态文件和已恢复的文件不受影响。")
                  + (recovery.scanning
                     ? "\n\n" + i18n.text("当前扫描尚未结束，确定后将停止扫描并退出；如需保存状态，请先取消并停止扫描。")
                     : recovery.scanStateBusy
                       ? "\n\n" + i18n.text("扫描状态正在处理中，确定后将等待本次操作结束再退出。")
                       : "")
        }
        onAccepted: window.confirmExit()
    }

    // While the risk question is open it stays on top and answerable: the controller holds the save
    // until it is answered, so covering it with this dialog would leave the window waiting for ever.
    WindowDialog {
        id: exitWaitingDialog
        objectName: "exitWaitingDialog"
        preferredWidth: 360
        title: i18n.text("正在退出…")
        visible: window.exitRequested && recovery.busy && !scanStateRiskDialog.visible
        closePolicy: Popup.NoAutoClose
        ColumnLayout {
            width: exitWaitingDialog.availableWidth
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: exitWaitingDialog.visible
            }
            ServiceText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: i18n.text("正在处理…")
            }
        }
    }

    WindowDialog {
        id: closeDialog
        objectName: "closeDialog"
        preferredWidth: 480
        title: i18n.text("任务正在进行")
        standardButtons: Dialog.Ok | Dialog.Cancel
        Label {
            width: closeDialog.availableWidth
            wrapMode: Text.Wrap
            text: i18n.text("停止当前任务后即可退出。尚未完成的恢复文件不会保存。")
        }
        onAccepted: recovery.stop()
    }
}
