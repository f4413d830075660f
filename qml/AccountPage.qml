import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Korvel.Recovery

// The optional online account: code, password and Google sign-in, registration, password reset and a
// connection check while signed out; name, e-mail, sign-out and deletion while signed in. The page keeps
// only the form; every check, request and status comes from the account service, and nothing of the
// recovery workflow needs an account.
ServicePage {
    id: page
    objectName: "accountPage"

    // The signed-out form: "code", "password", "register" or "reset".
    property string mode: "code"
    property bool consent: false
    // A page-side warning shown instead of the service status.
    property string warning: ""

    function ensureConsent() {
        if (consent)
            return true
        warning = "请先阅读并同意许可协议与隐私政策"
        return false
    }

    function setMode(next) {
        if (mode === next)
            return
        mode = next
        password.text = ""
        verification.text = ""
        warning = ""
    }

    function requestCode() {
        if (!ensureConsent())
            return
        if (mode === "reset")
            account.requestPasswordResetCode(identifier.text)
        else
            account.requestVerificationCode(identifier.text)
    }

    function submit() {
        if (!ensureConsent())
            return
        if (mode === "code")
            account.signIn(identifier.text, verification.text)
        else if (mode === "password")
            account.signInWithPassword(identifier.text, password.text)
        else if (mode === "register")
            account.registerWithPassword(identifier.text, password.text, displayName.text)
        else
            account.resetPassword(identifier.text, verification.text, password.text)
        password.text = ""
    }

    function google() {
        if (account.oauthPending)
            account.cancelOAuth()
        else if (ensureConsent())
            account.startGoogleSignIn()
    }

    title: account.signedIn ? i18n.text("账户信息") : i18n.text("登录 Korvel")
    subtitle: i18n.text("扫描、预览和恢复的文件内容始终只在本机处理。")

    // A pending Google sign-in ends with the page.
    Component.onDestruction: account.cancelOAuth()

    Connections {
        target: account
        function onAccountChanged() {
            password.text = ""
            verification.text = ""
            page.warning = ""
        }
        function onLanguageChanged() {
            if (!account.phoneCodeLoginAvailable && identifier.text.length > 0 && identifier.text.indexOf("@") < 0) {
                identifier.text = ""
                verification.text = ""
                page.warning = ""
            }
        }
    }

    GridLayout {
        id: grid
        objectName: "accountGrid"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        columns: width < 820 ? 1 : 2
        columnSpacing: 24
        rowSpacing: 16

        ServiceCard {
            objectName: "accountSideCard"
            visible: grid.columns === 2
            Layout.preferredWidth: 300
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            color: Theme.soft
            border.color: Theme.soft

            PrototypeIcon {
                objectName: "accountSecurityIcon"
                name: "footer-shield"
                Layout.preferredWidth: 66
                Layout.preferredHeight: 66
            }
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("安全登录，本地恢复")
                color: Theme.ink
                font.pixelSize: Theme.fontEmphasis
                font.bold: true
            }
            ServiceText {
                Layout.fillWidth: true
                text: i18n.text("扫描、预览和恢复无需登录。\n客户端不保存密码和验证码。\n刷新令牌保存在桌面的 Secret Service（系统密钥环）中。")
            }
            ActionButton {
                objectName: "continueWithoutAccountButton"
                Layout.fillWidth: true
                quiet: true
                text: i18n.text("无需账号，继续扫描")
                onClicked: recovery.returnToRecovery()
            }
        }

        ServiceCard {
            objectName: "accountFormCard"
            Layout.preferredWidth: 480
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop | Qt.AlignHCenter

            ServiceText {
                objectName: "accountHeading"
                Layout.fillWidth: true
                text: account.signedIn ? i18n.text("已登录")
                    : page.mode === "register" ? i18n.text("创建账号")
                    : page.mode === "reset" ? i18n.text("重置密码")
                    : i18n.text("登录线上账号")
                color: Theme.ink
                font.pixelSize: Theme.fontEmphasis
                font.bold: true
            }

            RowLayout {
                objectName: "accountModeRow"
                Layout.fillWidth: true
                spacing: 8
                visible: !account.signedIn && (page.mode === "code" || page.mode === "password")
                ActionButton {
                    objectName: "codeLoginModeButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 36
                    enabled: !account.busy
                    primary: page.mode === "code"
                    text: account.phoneCodeLoginAvailable ? i18n.text("邮箱 / 手机验证码") : i18n.text("邮箱验证码")
                    onClicked: page.setMode("code")
                }
                ActionButton {
                    objectName: "passwordLoginModeButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 36
                    enabled: !account.busy
                    primary: page.mode === "password"
                    text: i18n.text("账号密码")
                    onClicked: page.setMode("password")
                }
            }

            ServiceField {
                id: identifier
                objectName: "loginIdentifier"
                Layout.fillWidth: true
                visible: !account.signedIn
                enabled: !account.busy
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                placeholderText: page.mode === "code" && account.phoneCodeLoginAvailable
                                 ? i18n.text("邮箱，或 +86 开头的手机号码") : i18n.text("邮箱地址")
            }
            ServiceField {
                id: displayName
                objectName: "registerDisplayName"
                Layout.fillWidth: true
                visible: !account.signedIn && page.mode === "register"
                enabled: !account.busy
                maximumLength: 80
                placeholderText: i18n.text("显示名称（可选）")
            }
            RowLayout {
                objectName: "accountCodeRow"
                Layout.fillWidth: true
                spacing: 8
                visible: !account.signedIn && (page.mode === "code" || page.mode === "reset")
                ServiceField {
                    id: verification
                    objectName: "loginCode"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    enabled: !account.busy
                    maximumLength: 12
                    inputMethodHints: Qt.ImhDigitsOnly
                    placeholderText: i18n.text("验证码")
                }
                ActionButton {
                    objectName: "requestCodeButton"
                    Layout.preferredHeight: 38
                    enabled: !account.busy && account.verificationExpiresIn <= 0 && account.backendConfigured
                    text: account.verificationExpiresIn > 0 ? account.verificationExpiresIn + i18n.text(" 秒")
                                                            : i18n.text("获取验证码")
                    onClicked: page.requestCode()
                }
            }
            ServiceField {
                id: password
                objectName: "loginPassword"
                Layout.fillWidth: true
                visible: !account.signedIn && page.mode !== "code"
                enabled: !account.busy
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhHiddenText
                placeholderText: page.mode === "password" ? i18n.text("密码") : i18n.text("密码（至少 8 位）")
            }

            ServiceText {
                objectName: "accountName"
                Layout.fillWidth: true
                visible: account.signedIn
                text: account.displayName
                color: Theme.ink
                font.pixelSize: Theme.fontCard
                font.bold: true
            }
            ServiceText {
                objectName: "accountEmail"
                Layout.fillWidth: true
                visible: account.signedIn
                text: account.email
            }

            SelectionBox {
                objectName: "accountConsent"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                visible: !account.signedIn
                text: i18n.text("我已阅读并同意许可协议与隐私政策")
                checked: page.consent
                onToggled: {
                    page.consent = checked
                    page.warning = ""
                }
            }
            RowLayout {
                objectName: "accountLegalRow"
                visible: !account.signedIn
                spacing: 8
                ActionButton {
                    objectName: "accountAgreementButton"
                    Layout.preferredHeight: 28
                    quiet: true
                    text: i18n.text("许可协议")
                    onClicked: legalDialog.openSection("agreement")
                }
                ActionButton {
                    objectName: "accountPrivacyButton"
                    Layout.preferredHeight: 28
                    quiet: true
                    text: i18n.text("隐私政策")
                    onClicked: legalDialog.openSection("privacy")
                }
            }
            ActionButton {
                objectName: "accountPrimaryButton"
                Layout.fillWidth: true
                visible: !account.signedIn
                primary: true
                enabled: !account.busy && account.backendConfigured
                text: account.busy ? i18n.text("正在处理…")
                    : page.mode === "register" ? i18n.text("创建并登录")
                    : page.mode === "reset" ? i18n.text("确认重置密码")
                    : i18n.text("登录")
                onClicked: page.submit()
            }
            ActionButton {
                objectName: "googleSignInButton"
                Layout.fillWidth: true
                visible: !account.signedIn && (page.mode === "code" || page.mode === "password")
                enabled: account.backendConfigured && (!account.busy || account.oauthPending)
                text: account.oauthPending ? i18n.text("取消 Google 登录") : i18n.text("使用 Google 登录")
                onClicked: page.google()
            }
            Flow {
                objectName: "accountLinkRow"
                Layout.fillWidth: true
                visible: !account.signedIn
                spacing: 4
                ActionButton {
                    objectName: "registerModeButton"
                    height: 30
                    quiet: true
                    enabled: !account.busy
                    text: page.mode === "register" || page.mode === "reset" ? i18n.text("返回登录") : i18n.text("注册账号")
                    onClicked: page.setMode(page.mode === "register" || page.mode === "reset" ? "code" : "register")
                }
                ActionButton {
                    objectName: "forgotPasswordButton"
                    height: 30
                    quiet: true
                    enabled: !account.busy
                    text: i18n.text("忘记密码")
                    onClicked: page.setMode("reset")
                }
                ActionButton {
                    objectName: "notNowButton"
                    height: 30
                    quiet: true
                    text: i18n.text("暂不登录")
                    onClicked: {
                        account.cancelOAuth()
                        recovery.returnToRecovery()
                    }
                }
                ActionButton {
                    objectName: "connectionTestButton"
                    height: 30
                    quiet: true
                    enabled: account.backendConfigured
                    text: i18n.text("连接检测")
                    onClicked: {
                        connectionDialog.open()
                        account.checkConnection()
                    }
                }
            }
            RowLayout {
                objectName: "accountSignedInRow"
                visible: account.signedIn
                spacing: 8
                ActionButton {
                    objectName: "signOutButton"
                    enabled: !account.busy
                    text: i18n.text("退出登录")
                    onClicked: account.signOut()
                }
                ActionButton {
                    objectName: "deleteAccountButton"
                    quiet: true
                    enabled: !account.busy
                    text: i18n.text("删除账号")
                    onClicked: deleteDialog.open()
                }
            }
            ServiceText {
                objectName: "accountStatus"
                Layout.fillWidth: true
                text: page.warning !== "" ? i18n.savedText(page.warning)
                    : account.backendConfigured ? account.status
                    : i18n.text("当前为离线测试构建，线上账号服务未启用")
                color: page.warning !== "" ? Theme.warning : Theme.muted
            }
        }
    }

    LegalDialog {
        id: legalDialog
    }

    Dialog {
        id: connectionDialog
        objectName: "connectionDialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(520, (parent ? parent.width : 568) - 48)
        modal: true
        standardButtons: Dialog.Close
        font.family: Theme.font
        title: i18n.text("账号服务连接检测")
        contentItem: ColumnLayout {
            spacing: 12
            ServiceText {
                objectName: "connectionStatusText"
                Layout.fillWidth: true
                text: i18n.savedText(account.connectionStatus)
            }
            ActionButton {
                objectName: "connectionRetryButton"
                enabled: !account.connectionCheckBusy
                text: account.connectionCheckBusy ? i18n.text("正在检测…") : i18n.text("重新检测")
                onClicked: account.checkConnection()
            }
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteAccountDialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(480, (parent ? parent.width : 528) - 48)
        modal: true
        standardButtons: Dialog.Ok | Dialog.Cancel
        font.family: Theme.font
        title: i18n.text("永久删除 Korvel 账号？")
        // A layout gives the wrapped text its width before its height is asked for.
        contentItem: ColumnLayout {
            ServiceText {
                objectName: "deleteAccountText"
                Layout.fillWidth: true
                text: i18n.text("账号及其所有登录方式将在线上服务中永久删除，使用同一账号的其他产品也可能受到影响。此操作无法撤销。已恢复到本机的文件不会被删除。")
            }
        }
        onAccepted: account.deleteAccount()
    }
}
