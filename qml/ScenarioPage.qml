import QtQuick
import QtQuick.Layouts
import Korvel.Recovery

// First step of a recovery task: what happened to the data. The recommended smart diagnosis or one of
// the common scenarios moves the task on at once through recovery.selectScenario; the last card opens
// the scan history. The page keeps no state: nothing here reflects the scenario chosen before.
PageScroll {
    id: page
    contentHeight: body.height

    GridLayout {
        id: body
        width: page.availableWidth
        height: Math.max(page.availableHeight, implicitHeight)
        columns: page.availableWidth >= Theme.formSideBreakpoint ? 2 : 1
        columnSpacing: 0
        rowSpacing: 0

        FormContent {
            id: scenarioContent
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0
            maximumContentWidth: Theme.wideFormContentWidth
            padding: Theme.wideFormPadding

            Text {
                objectName: "scenarioPageTitle"
                Layout.fillWidth: true
                text: i18n.text("选择数据丢失场景")
                wrapMode: Text.WordWrap
                font.family: Theme.font
                font.pixelSize: Theme.fontPageTitle
                font.weight: Font.DemiBold
                color: Theme.ink
            }
            Text {
                Layout.fillWidth: true
                text: i18n.text("告诉我们发生了什么，我们会选择更合适的扫描方式。")
                wrapMode: Text.WordWrap
                font.family: Theme.font
                font.pixelSize: Theme.fontLead
                color: Theme.muted
            }

            Rectangle {
                id: banner
                objectName: "diagnosisBanner"
                Layout.fillWidth: true
                Layout.minimumHeight: Math.max(116, diagnosisRow.implicitHeight + 40)
                Layout.preferredHeight: Layout.minimumHeight
                radius: 6
                color: Theme.surfaceColor("#f7fbfa")
                border.color: Theme.teal

                RowLayout {
                    id: diagnosisRow
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 16

                    Rectangle {
                        Layout.alignment: Qt.AlignVCenter
                        Layout.preferredWidth: 64
                        Layout.preferredHeight: 64
                        radius: 32
                        color: Theme.surfaceColor("#dff0ed")
                        PrototypeIcon {
                            anchors.centerIn: parent
                            width: 42
                            height: 42
                            name: "scenario-diagnose"
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 8
                        Text {
                            Layout.fillWidth: true
                            text: i18n.text("推荐")
                            wrapMode: Text.WordWrap
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                            color: Theme.teal
                        }
                        Text {
                            Layout.fillWidth: true
                            text: i18n.text("我不确定发生了什么")
                            wrapMode: Text.WordWrap
                            font.family: Theme.font
                            font.pixelSize: Theme.fontEmphasis
                            font.bold: true
                            color: Theme.ink
                        }
                        Text {
                            Layout.fillWidth: true
                            text: i18n.text("识别文件系统，执行深度目录与文件特征扫描")
                            wrapMode: Text.WordWrap
                            font.family: Theme.font
                            font.pixelSize: Theme.fontCaption
                            color: Theme.muted
                        }
                    }
                    ActionButton {
                        objectName: "smartDiagnosisButton"
                        Layout.alignment: Qt.AlignVCenter
                        primary: true
                        text: i18n.text("智能诊断  ›")
                        onClicked: recovery.selectScenario(0)
                    }
                }
            }

            Text {
                Layout.fillWidth: true
                text: i18n.text("常见恢复场景")
                wrapMode: Text.WordWrap
                font.family: Theme.font
                font.pixelSize: Theme.fontSection
                font.bold: true
                color: Theme.ink
            }

            GridLayout {
                id: scenarioGrid
                objectName: "scenarioGrid"
                property real usableWidth: scenarioContent.contentWidth
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignLeft
                columns: usableWidth >= 570 ? 3 : usableWidth >= 460 ? 2 : 1
                columnSpacing: 16
                rowSpacing: 16

                Repeater {
                    // Rebuilt with translated texts whenever the language changes.
                    model: [
                        { title: i18n.text("误删除文件"), desc: i18n.text("文件被误删除\n尝试找回原始目录"),
                          icon: "scenario-deleted" },
                        { title: i18n.text("清空回收站"), desc: i18n.text("已清空，文件无法找回\n扫描删除记录"),
                          icon: "scenario-trash" },
                        { title: i18n.text("磁盘被格式化"), desc: i18n.text("磁盘被格式化\n数据变得不可访问"),
                          icon: "scenario-formatted" },
                        { title: i18n.text("分区丢失"), desc: i18n.text("分区丢失或被删除\n探测残留文件系统"),
                          icon: "scenario-partition" },
                        { title: i18n.text("设备无法访问"), desc: i18n.text("设备无法识别或读取\n建议使用镜像扫描"),
                          icon: "scenario-inaccessible" },
                        { title: i18n.text("继续上次扫描"), desc: i18n.text("查看本机会话摘要\n重新授权后重新扫描"),
                          icon: "scenario-resume" }
                    ]

                    delegate: Rectangle {
                        id: card
                        required property int index
                        required property var modelData
                        objectName: "scenarioCard"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 280
                        Layout.minimumWidth: 0
                        Layout.minimumHeight: Math.max(128, scenarioRow.implicitHeight + 36)
                        Layout.preferredHeight: Layout.minimumHeight
                        Layout.alignment: Qt.AlignVCenter
                        radius: 6
                        border.color: hover.hovered ? Theme.teal : Theme.line
                        color: hover.hovered ? Theme.soft : Theme.surfaceColor("white")
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.title

                        HoverHandler { id: hover }
                        TapHandler { onTapped: recovery.selectScenario(card.index + 1) }

                        RowLayout {
                            id: scenarioRow
                            anchors.fill: parent
                            anchors.margins: 18
                            spacing: 16

                            PrototypeIcon {
                                Layout.minimumWidth: 44
                                Layout.preferredWidth: 44
                                Layout.maximumWidth: 44
                                Layout.minimumHeight: 44
                                Layout.preferredHeight: 44
                                Layout.maximumHeight: 44
                                name: card.modelData.icon
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 6
                                Text {
                                    objectName: "scenarioCardTitle"
                                    Layout.fillWidth: true
                                    text: card.modelData.title
                                    wrapMode: Text.WordWrap
                                    font.family: Theme.font
                                    font.pixelSize: Theme.fontCard
                                    font.weight: Font.Medium
                                    color: Theme.ink
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: card.modelData.desc
                                    wrapMode: Text.WordWrap
                                    lineHeightMode: Text.ProportionalHeight
                                    lineHeight: 1.4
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

                Text {
                    Layout.fillWidth: true
                    text: i18n.text("扫描安全")
                    wrapMode: Text.WordWrap
                    font.family: Theme.font
                    font.pixelSize: Theme.fontSection
                    font.bold: true
                    color: Theme.ink
                }
                Rectangle {
                    objectName: "scanSafetyCard"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(132, safetyContent.implicitHeight + 24)
                    radius: 6
                    color: Theme.surfaceColor("#f0f9f3")
                    border.color: Theme.borderColor("#bfdacc")

                    Column {
                        id: safetyContent
                        objectName: "scanSafetyContent"
                        anchors.centerIn: parent
                        width: Math.max(0, parent.width - 24)
                        spacing: 14
                        PrototypeIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 48
                            height: 48
                            name: "safety-lock"
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: i18n.text("只读扫描")
                            wrapMode: Text.WordWrap
                            font.family: Theme.font
                            font.pixelSize: Theme.fontEmphasis
                            color: Theme.textColor("#258051")
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: i18n.text("不会修改源磁盘的数据")
                            wrapMode: Text.WordWrap
                            font.family: Theme.font
                            font.pixelSize: Theme.fontCaption
                            color: Theme.muted
                        }
                    }
                }
                Text {
                    objectName: "systemLine"
                    Layout.fillWidth: true
                    // The system this build runs on; the name itself is not translated.
                    text: i18n.text("本机系统\n") + "Linux"
                    wrapMode: Text.WordWrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.8
                    font.family: Theme.font
                    font.pixelSize: Theme.fontBody
                    color: Theme.ink
                }
                Text {
                    Layout.fillWidth: true
                    text: i18n.text("处理方式\n仅在本机，不上传文件")
                    wrapMode: Text.WordWrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.8
                    font.family: Theme.font
                    font.pixelSize: Theme.fontBody
                    color: Theme.ink
                }
                Text {
                    Layout.fillWidth: true
                    text: i18n.text("直接磁盘访问受系统权限限制。无法访问时，请使用磁盘镜像。")
                    wrapMode: Text.WordWrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.5
                    font.family: Theme.font
                    font.pixelSize: Theme.fontCaption
                    color: Theme.muted
                }
                Item { Layout.fillHeight: true }
                Text {
                    Layout.fillWidth: true
                    text: i18n.text("恢复文件时，请保存到另一块磁盘。")
                    wrapMode: Text.WordWrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.5
                    font.family: Theme.font
                    font.pixelSize: Theme.fontBody
                    color: Theme.warning
                }
            }
        }
    }
}
