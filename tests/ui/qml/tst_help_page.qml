import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Korvel.Recovery

// The help and feedback page on the real feedback service: its two views, the limits of the description,
// copying and exporting the composed report, and submissions to a loopback HTTPS feedback service with a
// configured account client (busy state, reference, refusal, a stale outcome cleared by editing).
Item {
    id: root
    width: 1000
    height: 700

    readonly property string ticket: "FR-0123456789abcdef0123456789abcdef"
    readonly property url document: "qrc:/qt/qml/Korvel/Recovery/qml/HelpPage.qml"

    Component { id: pageComponent; HelpPage { anchors.fill: parent } }

    SignalSpy { id: finished; signalName: "feedbackFinished" }

    TestCase {
        name: "HelpPage"
        when: windowShown

        property var online: null

        function init() {
            i18n.selected = "en_US"
            finished.target = feedback
            finished.clear()
        }
        function cleanup() {
            if (online) {
                online.destroy()
                online = null
            }
            i18n.selected = "en_US"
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
            return [ { tag: "help view", form: false, minimum: 12 }, { tag: "feedback view", form: true, minimum: 10 } ]
        }
        function test_everyTextFollowsTheLanguage(data) {
            const page = createTemporaryObject(pageComponent, root)
            if (data.form) {
                openForm(page)
                mouseClick(part(page, "includeSystemInfo"))
            }
            checkEveryTextFollowsTheLanguage(page, data.minimum)
        }

        function part(page, name) {
            const found = findChild(page, name)
            verify(found, name + " exists")
            return found
        }
        function openForm(page) {
            mouseClick(part(page, "feedbackTabButton"))
            tryCompare(page, "feedbackVisible", true)
            waitForRendering(page)
        }
        function type(page, text) {
            part(page, "feedbackDescription").text = text
        }
        function onlinePage() {
            const base = uiTest.startOnlineService()
            if (base === "") {
                if (uiTest.lacking() !== "")
                    skip(uiTest.lacking())
                fail("the loopback HTTPS service did not start")
            }
            online = uiTest.createWithOnlineAccount(root.document, root)
            verify(online, "page created")
            online.width = root.width
            online.height = root.height
            return online
        }

        function test_startsInHelpViewAndSwitches() {
            const page = createTemporaryObject(pageComponent, root)
            compare(page.title, "Help & Feedback")
            verify(part(page, "helpView").visible)
            verify(!part(page, "feedbackView").visible)
            verify(part(page, "helpTabButton").primary)
            verify(!part(page, "feedbackTabButton").primary)
            compare(page.outcome, "")
            openForm(page)
            verify(!part(page, "helpView").visible)
            verify(part(page, "feedbackView").visible)
            verify(part(page, "feedbackTabButton").primary)
            verify(!part(page, "includeSystemInfo").checked)
            const scroll = part(page, "feedbackDescriptionScroll")
            compare(scroll.height, 160)
            compare(scroll.width, part(page, "feedbackView").width - 36)
            compare(scroll.contentWidth, scroll.availableWidth)
            compare(part(page, "feedbackDescription").width, scroll.availableWidth)
            const submit = part(page, "submitFeedbackButton")
            const copy = part(page, "copyFeedbackButton")
            compare(copy.x, submit.x + submit.width + 10)
            verify(!part(page, "feedbackSystemInfo").visible)
            mouseClick(part(page, "helpTabButton"))
            compare(page.feedbackVisible, false)
        }

        // The four help cards are translated and say what holds for this build.
        function test_helpCardsFollowTheLanguage() {
            const page = createTemporaryObject(pageComponent, root)
            const view = part(page, "helpView")
            const texts = () => {
                const found = []
                for (let i = 0; i < view.children.length; ++i) {
                    const card = view.children[i]
                    if (card.objectName !== "helpCard")
                        continue
                    const column = card.children[0]
                    found.push(column.children[0].text, column.children[1].text)
                }
                return found
            }
            const english = texts()
            compare(english.length, 8)
            compare(english[0], "How do I recover lost data?")
            for (const text of english) {
                verify(!/UAC|Windows|Mac App Store/.test(text), text)
                verify(!/[\u4e00-\u9fff]/.test(text), "untranslated: " + text)
            }
            verify(english[6].indexOf("Linux") >= 0)
            i18n.selected = "ja_JP"
            const japanese = texts()
            for (let i = 0; i < english.length; ++i)
                verify(japanese[i] !== english[i], english[i] + " stayed in place")
        }

        function test_descriptionLimits_data() {
            return [
                { tag: "empty", text: "", valid: false, warning: false },
                { tag: "white space only", text: "  \n\t ", valid: false, warning: false },
                { tag: "one character", text: "x", valid: true, warning: false },
                { tag: "exactly 6000", text: "a".repeat(6000), valid: true, warning: false },
                { tag: "6001", text: "a".repeat(6001), valid: false, warning: true },
                { tag: "white space counts towards the limit", text: " " + "a".repeat(5999) + " ", valid: false, warning: true },
            ]
        }
        function test_descriptionLimits(data) {
            const page = createTemporaryObject(pageComponent, root)
            openForm(page)
            type(page, data.text)
            compare(page.validFeedback, data.valid)
            const counter = part(page, "feedbackCounter")
            compare(counter.text, data.text.length + " / 6000 characters")
            compare(counter.color, data.warning ? Theme.warning : Theme.muted)
            compare(part(page, "copyFeedbackButton").enabled, data.valid)
            compare(part(page, "exportFeedbackButton").enabled, data.valid)
            // Not configured in this build: submitting is never possible, copying and exporting are.
            verify(!account.backendConfigured)
            verify(!part(page, "submitFeedbackButton").enabled)
        }

        function test_composedReport_data() {
            return [
                { tag: "without technical information", system: false },
                { tag: "with technical information", system: true },
            ]
        }
        function test_composedReport(data) {
            const page = createTemporaryObject(pageComponent, root)
            openForm(page)
            type(page, "  \n The scan stops at 40%.\n ")
            if (data.system)
                mouseClick(part(page, "includeSystemInfo"))
            const info = feedback.feedbackSystemInfo()
            compare(page.feedbackText, "Feedback\n\nThe scan stops at 40%."
                                       + (data.system ? "\n\nTechnical information\n" + info : ""))
            compare(part(page, "feedbackSystemInfo").visible, data.system)
            if (data.system)
                compare(part(page, "feedbackSystemInfo").text, info)
        }

        function test_copyAndExport() {
            const page = createTemporaryObject(pageComponent, root)
            openForm(page)
            const outcome = part(page, "feedbackOutcome")
            compare(outcome.text, "A reference number will appear after submission.")
            type(page, "Preview of a PDF is blank")
            mouseClick(part(page, "copyFeedbackButton"))
            compare(page.outcome, "copied")
            compare(outcome.text, "Copied to clipboard, not sent")
            compare(outcome.color, Theme.muted)

            const dialog = part(page, "exportDialog")
            compare(dialog.title, "Export feedback text")
            compare(dialog.defaultSuffix, "txt")
            compare(dialog.nameFilters, ["Text files (*.txt)"])
            const file = uiTest.diagnosticsLogPath().replace(/[^/]*$/, "feedback-export.txt")
            uiTest.writeTextFile(file, "older content")
            page.exportTo("file://" + file)
            compare(page.outcome, "saved")
            compare(outcome.text, "Exported locally, not sent")
            compare(uiTest.readTextFile(file), page.feedbackText)
            // A target that is not a local file is refused; the description stays.
            page.exportTo("https://example.com/feedback.txt")
            compare(page.outcome, "error")
            compare(outcome.color, Theme.warning)
            compare(outcome.text, "The operation did not complete; your content is retained. Retry, or copy/export it and contact support.")
            compare(part(page, "feedbackDescription").text, "Preview of a PDF is blank")
            uiTest.removeFile(file)
        }

        function test_technicalInformationFollowsTheLanguage() {
            const page = createTemporaryObject(pageComponent, root)
            openForm(page)
            mouseClick(part(page, "includeSystemInfo"))
            const info = part(page, "feedbackSystemInfo")
            verify(info.text.endsWith("\nLanguage: en-US"), info.text)
            i18n.selected = "de_DE"
            verify(info.text.endsWith("\nLanguage: de-DE"), info.text)
            verify(page.feedbackText.startsWith("Feedback-Text\n\n"), page.feedbackText)
        }

        function test_submissionToTheService() {
            const page = onlinePage()
            openForm(page)
            const submit = part(page, "submitFeedbackButton")
            const description = part(page, "feedbackDescription")
            const box = part(page, "includeSystemInfo")
            const outcome = part(page, "feedbackOutcome")
            verify(!submit.enabled, "nothing typed yet")
            type(page, "  Recovery of a RAW photo failed  ")
            mouseClick(box)
            verify(submit.enabled)
            compare(submit.text, "Submit feedback")

            uiTest.answerOnline("/v1/feedback", 201, JSON.stringify({ id: root.ticket }))
            uiTest.holdOnline("/v1/feedback")
            const before = uiTest.onlineRequests("/v1/feedback").length
            mouseClick(submit)
            tryCompare(feedback, "feedbackBusy", true)
            compare(submit.text, "Submitting…")
            verify(!submit.enabled)
            verify(!description.enabled)
            verify(!box.enabled)
            verify(part(page, "copyFeedbackButton").enabled)
            verify(part(page, "exportFeedbackButton").enabled)
            tryVerify(() => uiTest.onlineRequests("/v1/feedback").length === before + 1, 10000)
            uiTest.releaseOnline("/v1/feedback")
            finished.wait(15000)
            compare(feedback.feedbackBusy, false)
            compare(page.outcome, "submitted")
            compare(page.ticket, root.ticket)
            compare(outcome.text, "Feedback submitted. Reference: " + root.ticket)

            const sent = uiTest.onlineRequests("/v1/feedback")[before]
            compare(sent.message, "Recovery of a RAW photo failed")
            compare(sent.technical_info, feedback.feedbackSystemInfo())
            compare(sent.locale, "en-US")

            // Editing the text takes the stale reference away.
            type(page, description.text + "!")
            compare(page.outcome, "")
            compare(page.ticket, "")
            compare(outcome.text, "A reference number will appear after submission.")
        }

        function test_refusedSubmissions_data() {
            return [
                { tag: "too many requests", status: 429, body: "{}", outcome: "limited",
                  text: "Too many submissions. Please try again later." },
                { tag: "malformed reference", status: 201, body: "{\"id\":\"FR-123\"}", outcome: "error",
                  text: "The operation did not complete; your content is retained. Retry, or copy/export it and contact support." },
                { tag: "server error", status: 500, body: "{}", outcome: "error",
                  text: "The operation did not complete; your content is retained. Retry, or copy/export it and contact support." },
            ]
        }
        function test_refusedSubmissions(data) {
            const page = onlinePage()
            openForm(page)
            type(page, "Scan state cannot be loaded")
            uiTest.answerOnline("/v1/feedback", data.status, data.body)
            mouseClick(part(page, "submitFeedbackButton"))
            finished.wait(15000)
            compare(page.outcome, data.outcome)
            const outcome = part(page, "feedbackOutcome")
            compare(outcome.text, data.text)
            compare(outcome.color, Theme.warning)
            compare(part(page, "feedbackDescription").text, "Scan state cannot be loaded")
            verify(part(page, "submitFeedbackButton").enabled, "a retry is possible")
        }
    }
}
