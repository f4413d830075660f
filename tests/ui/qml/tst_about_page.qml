import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtTest
import Korvel.Recovery

// The about page and the legal dialog on the real preferences: the agreement, the privacy policy and the
// four legal documents in two languages, the dialog's size against the window, its re-translation while
// open, and the help button's page change.
Item {
    id: root
    width: 1000
    height: 700

    Component { id: pageComponent; AboutPage { anchors.fill: parent } }
    Component { id: dialogComponent; LegalDialog { } }
    Component {
        id: unsizedComponent
        ServicePage { width: 600; title: "About"; ServiceText { Layout.fillWidth: true; text: "word ".repeat(200) } }
    }

    TestCase {
        name: "AboutPage"
        when: windowShown

        function init() { i18n.selected = "en_US" }
        function cleanup() {
            i18n.selected = "en_US"
            recovery.page = 0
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

        function test_everyTextFollowsTheLanguage() {
            checkEveryTextFollowsTheLanguage(createTemporaryObject(pageComponent, root), 14)
        }

        function part(page, name) {
            const found = findChild(page, name)
            verify(found, name + " exists")
            return found
        }
        function dialogOf(page) {
            return part(page, "legalDialog")
        }

        function test_productCard() {
            const page = createTemporaryObject(pageComponent, root)
            compare(page.title, "About")
            compare(page.subtitle, "Korvel Data Recovery · Local data recovery")
            const logo = part(page, "applicationBrandLogo")
            compare(logo.source, "qrc:/branding/AppIcon1024.png")
            tryCompare(logo, "status", Image.Ready)
            compare(logo.width, 72)
            compare(logo.height, 72)
            compare(logo.sourceSize, Qt.size(144, 144))
            compare(logo.Accessible.name, "Korvel Data Recovery logo")
            compare(part(page, "aboutProductName").text, "Korvel Data Recovery")
            compare(part(page, "aboutVersion").text, "Version " + preferences.version + " · QML / Qt 6")
            const edition = part(page, "aboutEdition").text
            verify(edition.indexOf("Linux") >= 0 && !/UAC|Windows|EXE/.test(edition), edition)
            compare(part(page, "aboutDivider").height, 1)
            compare(part(page, "aboutDivider").color, Theme.line)
            verify(part(page, "aboutHelpButton").primary)
        }

        // Each button opens its text, titled, in the language of the moment; the licence texts are the
        // untranslated originals, the notices and the source offer are translated.
        function test_documentsInTwoLanguages_data() {
            return [
                { tag: "agreement", button: "aboutAgreementButton", title: { en_US: "Korvel Data Recovery License Agreement", zh_CN: "Korvel 数据恢复许可协议" },
                  start: { en_US: "1. Use of the software", zh_CN: "一、软件的使用" }, section: "agreement" },
                { tag: "privacy", button: "aboutPrivacyButton", title: { en_US: "Korvel Data Recovery Privacy Policy", zh_CN: "Korvel 数据恢复隐私政策" },
                  start: { en_US: "1. Local files", zh_CN: "一、本地文件" }, section: "privacy" },
                { tag: "notices", button: "thirdPartyNoticesButton", title: { en_US: "Third-party notices", zh_CN: "第三方声明" },
                  file: "THIRD_PARTY_NOTICES.txt" },
                { tag: "LGPLv3", button: "lgplLicenseButton", title: { en_US: "LGPLv3", zh_CN: "LGPLv3" },
                  start: { en_US: "                   GNU LESSER GENERAL PUBLIC LICENSE", zh_CN: "                   GNU LESSER GENERAL PUBLIC LICENSE" },
                  file: "LICENSE.LGPL3" },
                { tag: "GPLv3", button: "gplLicenseButton", title: { en_US: "GPLv3", zh_CN: "GPLv3" },
                  start: { en_US: "                    GNU GENERAL PUBLIC LICENSE", zh_CN: "                    GNU GENERAL PUBLIC LICENSE" },
                  file: "LICENSE.GPL3" },
                { tag: "Qt source", button: "qtSourceOfferButton", title: { en_US: "Corresponding Qt source", zh_CN: "对应 Qt 源码" },
                  file: "QT_SOURCE_OFFER.txt" },
            ]
        }
        function test_documentsInTwoLanguages(data) {
            const bodies = {}
            for (const language of ["en_US", "zh_CN"]) {
                i18n.selected = language
                const page = createTemporaryObject(pageComponent, root)
                const dialog = dialogOf(page)
                mouseClick(part(page, data.button))
                tryCompare(dialog, "opened", true)
                compare(dialog.title, data.title[language])
                compare(dialog.currentSection, data.section || "")
                if (data.file)
                    compare(dialog.bodyText, preferences.legalDocument(data.file))
                if (data.start)
                    verify(dialog.bodyText.startsWith(data.start[language]), dialog.bodyText.slice(0, 80))
                verify(dialog.bodyText.length > 200, "a real text: " + dialog.bodyText.length)
                compare(part(page, "legalBody").text, dialog.bodyText)
                bodies[language] = dialog.bodyText
                dialog.close()
                tryCompare(dialog, "visible", false)
                page.destroy()
            }
            const translated = data.tag !== "LGPLv3" && data.tag !== "GPLv3"
            compare(bodies.en_US !== bodies.zh_CN, translated)
            if (translated)
                verify(!/[\u4e00-\u9fff]/.test(bodies.en_US), "English text holds Chinese characters")
        }

        // What the agreement and privacy texts say of this build: no Windows or Mac facts, the Secret
        // Service, and nothing sent without a configured service.
        function test_sectionsSayWhatHoldsHere_data() {
            return [ { tag: "en_US" }, { tag: "de_DE" }, { tag: "zh_CN" }, { tag: "ja_JP" } ]
        }
        function test_sectionsSayWhatHoldsHere(data) {
            i18n.selected = data.tag
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.openSection("agreement")
            const agreement = dialog.bodyText
            dialog.openSection("privacy")
            const privacy = dialog.bodyText
            for (const text of [agreement, privacy]) {
                verify(!/UAC|DPAPI|Windows|macOS|Keychain|Mac /.test(text), text)
                verify(text.indexOf("Linux") >= 0 || text.indexOf("libsecret") >= 0, text.slice(0, 60))
            }
            verify(privacy.indexOf("Secret Service") >= 0 && privacy.indexOf("libsecret") >= 0)
            compare(agreement.split("\n\n").length, 5)
            compare(privacy.split("\n\n").length, 6)
            dialog.close()
        }

        function test_sectionAfterDocumentAndBack() {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.openDocument("LGPLv3", "LICENSE.LGPL3")
            compare(dialog.title, "LGPLv3")
            dialog.openSection("privacy")
            compare(dialog.title, "Korvel Data Recovery Privacy Policy")
            compare(dialog.documentFile, "LICENSE.LGPL3")
            dialog.openDocument(i18n.text("第三方声明"), "THIRD_PARTY_NOTICES.txt")
            compare(dialog.title, "Third-party notices")
            compare(dialog.bodyText, preferences.legalDocument("THIRD_PARTY_NOTICES.txt"))
            dialog.openDocument("Unknown", "NOT_A_DOCUMENT.txt")
            compare(dialog.bodyText, "")
            compare(dialog.title, "Unknown")
            dialog.close()
        }

        // A switch while open re-builds title and text; a caption given in one language is titled in the
        // next.
        function test_languageSwitchWhileOpen() {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.openSection("agreement")
            i18n.selected = "fr_FR"
            compare(dialog.title, "Contrat de licence de Korvel Data Recovery")
            verify(dialog.bodyText.startsWith("1. Utilisation du logiciel"), dialog.bodyText.slice(0, 40))
            dialog.openDocument(i18n.text("对应 Qt 源码"), "QT_SOURCE_OFFER.txt")
            compare(dialog.title, "Code source Qt correspondant")
            const french = dialog.bodyText
            i18n.selected = "en_US"
            compare(dialog.title, "Corresponding Qt source")
            verify(dialog.bodyText !== french)
            dialog.close()
            tryCompare(dialog, "visible", false)
            // Closed, it still follows.
            i18n.selected = "ko_KR"
            compare(dialog.title, "해당 Qt 소스 코드")
        }

        function test_dialogSize_data() {
            return [
                { tag: "large window", width: 1366, height: 768, dialogWidth: 720, dialogHeight: 550 },
                { tag: "narrow and low", width: 700, height: 560, dialogWidth: 652, dialogHeight: 512 },
                { tag: "exactly at the limits", width: 768, height: 598, dialogWidth: 720, dialogHeight: 550 },
            ]
        }
        function test_dialogSize(data) {
            const window = root.Window.window
            const size = Qt.size(window.width, window.height)
            window.width = data.width
            window.height = data.height
            root.width = data.width
            root.height = data.height
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.openDocument("GPLv3", "LICENSE.GPL3")
            tryCompare(dialog, "opened", true)
            const overlay = dialog.parent
            tryCompare(overlay, "width", data.width)
            tryCompare(overlay, "height", data.height)
            compare(dialog.width, data.dialogWidth)
            compare(dialog.height, data.dialogHeight)
            compare(dialog.x, (overlay.width - dialog.width) / 2)
            compare(dialog.y, (overlay.height - dialog.height) / 2)
            const scroll = dialog.contentItem
            const body = findChild(scroll, "legalBody")
            verify(body)
            // Long lines wrap: the text never scrolls sideways, only down.
            compare(scroll.contentWidth, scroll.availableWidth)
            compare(body.width, scroll.availableWidth)
            verify(body.height > scroll.availableHeight, "a long document scrolls vertically")
            dialog.close()
            window.width = size.width
            window.height = size.height
            root.width = 1000
            root.height = 700
        }

        // A page not yet sized by its loader takes its content's height, without a binding loop between
        // its height and its content height.
        function test_unsizedServicePage() {
            failOnWarning(/Binding loop/)
            const page = createTemporaryObject(unsizedComponent, root)
            verify(page.height > 100)
            compare(page.contentHeight, page.height)
            verify(page.ScrollBar.vertical.policy === ScrollBar.AlwaysOff)
        }

        function test_helpButtonShowsHelp() {
            const page = createTemporaryObject(pageComponent, root)
            recovery.page = 10
            mouseClick(part(page, "aboutHelpButton"))
            compare(recovery.page, 7)
        }

        function test_highContrast() {
            const page = createTemporaryObject(pageComponent, root)
            uiTest.setHighContrast(true)
            compare(part(page, "aboutDivider").color, appearance.foreground)
            compare(part(page, "aboutVersion").color, appearance.foreground)
            uiTest.setHighContrast(false)
            compare(part(page, "aboutVersion").color, Theme.muted)
        }
    }
}
