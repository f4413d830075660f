import QtQuick
import QtTest
import Korvel.Recovery

// The tokens follow the contrast mode and the language at once.
Item {
    id: root

    Rectangle { id: painted; color: Theme.warning; border.color: Theme.borderColor("#123456") }

    TestCase {
        name: "Theme"
        when: windowShown

        function cleanup() {
            uiTest.setHighContrast(false)
            i18n.selected = "en_US"
        }

        function normalColours() {
            return { teal: "#00888a", onAccent: "#ffffff", ink: "#202725", muted: "#737a77", line: "#dfe4e1",
                     soft: "#eef7f5", paper: "#fdfefd", panel: "#fcfdfc", surface: "#ffffff", warning: "#c55040" }
        }

        function test_coloursInBothModes_data() {
            return [
                { tag: "normal", high: false },
                { tag: "high contrast", high: true },
            ]
        }
        function test_coloursInBothModes(data) {
            uiTest.setHighContrast(data.high)
            compare(Theme.highContrast, data.high)
            const expected = data.high
                ? { teal: appearance.highlight, onAccent: appearance.highlightedText, ink: appearance.foreground,
                    muted: appearance.foreground, line: appearance.foreground, warning: appearance.foreground,
                    soft: appearance.background, paper: appearance.background, panel: appearance.background,
                    surface: appearance.background }
                : normalColours()
            for (const token in expected)
                verify(Qt.colorEqual(Theme[token], expected[token]), token + " is " + Theme[token] + ", not " + expected[token])
            verify(Qt.colorEqual(painted.color, expected.warning), "a bound colour follows the switch")
        }

        function test_colourFunctions_data() {
            return [
                { tag: "hex", value: "#72c8c4" },
                { tag: "name", value: "white" },
                { tag: "with alpha", value: "#80112233" },
            ]
        }
        function test_colourFunctions(data) {
            uiTest.setHighContrast(false)
            verify(Qt.colorEqual(Theme.surfaceColor(data.value), data.value))
            verify(Qt.colorEqual(Theme.textColor(data.value), data.value))
            verify(Qt.colorEqual(Theme.borderColor(data.value), data.value))
            uiTest.setHighContrast(true)
            verify(Qt.colorEqual(Theme.surfaceColor(data.value), Theme.paper))
            verify(Qt.colorEqual(Theme.textColor(data.value), Theme.ink))
            verify(Qt.colorEqual(Theme.borderColor(data.value), Theme.line))
            verify(Qt.colorEqual(painted.border.color, Theme.line))
        }

        function test_fontFollowsLanguageSizesDoNot() {
            const sizes = [Theme.fontPageTitle, Theme.fontBody, Theme.fontCaption, Theme.fontStep]
            compare(Theme.font, i18n.fontFamily)
            i18n.selected = "ja_JP"
            compare(Theme.font, i18n.fontFamily)
            compare(Theme.font, "Noto Sans CJK JP")
            compare([Theme.fontPageTitle, Theme.fontBody, Theme.fontCaption, Theme.fontStep], sizes)
        }
    }
}
