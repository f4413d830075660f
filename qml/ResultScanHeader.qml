import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Korvel.Recovery

// The header card of the results page: what the scan is doing, how far it got, and the buttons that
// pause, stop, save, resume or leave it. Every button mirrors the controller's flags; the controller
// ignores a call that arrives anyway.
Rectangle {
    id: header
    objectName: "resultScanHeader"
    radius: 6
    border.color: Theme.line
    color: Theme.surfaceColor("white")

    function percentText(progress) {
        const p = Math.max(0, Math.min(1, Number(progress) || 0))
        // Half up on the decimal value the user reads, so a progress of 0.285 shows 29.
        return Math.floor(Math.round(p * 1e6) / 1e4 + 0.5) + "%"
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 16

        Item {
            id: emblem
            objectName: "scanStatusEmblem"
            Layout.preferredWidth: 54
            Layout.preferredHeight: 54
            Layout.alignment: Qt.AlignVCenter
            Accessible.role: Accessible.Animation
            Accessible.name: recovery.paused ? i18n.text("扫描已暂停") : i18n.text("扫描状态动画")

            Rectangle {
                anchors.fill: parent
                radius: 27
                color: Theme.soft
            }
            Glyph {
                objectName: "scanStatusGlyph"
                width: 28
                height: 28
                anchors.centerIn: parent
                name: recovery.scanning ? "scan" : "check"
            }
            Canvas {
                id: orbit
                objectName: "scanOrbit"
                width: 54
                height: 54
                visible: recovery.scanning
                readonly property color ringColor: Theme.textColor("#a3d6d1")
                readonly property color arcColor: Theme.teal
                onRingColorChanged: requestPaint()
                onArcColorChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.lineWidth = 3
                    ctx.strokeStyle = ringColor
                    ctx.beginPath()
                    ctx.arc(27, 27, 25, 0, 2 * Math.PI)
                    ctx.stroke()
                    ctx.strokeStyle = arcColor
                    ctx.beginPath()
                    ctx.arc(27, 27, 25, -Math.PI / 2, 0)
                    ctx.stroke()
                }
                RotationAnimation on rotation {
                    objectName: "scanOrbitTurn"
                    from: 0
                    to: 360
                    duration: 1500
                    loops: Animation.Infinite
                    running: recovery.state === "scanning"
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 7

            Text {
                objectName: "scanTitle"
                Layout.fillWidth: true
                text: recovery.paused ? i18n.text("扫描已暂停")
                      : recovery.state === "stopping" ? i18n.text("正在停止…")
                      : i18n.savedText(recovery.phase) || i18n.text("扫描结果")
                elide: Text.ElideRight
                font.family: Theme.font
                font.pixelSize: Theme.fontSection
                font.bold: true
                color: Theme.ink
            }
            Text {
                objectName: "scanCountLine"
                Layout.fillWidth: true
                text: i18n.text("已发现 ") + recovery.files.count + i18n.text(" 个文件  ·  ")
                      + header.percentText(recovery.progress)
                elide: Text.ElideRight
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
            Rectangle {
                objectName: "scanProgressTrack"
                Layout.fillWidth: true
                Layout.preferredHeight: 5
                radius: 3
                color: Theme.surfaceColor("#e9edeb")
                Rectangle {
                    objectName: "scanProgressFill"
                    height: 5
                    radius: 3
                    width: parent.width * Math.max(0, Math.min(1, recovery.progress))
                    color: Theme.teal
                }
            }
        }

        ActionButton {
            id: pauseButton
            objectName: "pauseScanButton"
            visible: recovery.scanning
            enabled: recovery.state !== "stopping"
            text: recovery.paused ? i18n.text("继续") : i18n.text("暂停")
            contentItem: IconLabel {
                button: pauseButton
                iconObjectName: "scanPauseResumeIcon"
                iconName: recovery.paused ? "scan-resume" : "scan-pause"
            }
            onClicked: recovery.togglePause()
        }

        ActionButton {
            id: stopButton
            objectName: "stopScanButton"
            visible: recovery.scanning
            enabled: recovery.state !== "stopping"
            text: i18n.text("停止扫描")
            contentItem: IconLabel {
                button: stopButton
                iconObjectName: "scanStopIcon"
                iconName: "scan-stop"
            }
            onClicked: recovery.stop()
        }

        ActionButton {
            id: saveButton
            objectName: "saveScanStateButton"
            visible: !recovery.scanning
            enabled: recovery.canSaveScanState
            text: recovery.scanStateBusy ? i18n.text("正在处理…") : i18n.text("保存扫描状态")
            onClicked: recovery.chooseSaveScanState()
            HeaderToolTip {
                objectName: "saveScanStateToolTip"
                visible: saveButton.hovered
                text: i18n.text("保存扫描源、扫描结果及浏览筛选；打开状态文件后自动识别原扫描源并回到结果页。建议保存到其他物理磁盘；同盘保存需要确认风险。")
            }
        }

        ActionButton {
            id: resumeButton
            objectName: "resumeSavedScanButton"
            visible: recovery.canResumeScan
            enabled: recovery.canResumeScan
            text: i18n.text("继续扫描")
            onClicked: recovery.resumeScan()
            HeaderToolTip {
                objectName: "resumeScanToolTip"
                visible: resumeButton.hovered && text.length > 0
                text: i18n.savedText(recovery.resumeDescription)
            }
        }

        ActionButton {
            objectName: "chooseAgainButton"
            visible: !recovery.scanning
            enabled: !recovery.busy
            text: i18n.text("重新选择")
            onClicked: recovery.page = 1
        }
    }

    // The content of the pause and stop buttons: a 16 x 16 icon and the text, centred together.
    component IconLabel: Item {
        id: iconLabel
        required property ActionButton button
        property string iconName
        property string iconObjectName
        implicitWidth: iconRow.implicitWidth
        implicitHeight: iconRow.implicitHeight
        Row {
            id: iconRow
            anchors.centerIn: parent
            spacing: 8
            PrototypeIcon {
                objectName: iconLabel.iconObjectName
                name: iconLabel.iconName
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                opacity: iconLabel.button.enabled ? 1 : 0.4
            }
            Text {
                text: iconLabel.button.text
                font: iconLabel.button.font
                color: iconLabel.button.enabled ? Theme.ink : Theme.muted
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    component HeaderToolTip: ToolTip {
        width: Math.min(implicitWidth, 380)
        font.family: Theme.font
        font.pixelSize: Theme.fontCaption
    }
}
