import QtQuick
import QtQuick.Layouts
import Korvel.Recovery

// Third step of a recovery task: which kinds of file the scan reports, and the start of the scan. The
// choice is the controller's list recovery.categories; the cards and boxes only show it and ask the
// controller to change it, so a refused click changes nothing on screen either.
PageScroll {
    id: page
    contentHeight: body.height

    // The category keys in their fixed order; the keys go to the controller untranslated.
    readonly property var categoryCards: [
        { key: "图片", icon: "type-image", examples: "JPG · PNG · HEIC · RAW" },
        { key: "视频", icon: "type-video", examples: "MP4 · MOV · AVI · MKV" },
        { key: "文档", icon: "type-document", examples: "DOCX · XLSX · PDF · TXT" },
        { key: "音频", icon: "type-audio", examples: "MP3 · WAV · FLAC · M4A" },
        { key: "压缩包", icon: "type-archive", examples: "ZIP · RAR · 7Z · TAR" },
        { key: "其他", icon: "type-other", examples: "" }
    ]
    readonly property int chosenCount: recovery.categories.length

    GridLayout {
        id: body
        width: page.availableWidth
        height: Math.max(page.availableHeight, implicitHeight)
        columns: page.availableWidth >= Theme.formSideBreakpoint ? 2 : 1
        columnSpacing: 0
        rowSpacing: 0

        FormContent {
            id: form
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0
            maximumContentWidth: Theme.wideFormContentWidth
            padding: Theme.wideFormPadding

            Text {
                Layout.fillWidth: true
                text: i18n.text("选择要查找的文件类型")
                wrapMode: Text.WordWrap
                font.family: Theme.font
                font.pixelSize: Theme.fontPageTitle
                font.bold: true
                color: Theme.ink
            }
            Text {
                Layout.fillWidth: true
                text: i18n.text("按类型筛选发现结果；不确定时建议保留全部类型。")
                wrapMode: Text.WordWrap
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
                color: Theme.muted
            }

            Rectangle {
                objectName: "allFileTypesCard"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(72, allRow.implicitHeight + 32)
                radius: 6
                color: Theme.soft
                border.color: Theme.teal

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: recovery.allCategories(page.chosenCount !== 6)
                }

                RowLayout {
                    id: allRow
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 16

                    SelectionBox {
                        objectName: "allFileTypesSelection"
                        tristate: true
                        checkState: page.chosenCount === 6 ? Qt.Checked
                                    : page.chosenCount > 0 ? Qt.PartiallyChecked : Qt.Unchecked
                        nextCheckState: function() { return checkState }
                        Accessible.name: i18n.text("扫描全部文件类型")
                        onClicked: recovery.allCategories(page.chosenCount !== 6)
                    }
                    PrototypeIcon {
                        Layout.minimumWidth: 36
                        Layout.preferredWidth: 36
                        Layout.maximumWidth: 36
                        Layout.minimumHeight: 36
                        Layout.preferredHeight: 36
                        Layout.maximumHeight: 36
                        name: "type-all"
                    }
                    Text {
                        Layout.fillWidth: true
                        text: i18n.text("扫描全部文件类型")
                        wrapMode: Text.WordWrap
                        font.family: Theme.font
                        font.pixelSize: Theme.fontEmphasis
                        color: Theme.ink
                    }
                    Text {
                        text: i18n.text("推荐")
                        font.family: Theme.font
                        font.pixelSize: Theme.fontBody
                        color: Theme.teal
                    }
                }
            }

            GridLayout {
                id: categoryGrid
                objectName: "fileTypeGrid"
                Layout.fillWidth: true
                columns: form.contentWidth < 570 ? 2 : 3
                columnSpacing: 16
                rowSpacing: 16

                Repeater {
                    model: page.categoryCards
                    delegate: Rectangle {
                        id: card
                        required property var modelData
                        readonly property string key: modelData.key
                        readonly property string title: i18n.text(key)
                        readonly property bool selected: recovery.categories.indexOf(key) >= 0
                        objectName: "fileTypeCard"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 280
                        Layout.minimumWidth: 0
                        Layout.minimumHeight: Math.max(148, typeContent.implicitHeight + 32)
                        Layout.preferredHeight: Layout.minimumHeight
                        radius: 6
                        border.color: selected ? Theme.borderColor("#a5d3cd") : Theme.line
                        color: selected ? Theme.surfaceColor("#f8fcfb") : Theme.surfaceColor("white")

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: recovery.toggleCategory(card.key)
                        }

                        Column {
                            id: typeContent
                            anchors.centerIn: parent
                            width: Math.max(0, card.width - 24)
                            spacing: 8
                            Rectangle {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 52
                                height: 52
                                radius: 26
                                color: Theme.soft
                                PrototypeIcon {
                                    anchors.centerIn: parent
                                    width: 48
                                    height: 48
                                    name: card.modelData.icon
                                }
                            }
                            Text {
                                objectName: "fileTypeTitle"
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: card.title
                                font.family: Theme.font
                                font.pixelSize: Theme.fontCard
                                color: Theme.ink
                            }
                            Text {
                                objectName: "fileTypeExamples"
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.WordWrap
                                // Extensions read the same in every language; only the last line has words.
                                text: card.modelData.examples.length > 0 ? card.modelData.examples
                                                                         : i18n.text("DB · XML · DAT · 未知格式")
                                font.family: Theme.font
                                font.pixelSize: Theme.fontCaption
                                color: Theme.muted
                            }
                        }

                        SelectionBox {
                            objectName: "fileTypeSelection"
                            x: 12
                            y: 10
                            checked: card.selected
                            nextCheckState: function() { return checkState }
                            Accessible.name: card.title
                            onClicked: recovery.toggleCategory(card.key)
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                ActionButton {
                    objectName: "typesBackButton"
                    text: i18n.text("返回")
                    onClicked: recovery.page = 1
                }
                Item { Layout.fillWidth: true }
                ActionButton {
                    objectName: "startTypeScan"
                    primary: true
                    text: i18n.text("开始扫描 · ") + page.chosenCount + i18n.text(" 类")
                    enabled: page.chosenCount > 0
                    onClicked: recovery.startScan()
                }
            }
        }

        FormSidePanel {
            id: side
            sideBySide: body.columns === 2
            Layout.fillHeight: true
            Layout.fillWidth: !sideBySide
            Layout.preferredWidth: sideBySide ? Theme.formSideWidth : -1
            Layout.minimumWidth: sideBySide ? Theme.formSideWidth : 0
            Layout.maximumWidth: sideBySide ? Theme.formSideWidth : Infinity
            implicitHeight: sideContent.implicitHeight + 52

            ColumnLayout {
                id: sideContent
                anchors.fill: parent
                anchors.margins: 24
                spacing: 20

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Rectangle {
                        Layout.minimumWidth: 44
                        Layout.preferredWidth: 44
                        Layout.maximumWidth: 44
                        Layout.preferredHeight: 44
                        radius: 22
                        color: Theme.soft
                        PrototypeIcon {
                            anchors.centerIn: parent
                            width: 32
                            height: 32
                            name: "type-plan"
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: i18n.text("扫描计划")
                        wrapMode: Text.WordWrap
                        font.family: Theme.font
                        font.pixelSize: Theme.fontSection
                        font.bold: true
                        color: Theme.ink
                    }
                }

                Repeater {
                    model: [
                        { icon: "type-scene", text: i18n.text("当前场景\n") + i18n.savedText(recovery.scenario) },
                        { icon: "type-selected", text: i18n.text("已选类型\n") + page.chosenCount + " / 6" },
                        { icon: "type-preview", text: i18n.text("结果预览\n发现文件后可用") }
                    ]
                    delegate: RowLayout {
                        id: planRow
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 12
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            Layout.minimumWidth: 34
                            Layout.preferredWidth: 34
                            Layout.maximumWidth: 34
                            Layout.preferredHeight: 34
                            radius: 17
                            color: Theme.soft
                            PrototypeIcon {
                                anchors.centerIn: parent
                                width: 24
                                height: 24
                                name: planRow.modelData.icon
                            }
                        }
                        Text {
                            objectName: "planText"
                            Layout.fillWidth: true
                            text: planRow.modelData.text
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            lineHeightMode: Text.ProportionalHeight
                            lineHeight: 1.8
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                            color: Theme.muted
                        }
                    }
                }

                Item { Layout.fillHeight: true }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: hintRow.implicitHeight + 24
                    radius: 6
                    color: Theme.soft
                    RowLayout {
                        id: hintRow
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 8
                        PrototypeIcon {
                            Layout.alignment: Qt.AlignTop
                            Layout.minimumWidth: 20
                            Layout.preferredWidth: 20
                            Layout.maximumWidth: 20
                            Layout.preferredHeight: 26
                            name: "type-hint"
                        }
                        Text {
                            Layout.fillWidth: true
                            text: i18n.text("仅显示本次勾选类型的扫描结果。可任意组合；未选择类型时无法开始扫描。扩展名示例不代表所有格式均支持特征恢复。")
                            wrapMode: Text.WordWrap
                            lineHeightMode: Text.ProportionalHeight
                            lineHeight: 1.5
                            font.family: Theme.font
                            font.pixelSize: Theme.fontCaption
                            color: Theme.muted
                        }
                    }
                }
            }
        }
    }
}
