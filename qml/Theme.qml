pragma Singleton
import QtQuick

// The window's design tokens: every colour, measure, font family and font size of the documents comes
// from here, so a change of the system's contrast mode re-colours the whole window at once and a change
// of language switches the font everywhere. In high contrast the palette collapses to the four system
// colours the appearance watcher reports.
QtObject {
    readonly property bool highContrast: appearance.highContrast

    readonly property color teal: highContrast ? appearance.highlight : "#00888a"
    readonly property color onAccent: highContrast ? appearance.highlightedText : "#ffffff"
    readonly property color ink: highContrast ? appearance.foreground : "#202725"
    readonly property color muted: highContrast ? ink : "#737a77"
    readonly property color line: highContrast ? ink : "#dfe4e1"
    readonly property color paper: highContrast ? appearance.background : "#fdfefd"
    readonly property color soft: highContrast ? paper : "#eef7f5"
    readonly property color panel: highContrast ? paper : "#fcfdfc"
    readonly property color surface: highContrast ? paper : "#ffffff"
    readonly property color warning: highContrast ? ink : "#c55040"

    // Literal colours used in one place only pass through these, so high contrast overrides them too.
    function surfaceColor(value) { return highContrast ? paper : Qt.color(value) }
    function textColor(value) { return highContrast ? ink : Qt.color(value) }
    function borderColor(value) { return highContrast ? line : Qt.color(value) }

    readonly property int formSideWidth: 220
    readonly property int formSideBreakpoint: 900
    readonly property int formContentWidth: 640
    readonly property int wideFormContentWidth: 840
    readonly property int wideFormPadding: 24
    readonly property int formPadding: 28
    readonly property int formSpacing: 16

    readonly property string font: i18n.fontFamily

    // Pixel sizes in logical pixels: the system's display scaling multiplies them once, nothing else does.
    readonly property int fontPageTitle: 22
    readonly property int fontEmphasis: 16
    readonly property int fontSection: 15
    readonly property int fontCard: 14
    readonly property int fontNavigation: 13
    readonly property int fontLead: 13
    readonly property int fontBody: 12
    readonly property int fontControl: 12
    readonly property int fontCaption: 11
    readonly property int fontStatistic: 24
    readonly property int fontStep: 13
}
