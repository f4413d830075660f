import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Korvel.Recovery

// The account page on the real account client: unconfigured as this build ships (every online control off,
// the offline notice, the form and the legal texts still there), and configured against a loopback HTTPS
// account service (consent, sign-in refused and accepted, busy state, countdown, connection check,
// deletion with confirmation, a Google sign-in cancelled by leaving the page).
Item {
    id: root
    width: 1000
    height: 700

    readonly property url document: "qrc:/qt/qml/Korvel/Recovery/qml/AccountPage.qml"
    readonly property string tokens: "{\"access_token\":\"a1\",\"refresh_token\":\"r1\",\"expires_in\":900}"

    Component { id: pageComponent; AccountPage { anchors.fill: parent } }

    TestCase {
        name: "AccountPage"
        when: windowShown

        property var online: null

        function init() {
            i18n.selected = "en_US"
            root.width = 1000
        }
        function cleanup() {
            if (online) {
                const service = uiTest.onlineAccount()
                service.cancelOAuth()
                service.signOut()
                online.destroy()
                online = null
                tryVerify(() => !service.busy)
            }
            i18n.selected = "en_US"
            root.width = 1000
        }

        // Every visible text item that shows letters (brand name, digits and marks aside) changes with the
        // language and comes back when switched back.
        function checkEveryTextFollowsTheLanguage(page, minimum) {
            const texts = []
            const walk = node => {
                if (!node || !node.visible)
                    return
                const shown = typeof node.text === "string" ? node.text
                            : typeof node.placeholderText === "string" && node.text === "" ? node.placeholderText : ""
                if (node.font !== undefined && /[^\d\s✓−:B]/.test(shown) && shown !== "Korvel Data Recovery"
                        && texts.indexOf(node) < 0)
                    texts.push(node)
                for (let i = 0; i < node.children.length; ++i)
                    walk(node.children[i])
            }
            walk(page)
            const read = node => typeof node.text === "string" && node.text !== "" ? node.text : node.placeholderText
            verify(texts.length >= minimum, "found " + texts.length)
            const before = texts.map(read)
            i18n.selected = "ja_JP"
            for (let i = 0; i < texts.length; ++i)
                verify(read(texts[i]) !== before[i], "\"" + before[i] + "\" stayed in place")
            i18n.selected = "en_US"
            compare(texts.map(read), before)
        }

        function test_everyTextFollowsTheLanguage_data() {
            return [ { tag: "code" }, { tag: "password" }, { tag: "register" }, { tag: "reset" } ]
        }
        function test_everyTextFollowsTheLanguage(data) {
            const page = shown(createTemporaryObject(pageComponent, root))
            page.mode = data.tag
            page.warning = "请先阅读并同意许可协议与隐私政策"
            checkEveryTextFollowsTheLanguage(page, 14)
        }

        function part(page, name) {
            const found = findChild(page, name)
            verify(found, name + " exists")
            return found
        }
        function shown(page) {
            waitForRendering(page)
            return page
        }
        function onlinePage() {
            if (uiTest.startOnlineService() === "") {
                if (uiTest.lacking() !== "")
                    skip(uiTest.lacking())
                fail("the loopback HTTPS service did not start")
            }
            online = uiTest.createWithOnlineAccount(root.document, root)
            verify(online, "page created")
            online.width = root.width
            online.height = root.height
            return shown(online)
        }
        function consent(page) {
            mouseClick(part(page, "accountConsent"))
            verify(page.consent)
        }
        function fill(page, name, text) {
            part(page, name).text = text
        }

        // As this build ships: no service address, so nothing online can start.
        function test_offlineBuild() {
            const page = shown(createTemporaryObject(pageComponent, root))
            verify(!account.backendConfigured)
            compare(page.title, "Sign in to Korvel")
            compare(part(page, "accountHeading").text, "Sign in to your online account")
            compare(part(page, "accountStatus").text, i18n.text("当前为离线测试构建，线上账号服务未启用"))
            compare(part(page, "accountStatus").color, Theme.muted)
            for (const name of ["accountPrimaryButton", "googleSignInButton", "connectionTestButton", "requestCodeButton"])
                verify(!part(page, name).enabled, name)
            for (const name of ["loginIdentifier", "loginCode", "accountConsent", "notNowButton", "registerModeButton",
                                "forgotPasswordButton", "accountAgreementButton", "accountPrivacyButton"])
                verify(part(page, name).enabled, name)
            // The legal texts open without a service.
            mouseClick(part(page, "accountAgreementButton"))
            const legal = part(page, "legalDialog")
            tryCompare(legal, "opened", true)
            compare(legal.title, "Korvel Data Recovery License Agreement")
            legal.close()
            tryCompare(legal, "visible", false)
            // The side card says where the refresh token really goes.
            verify(findChild(page, "accountSecurityIcon").visible)
        }

        function test_modes_data() {
            return [
                { tag: "password to code", from: "password", button: "codeLoginModeButton", to: "code", emptied: true },
                { tag: "code to password", from: "code", button: "passwordLoginModeButton", to: "password", emptied: true },
                { tag: "code to register", from: "code", button: "registerModeButton", to: "register", emptied: true },
                { tag: "register back to sign-in", from: "register", button: "registerModeButton", to: "code", emptied: true },
                { tag: "reset back to sign-in", from: "reset", button: "registerModeButton", to: "code", emptied: true },
                { tag: "forgot password", from: "password", button: "forgotPasswordButton", to: "reset", emptied: true },
                { tag: "forgot password while resetting", from: "reset", button: "forgotPasswordButton", to: "reset", emptied: false },
            ]
        }
        function test_modes(data) {
            const page = shown(createTemporaryObject(pageComponent, root))
            page.mode = data.from
            waitForRendering(page)
            fill(page, "loginIdentifier", "user@example.com")
            fill(page, "loginPassword", "secret-password")
            fill(page, "loginCode", "123456")
            page.warning = "请先阅读并同意许可协议与隐私政策"
            mouseClick(part(page, data.button))
            compare(page.mode, data.to)
            compare(part(page, "loginIdentifier").text, "user@example.com")
            compare(part(page, "loginPassword").text, data.emptied ? "" : "secret-password")
            compare(part(page, "loginCode").text, data.emptied ? "" : "123456")
            compare(page.warning, data.emptied ? "" : "请先阅读并同意许可协议与隐私政策")
        }

        // What each mode shows, and what the primary action and heading read.
        function test_itemsPerMode_data() {
            return [
                { tag: "code", modeRow: true, name: false, code: true, password: false, google: true,
                  heading: "Sign in to your online account", primary: "Sign in", link: "Register account" },
                { tag: "password", modeRow: true, name: false, code: false, password: true, google: true,
                  heading: "Sign in to your online account", primary: "Sign in", link: "Register account",
                  placeholder: "Password" },
                { tag: "register", modeRow: false, name: true, code: false, password: true, google: false,
                  heading: "Create account", primary: "Create and sign in", link: "Back to sign-in",
                  placeholder: "Password (at least 8 characters)" },
                { tag: "reset", modeRow: false, name: false, code: true, password: true, google: false,
                  heading: "Reset password", primary: "Confirm password reset", link: "Back to sign-in",
                  placeholder: "Password (at least 8 characters)" },
            ]
        }
        function test_itemsPerMode(data) {
            const page = shown(createTemporaryObject(pageComponent, root))
            page.mode = data.tag
            compare(part(page, "accountModeRow").visible, data.modeRow)
            compare(part(page, "registerDisplayName").visible, data.name)
            compare(part(page, "accountCodeRow").visible, data.code)
            compare(part(page, "loginPassword").visible, data.password)
            compare(part(page, "googleSignInButton").visible, data.google)
            compare(part(page, "accountHeading").text, data.heading)
            compare(part(page, "accountPrimaryButton").text, data.primary)
            compare(part(page, "registerModeButton").text, data.link)
            if (data.placeholder)
                compare(part(page, "loginPassword").placeholderText, data.placeholder)
            compare(part(page, "loginPassword").echoMode, TextInput.Password)
            compare(part(page, "registerDisplayName").maximumLength, 80)
            compare(part(page, "loginCode").maximumLength, 12)
            compare(part(page, "loginIdentifier").maximumLength, 256)
            verify(part(page, "accountConsent").visible)
            verify(!part(page, "accountSignedInRow").visible)
        }

        function test_phoneSignInOnlyInSimplifiedChinese() {
            const page = shown(createTemporaryObject(pageComponent, root))
            compare(part(page, "codeLoginModeButton").text, "Email code")
            compare(part(page, "loginIdentifier").placeholderText, "Email address")
            i18n.selected = "zh_CN"
            account.languageChanged()
            verify(account.phoneCodeLoginAvailable)
            compare(part(page, "codeLoginModeButton").text, "邮箱 / 手机验证码")
            compare(part(page, "loginIdentifier").placeholderText, "邮箱，或 +86 开头的手机号码")
            fill(page, "loginIdentifier", "+86 138-0000-0000")
            fill(page, "loginCode", "654321")
            // A phone number goes with the language that offers it; an address stays.
            i18n.selected = "en_US"
            account.languageChanged()
            compare(part(page, "loginIdentifier").text, "")
            compare(part(page, "loginCode").text, "")
            fill(page, "loginIdentifier", "user@example.com")
            fill(page, "loginCode", "654321")
            i18n.selected = "de_DE"
            account.languageChanged()
            compare(part(page, "loginIdentifier").text, "user@example.com")
            compare(part(page, "loginCode").text, "654321")
        }

        function test_notNowReturnsToRecovery() {
            const page = shown(createTemporaryObject(pageComponent, root))
            recovery.page = 1
            recovery.page = 11
            compare(recovery.page, 11)
            mouseClick(part(page, "notNowButton"))
            verify(recovery.page !== 11)
            recovery.page = 0
        }

        function test_gridColumns_data() {
            return [
                { tag: "wide", width: 1366, columns: 2 },
                { tag: "narrow", width: 860, columns: 1 },
                { tag: "very narrow", width: 500, columns: 1 },
            ]
        }
        function test_gridColumns(data) {
            root.width = data.width
            const page = shown(createTemporaryObject(pageComponent, root))
            const grid = part(page, "accountGrid")
            compare(grid.columns, data.columns)
            const side = part(page, "accountSideCard")
            const form = part(page, "accountFormCard")
            compare(side.visible, data.columns === 2)
            verify(form.x >= 0 && form.x + form.width <= grid.width + 0.5)
            if (data.columns === 2) {
                compare(side.y, form.y)
                verify(form.x >= side.x + side.width + 24 - 0.5, "24 between the cards")
                verify(side.width >= 300 - 0.5, "side card " + side.width)
                verify(form.width >= 480 - 0.5, "form card " + form.width)
                compare(findChild(page, "accountSecurityIcon").width, 66)
                compare(findChild(page, "accountSecurityIcon").height, 66)
            } else {
                compare(form.width, grid.width)
            }
            // The mode buttons share their row evenly and are 36 high.
            const first = part(page, "codeLoginModeButton")
            const second = part(page, "passwordLoginModeButton")
            compare(first.height, 36)
            verify(Math.abs(first.width - second.width) <= 1)
        }

        // --- configured against the loopback service -------------------------------------------------------

        function test_consentComesFirst() {
            const page = onlinePage()
            const service = uiTest.onlineAccount()
            verify(service.backendConfigured)
            compare(part(page, "accountStatus").text, service.status)
            const sent = uiTest.onlineRequests("/v1/auth/code/login").length
            fill(page, "loginIdentifier", "user@example.com")
            fill(page, "loginCode", "123456")
            mouseClick(part(page, "accountPrimaryButton"))
            const status = part(page, "accountStatus")
            compare(status.text, "Please read and accept the license agreement and privacy policy first.")
            compare(status.color, Theme.warning)
            mouseClick(part(page, "requestCodeButton"))
            mouseClick(part(page, "googleSignInButton"))
            verify(!service.busy)
            compare(uiTest.onlineRequests("/v1/auth/code/login").length, sent)
            compare(part(page, "loginIdentifier").text, "user@example.com")
            consent(page)
            compare(page.warning, "")
            compare(status.color, Theme.muted)
            compare(status.text, service.status)
        }

        function test_refusedPasswordSignIn() {
            const page = onlinePage()
            const service = uiTest.onlineAccount()
            consent(page)
            mouseClick(part(page, "passwordLoginModeButton"))
            uiTest.answerOnline("/v1/auth/login", 401, "{\"message\":\"Wrong email or password\"}")
            fill(page, "loginIdentifier", "user@example.com")
            fill(page, "loginPassword", "wrong-password")
            mouseClick(part(page, "accountPrimaryButton"))
            compare(part(page, "loginPassword").text, "")
            tryVerify(() => !service.busy, 10000)
            verify(!service.signedIn)
            compare(part(page, "loginIdentifier").text, "user@example.com")
            compare(part(page, "accountStatus").text, "Wrong email or password")
            const sent = uiTest.onlineRequests("/v1/auth/login")
            compare(sent[sent.length - 1].email, "user@example.com")
        }

        // Busy while the service answers; then signed in, signed out again.
        function test_signInBusyAndSignedInView() {
            const page = onlinePage()
            const service = uiTest.onlineAccount()
            consent(page)
            mouseClick(part(page, "passwordLoginModeButton"))
            uiTest.answerOnline("/v1/auth/login", 200, root.tokens.replace("}", ",\"user\":{\"email\":\"lin@example.com\",\"display_name\":\"Lin\"}}"))
            uiTest.answerOnline("/v1/devices/register", 200, "{\"tokens\":" + root.tokens + "}")
            uiTest.holdOnline("/v1/auth/login")
            fill(page, "loginIdentifier", "Lin@Example.com")
            fill(page, "loginPassword", "password-1")
            mouseClick(part(page, "accountPrimaryButton"))
            tryVerify(() => service.busy)
            compare(part(page, "accountPrimaryButton").text, "Processing…")
            for (const name of ["loginIdentifier", "loginPassword", "accountPrimaryButton", "codeLoginModeButton",
                                "passwordLoginModeButton", "registerModeButton", "forgotPasswordButton", "googleSignInButton"])
                verify(!part(page, name).enabled, name + " is off while busy")
            for (const name of ["notNowButton", "accountAgreementButton", "accountPrivacyButton", "accountConsent",
                                "connectionTestButton"])
                verify(part(page, name).enabled, name + " stays on while busy")
            uiTest.releaseOnline("/v1/auth/login")
            tryVerify(() => service.signedIn, 10000)
            tryVerify(() => !service.busy, 10000)
            compare(page.title, "Account information")
            compare(part(page, "accountHeading").text, "Signed in")
            compare(part(page, "accountName").text, "Lin")
            compare(part(page, "accountEmail").text, "lin@example.com")
            verify(part(page, "accountSignedInRow").visible)
            for (const name of ["loginIdentifier", "loginPassword", "accountConsent", "accountPrimaryButton",
                                "accountLinkRow", "accountLegalRow"])
                verify(!part(page, name).visible, name + " hidden while signed in")
            mouseClick(part(page, "signOutButton"))
            verify(!service.signedIn)
            compare(page.title, "Sign in to Korvel")
            compare(part(page, "accountStatus").text, i18n.text("已退出登录；扫描、预览和恢复仍可正常使用"))
        }

        function test_deletionAsksFirst() {
            const page = onlinePage()
            const service = uiTest.onlineAccount()
            consent(page)
            mouseClick(part(page, "passwordLoginModeButton"))
            uiTest.answerOnline("/v1/auth/login", 200, root.tokens)
            uiTest.answerOnline("/v1/devices/register", 200, root.tokens)
            uiTest.answerOnline("/v1/me", 200, "{}")
            fill(page, "loginIdentifier", "lin@example.com")
            fill(page, "loginPassword", "password-1")
            mouseClick(part(page, "accountPrimaryButton"))
            tryVerify(() => service.signedIn && !service.busy, 10000)
            const before = uiTest.onlineRequests("/v1/me").length
            const dialog = part(page, "deleteAccountDialog")
            mouseClick(part(page, "deleteAccountButton"))
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Permanently delete your Korvel account?")
            compare(dialog.width, Math.min(480, dialog.parent.width - 48))
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            compare(uiTest.onlineRequests("/v1/me").length, before)
            verify(service.signedIn)
            mouseClick(part(page, "deleteAccountButton"))
            tryCompare(dialog, "opened", true)
            dialog.accept()
            tryVerify(() => !service.signedIn && !service.busy, 10000)
            compare(uiTest.onlineRequests("/v1/me")[before], { confirmation: "DELETE" })
            compare(part(page, "accountStatus").text, i18n.text("账号及身份信息已永久删除"))
        }

        function test_codeCountdown() {
            const page = onlinePage()
            const service = uiTest.onlineAccount()
            consent(page)
            uiTest.answerOnline("/v1/auth/code/send", 200, "{\"expires_in\":2}")
            fill(page, "loginIdentifier", "lin@example.com")
            const button = part(page, "requestCodeButton")
            compare(button.text, "Get verification code")
            mouseClick(button)
            tryCompare(service, "verificationExpiresIn", 2, 10000)
            compare(button.text, "2 s")
            verify(!button.enabled)
            compare(part(page, "accountStatus").text, i18n.text("验证码已由线上服务发送，请检查邮箱"))
            tryCompare(service, "verificationExpiresIn", 0, 5000)
            compare(button.text, "Get verification code")
            verify(button.enabled)
        }

        function test_connectionCheck() {
            const page = onlinePage()
            uiTest.answerOnline("/healthz", 200, "{\"ok\":true,\"service\":\"korvel-server\"}")
            const dialog = part(page, "connectionDialog")
            mouseClick(part(page, "connectionTestButton"))
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Account service connection test")
            compare(dialog.width, Math.min(520, dialog.parent.width - 48))
            const service = uiTest.onlineAccount()
            tryVerify(() => !service.connectionCheckBusy, 15000)
            const text = part(page, "connectionStatusText")
            compare(text.text, i18n.savedText(service.connectionStatus))
            verify(text.text.indexOf("127.0.0.1") >= 0, text.text)
            compare(part(page, "connectionRetryButton").text, "Test again")
            uiTest.answerOnline("/healthz", 503, "{}")
            mouseClick(part(page, "connectionRetryButton"))
            tryVerify(() => !service.connectionCheckBusy, 15000)
            verify(text.text.indexOf("503") >= 0, text.text)
            dialog.close()
        }

        function test_leavingCancelsGoogleSignIn() {
            const page = onlinePage()
            const service = uiTest.onlineAccount()
            consent(page)
            uiTest.holdOnline("/v1/auth/oauth/google/start")
            mouseClick(part(page, "googleSignInButton"))
            tryVerify(() => service.oauthPending)
            const google = part(page, "googleSignInButton")
            compare(google.text, "Cancel Google sign-in")
            verify(google.enabled)
            verify(!part(page, "accountPrimaryButton").enabled)
            online.destroy()
            online = null
            tryVerify(() => !service.oauthPending && !service.busy)
            compare(service.status, i18n.text("已取消 Google 登录"))
            uiTest.releaseOnline("/v1/auth/oauth/google/start")
        }
    }
}
