import QtQuick
import QtTest

// A switch of language changes every text shown through i18n at once, and switching back restores them.
Item {
    id: root
    width: 400
    height: 200

    property string savedPhase: "正在扫描"

    Column {
        Text { id: plain; text: i18n.text("扫描完成") }
        Text { id: saved; text: i18n.savedText(root.savedPhase) }
        Text { id: filled; text: i18n.savedText("Worksheet 3") }
        Text { id: composed; text: i18n.text("图片") + " / " + i18n.text("视频") }
        Text { id: font; text: i18n.fontFamily }
    }

    TestCase {
        name: "LanguageSwitch"
        when: windowShown

        function cleanup() { i18n.selected = "en_US" }

        function test_switchAndBack() {
            compare(i18n.current, "en_US")
            compare(plain.text, "Scan complete")
            compare(saved.text, "Scanning")
            compare(filled.text, "Worksheet 3")
            compare(composed.text, "Pictures / Videos")
            compare(font.text, "Noto Sans")

            i18n.selected = "ja_JP"
            compare(i18n.current, "ja_JP")
            compare(plain.text, "スキャン完了")
            compare(saved.text, "スキャン中")
            compare(filled.text, "ワークシート 3")
            compare(composed.text, "画像 / 動画")
            compare(font.text, "Noto Sans CJK JP")

            i18n.selected = "en_US"
            compare(plain.text, "Scan complete")
            compare(saved.text, "Scanning")
            compare(filled.text, "Worksheet 3")
            compare(composed.text, "Pictures / Videos")
            compare(font.text, "Noto Sans")
        }

        function test_savedTextFollowsItsLabelToo() {
            i18n.selected = "de_DE"
            root.savedPhase = "Scan complete"
            compare(saved.text, "Scan abgeschlossen")
            root.savedPhase = ""
            compare(saved.text, "")
            i18n.selected = "zh_CN"
            root.savedPhase = "Scanning"
            compare(saved.text, "正在扫描")
            compare(plain.text, "扫描完成")
        }

        // Every language's interface font is installed, so no text falls back to a face without its script.
        function test_fontOfEveryLanguageIsInstalled() {
            const installed = Qt.fontFamilies()
            for (const code of i18n.codes) {
                i18n.selected = code
                verify(installed.indexOf(i18n.fontFamily) >= 0, code + ": " + i18n.fontFamily + " is not installed")
                compare(font.text, i18n.fontFamily)
            }
        }

        function test_unknownCodeIsIgnored() {
            i18n.selected = "xx_XX"
            compare(i18n.current, "en_US")
            compare(plain.text, "Scan complete")
        }
    }
}
