import QtQuick
import QtTest

// Every member of the context objects that the window's documents use exists on the real C++ objects
// with the kind the documents expect, so that QML and C++ cannot drift apart silently.
Item {
    readonly property var members: ({
        "recovery": {
            properties: ["page", "state", "busy", "scanning", "paused", "scanStateBusy", "scanStateLoading",
                         "canBrowseAccount", "progress", "phase", "error", "scenario", "devices", "source",
                         "sourceName", "sourceIsImage", "categories", "canSaveScanState", "canResumeScan",
                         "resumeDescription", "resultsViewState", "focused", "previewUrl", "previewMessage",
                         "destination", "success", "failed", "recoveredSize", "recoveryErrors", "history",
                         "files", "results", "navigation", "previewSession", "thumbnails"],
            functions: ["returnToRecovery", "dismissError", "selectScenario", "refreshDevices", "selectDevice",
                        "chooseImage", "toggleCategory", "allCategories", "startScan", "togglePause", "stop",
                        "resumeScan", "chooseSaveScanState", "chooseLoadScanState", "confirmScanStateSave",
                        "focusFile", "copyPreviewText", "requestRecovery", "chooseDestination", "recover",
                        "openDestination", "newTask", "clearHistory"],
            signals: ["changed", "progressChanged", "scanStateConfirmationRequired", "scanStateCompleted",
                      "captureResultsViewState", "resultsViewRestored", "taskFinished"]
        },
        "recovery.files": {
            properties: ["count", "selectedCount", "selectedSize", "categoryScope"],
            functions: ["isSelected", "toggle", "groupCount", "groupCheckState", "selectGroup", "get"],
            signals: ["groupsChanged", "selectionChanged", "modelReset", "countChanged", "categoryScopeChanged"]
        },
        "recovery.results": {
            properties: ["count", "query"],
            functions: ["filter", "search", "sortBy", "idAt", "snapshot"],
            signals: ["countChanged", "filterChanged", "modelReset"]
        },
        "recovery.navigation": { properties: [], functions: ["rowCount"], signals: ["rowsInserted", "modelReset"] },
        "recovery.thumbnails": { properties: [], functions: ["watch"], signals: [] },
        "recovery.previewSession": {
            properties: ["kind", "imageUrl", "text", "message", "busy", "page", "pageCount", "textEncoding",
                         "textEncodings", "player", "audio"],
            functions: ["setTextEncoding", "showPage", "attachVideo", "play", "pause", "seek"],
            signals: ["changed"]
        },
        "recovery.previewSession.player": {
            properties: ["error", "playbackState", "mediaStatus", "position", "duration", "seekable"],
            functions: [], signals: []
        },
        "recovery.previewSession.audio": { properties: ["muted", "volume"], functions: [], signals: [] },
        "preferences": {
            properties: ["preserveDirectories", "skipExisting", "openAfterSave", "rememberHistory",
                         "diagnosticsEnabled", "diagnosticsSize", "status", "version"],
            functions: ["resetDefaults", "clearDiagnostics", "legalDocument"],
            signals: ["changed"]
        },
        "feedback": {
            properties: ["feedbackBusy"],
            functions: ["submitFeedback", "copyFeedback", "saveFeedback", "feedbackSystemInfo"],
            signals: ["feedbackFinished", "feedbackBusyChanged"]
        },
        "i18n": {
            properties: ["codes", "names", "current", "selected", "fontFamily"],
            functions: ["text", "savedText"],
            signals: ["changed"]
        },
        "appearance": {
            properties: ["highContrast", "foreground", "background", "highlight", "highlightedText"],
            functions: [], signals: ["changed"]
        },
        "account": {
            properties: ["backendConfigured", "apiBaseUrl", "signedIn", "busy", "oauthPending",
                         "phoneCodeLoginAvailable", "verificationExpiresIn", "status", "email", "displayName",
                         "connectionStatus", "connectionCheckBusy"],
            functions: ["requestVerificationCode", "requestPasswordResetCode", "signIn", "signInWithPassword",
                        "registerWithPassword", "resetPassword", "startGoogleSignIn", "cancelOAuth",
                        "checkConnection", "signOut", "deleteAccount"],
            signals: ["accountChanged", "languageChanged", "busyChanged", "oauthPendingChanged",
                      "verificationCodeChanged", "statusChanged", "connectionCheckChanged", "sessionChanged"]
        }
    })

    function contextObject(path) {
        const roots = { recovery: recovery, preferences: preferences, feedback: feedback, i18n: i18n,
                        appearance: appearance, account: typeof account === "undefined" ? undefined : account }
        const parts = path.split(".")
        let object = roots[parts[0]]
        for (let i = 1; i < parts.length && object; ++i)
            object = object[parts[i]]
        return object
    }

    TestCase {
        name: "ContextMembers"

        function test_members_data() {
            return Object.keys(members).map(path => ({ tag: path, path: path }))
        }
        function test_members(data) {
            const object = contextObject(data.path)
            verify(object !== undefined && object !== null, data.path + " exists")
            const expected = members[data.path]
            const missing = []
            for (const name of expected.properties) {
                const value = object[name]
                if (value === undefined || typeof value === "function")
                    missing.push("property " + name)
            }
            for (const name of expected.functions) {
                if (typeof object[name] !== "function")
                    missing.push("function " + name)
            }
            for (const name of expected.signals) {
                if (typeof object[name] !== "function" || typeof object[name].connect !== "function")
                    missing.push("signal " + name)
            }
            compare(missing, [], data.path + " lacks " + missing.join(", "))
        }
    }
}
