import QtQuick
import QtQuick.Layouts
import QtTest
import Korvel.Recovery

// Not a test: a window of the shared pieces (step bar on every workflow page, buttons, boxes, icons, a
// service card and a form with its side panel) written to PNG by screenshots.sh, for review by eye.
Item {
    id: root
    width: Number(uiTest.environment("KORVEL_SHOT_WIDTH")) || 1366
    height: Number(uiTest.environment("KORVEL_SHOT_HEIGHT")) || 768

    Rectangle { anchors.fill: parent; color: Theme.paper }

    PageScroll {
        anchors.fill: parent
        contentHeight: content.implicitHeight
        ColumnLayout {
            id: content
            width: root.width
            spacing: 0
            Repeater {
                model: 6
                delegate: StepBar {
                    required property int index
                    Layout.fillWidth: true
                    step: Math.min(index, 4)
                    maximumContentWidth: index < 4 ? Theme.wideFormContentWidth : Theme.formContentWidth
                }
            }
            RowLayout {
                Layout.fillWidth: true
                FormContent {
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    maximumContentWidth: Theme.wideFormContentWidth
                    padding: Theme.wideFormPadding
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        ActionButton { text: i18n.text("扫描结果"); primary: true }
                        ActionButton { text: i18n.text("文件类型") }
                        ActionButton { text: i18n.text("恢复保存"); quiet: true }
                        ActionButton { text: i18n.text("选择磁盘"); primary: true; enabled: false }
                        SelectionBox { text: i18n.text("图片"); checked: true }
                        SelectionBox { text: i18n.text("视频"); tristate: true; checkState: Qt.PartiallyChecked }
                        SelectionBox { text: i18n.text("文档") }
                        ServiceField { width: 200; placeholderText: i18n.text("文件类型") }
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6
                        Repeater {
                            id: sheetIcons
                            model: Object.keys(PrototypeIconClips.regions)
                            delegate: PrototypeIcon { required property string modelData; name: modelData; width: 40; height: 40 }
                        }
                        Repeater {
                            model: ["account", "info", "home", "disk", "folder", "scan", "image", "video", "audio", "check",
                                    "clock", "shield", "help", "settings", "diagnose", "trash", "archive", "logo", "file"]
                            delegate: Glyph { required property string modelData; name: modelData; width: 32; height: 32 }
                        }
                        Repeater {
                            model: Object.keys(PrototypeIconClips.viewRegions)
                            delegate: TintedPrototypeIcon {
                                required property string modelData
                                readonly property var r: PrototypeIconClips.viewRegions[modelData]
                                name: modelData
                                sourceRegion: Qt.rect(r[0], r[1], r[2], r[3])
                                width: 18
                                height: 18
                            }
                        }
                        TreeDisclosure { }
                        TreeDisclosure { expanded: true }
                    }
                    ServiceCard {
                        Layout.fillWidth: true
                        ServiceText { text: i18n.text("扫描结果"); color: Theme.ink; font.pixelSize: Theme.fontSection; font.bold: true }
                        ServiceText { Layout.fillWidth: true; text: i18n.text("首页内容预览；排版能力与单文件预览一致") }
                    }
                }
                FormSidePanel {
                    Layout.preferredWidth: Theme.formSideWidth
                    Layout.fillHeight: true
                    visible: root.width >= Theme.formSideBreakpoint
                }
            }
        }
    }

    TestCase {
        name: "Gallery"
        when: windowShown

        function test_write() {
            const language = uiTest.environment("KORVEL_SHOT_LANGUAGE") || "zh_CN"
            i18n.selected = language
            uiTest.setHighContrast(uiTest.environment("KORVEL_SHOT_CONTRAST") === "1")
            wait(500)
            // The icons load asynchronously (in high contrast through the image provider): the picture
            // is taken once every one of them has finished, and none may have failed.
            tryVerify(function() {
                for (let i = 0; i < sheetIcons.count; ++i)
                    if (sheetIcons.itemAt(i).status === Image.Loading)
                        return false
                return true
            }, 20000, "icons still loading")
            for (let i = 0; i < sheetIcons.count; ++i)
                verify(sheetIcons.itemAt(i).status === Image.Ready, "icon " + sheetIcons.itemAt(i).name + " failed")
            waitForRendering(root)
            const file = uiTest.environment("KORVEL_SHOT_FILE")
            if (file.length === 0)
                skip("KORVEL_SHOT_FILE names no output")
            grabImage(root).save(file)
        }
    }
}
