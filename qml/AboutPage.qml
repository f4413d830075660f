import QtQuick
import QtQuick.Layouts
import Korvel.Recovery

// About: the product, its version and edition, what it does, the agreement, the privacy policy and the
// notices of the outside components with their licences.
ServicePage {
    objectName: "aboutPage"
    title: i18n.text("关于")
    subtitle: i18n.text("Korvel Data Recovery · 专注本地数据恢复")

    ServiceCard {
        objectName: "aboutProductCard"
        Layout.fillWidth: true

        RowLayout {
            Layout.fillWidth: true
            spacing: 16
            Image {
                objectName: "applicationBrandLogo"
                Layout.preferredWidth: 72
                Layout.preferredHeight: 72
                Layout.alignment: Qt.AlignTop
                source: "qrc:/branding/AppIcon1024.png"
                sourceSize.width: 144
                sourceSize.height: 144
                fillMode: Image.PreserveAspectFit
                smooth: true
                Accessible.role: Accessible.Graphic
                Accessible.name: i18n.text("Korvel 数据恢复 LOGO")
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                ServiceText {
                    objectName: "aboutProductName"
                    Layout.fillWidth: true
                    text: "Korvel Data Recovery"
                    color: Theme.ink
                    font.pixelSize: Theme.fontEmphasis
                    font.bold: true
                }
                ServiceText {
                    objectName: "aboutVersion"
                    Layout.fillWidth: true
                    text: i18n.text("版本 ") + preferences.version + " · QML / Qt 6"
                }
                ServiceText {
                    objectName: "aboutEdition"
                    Layout.fillWidth: true
                    text: i18n.text("Linux 桌面版 · 读取磁盘需要 root 或 disk 用户组权限")
                }
            }
        }
        Rectangle {
            objectName: "aboutDivider"
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.line
        }
        ServiceText {
            Layout.fillWidth: true
            text: i18n.text("基于 DataRecovery 核心，以只读方式扫描设备或授权镜像，提供目录和类型分类、文件预览与安全恢复。无法保证所有丢失或损坏的数据都可恢复，请保留独立备份。")
        }
        Flow {
            Layout.fillWidth: true
            spacing: 10
            ActionButton {
                objectName: "aboutAgreementButton"
                text: i18n.text("许可协议")
                onClicked: legal.openSection("agreement")
            }
            ActionButton {
                objectName: "aboutPrivacyButton"
                text: i18n.text("隐私政策")
                onClicked: legal.openSection("privacy")
            }
            ActionButton {
                objectName: "aboutHelpButton"
                primary: true
                text: i18n.text("帮助与反馈")
                onClicked: recovery.page = 7
            }
        }
    }

    ServiceCard {
        objectName: "aboutNoticesCard"
        Layout.fillWidth: true

        ServiceText {
            Layout.fillWidth: true
            text: i18n.text("第三方组件与开源许可")
            color: Theme.ink
            font.pixelSize: Theme.fontSection
            font.bold: true
        }
        ServiceText {
            Layout.fillWidth: true
            text: i18n.text("Qt 采用动态链接。开源组件的权利由其各自许可证规定；以下内容读取自当前发行目录，不伪造未随包提供的材料。")
        }
        Flow {
            Layout.fillWidth: true
            spacing: 10
            ActionButton {
                objectName: "thirdPartyNoticesButton"
                text: i18n.text("第三方声明")
                onClicked: legal.openDocument(i18n.text("第三方声明"), "THIRD_PARTY_NOTICES.txt")
            }
            ActionButton {
                objectName: "lgplLicenseButton"
                text: i18n.text("LGPLv3 原文（英语）")
                onClicked: legal.openDocument("LGPLv3", "LICENSE.LGPL3")
            }
            ActionButton {
                objectName: "gplLicenseButton"
                text: i18n.text("GPLv3 原文（英语）")
                onClicked: legal.openDocument("GPLv3", "LICENSE.GPL3")
            }
            ActionButton {
                objectName: "qtSourceOfferButton"
                text: i18n.text("对应 Qt 源码")
                onClicked: legal.openDocument(i18n.text("对应 Qt 源码"), "QT_SOURCE_OFFER.txt")
            }
        }
    }

    LegalDialog {
        id: legal
    }
}
