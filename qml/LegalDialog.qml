import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Korvel.Recovery

// The modal viewer of the licence agreement, the privacy policy (texts of the interface) and the legal
// documents the preferences supply. It rebuilds its text on every opening and on every language switch,
// open or not, so it always speaks the window's language.
Dialog {
    id: dialog
    objectName: "legalDialog"

    property string bodyText: ""
    // "agreement" or "privacy" while a built-in section is shown; empty while a document is shown.
    property string currentSection: ""
    // The caption as given when the document was opened; its title follows later language switches.
    property string documentCaption: ""
    property string documentFile: ""

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(720, (parent ? parent.width : 768) - 48)
    height: Math.min(550, (parent ? parent.height : 598) - 48)
    modal: true
    standardButtons: Dialog.Close
    font.family: Theme.font

    function openSection(section) {
        currentSection = section
        refreshText()
        open()
    }

    function openDocument(caption, file) {
        currentSection = ""
        documentCaption = caption
        documentFile = file
        refreshText()
        open()
    }

    function refreshText() {
        if (currentSection === "") {
            title = i18n.savedText(documentCaption)
            bodyText = documentFile !== "" ? preferences.legalDocument(documentFile) : ""
            return
        }
        const agreement = currentSection === "agreement"
        title = agreement ? i18n.text("Korvel 数据恢复许可协议") : i18n.text("Korvel 数据恢复隐私政策")
        bodyText = agreement
                ? i18n.text("一、软件的使用\n仅可扫描和恢复您拥有或有权处理的设备、镜像和数据。原始数据及恢复结果归您所有。本软件无法保证所有数据都能恢复，也不能替代定期备份。\n\n二、本地恢复与账号\n扫描、预览和恢复均在本机运行，无需登录。线上账号为共享账号，只有登录、注册和设备注册时才会连接线上服务；未配置线上服务地址的构建不会发出任何账号请求。\n\n三、安全与结果核对\n扫描源始终以只读方式访问，恢复结果应保存到另一块磁盘。文件可能已被覆盖、加密或损坏，请自行核对保存的文件。在 Linux 上，读取整块磁盘和分区需要 root 权限或 disk 用户组成员身份，由您在启动程序时自行授予；扫描镜像文件不需要这些权限。\n\n四、开源组件\n本协议不限制开源许可证授予的任何权利，包括替换和修改 LGPL 组件，以及为调试此类修改进行逆向工程。随附的许可证和源码获取说明优先适用。\n\n五、支持与发行方信息\n发行方及其联系方式以发布页面和账号中心公布的信息为准。如有疑问，请通过“帮助与反馈”联系我们。法律规定不得排除的消费者权利不受影响。")
                : i18n.text("一、本地文件\n扫描的设备、镜像、文件内容和扫描结果均在本机处理，不会因登录或开启诊断日志而上传。程序只扫描您选择的扫描源。\n\n二、账号服务\n登录时，账号服务会处理邮箱地址或手机号码、显示名称、验证码校验结果、登录凭据、其他登录提供方的账号标识、设备指纹的哈希值以及设备名称、平台和版本，用于验证账号、防止滥用和维持会话。客户端不保存明文密码、验证码或授权码。刷新令牌通过 libsecret 保存在桌面的 Secret Service（系统密钥环）中；没有可用的密钥环时不会保存，下次启动需要重新登录。账号邮箱和显示名称保存在本机设置中，退出登录或删除账号时清除。未配置线上服务地址的构建不会发送任何账号请求。\n\n三、问题反馈\n只有点击“提交反馈”时才会发送您填写的反馈内容和界面语言。可选的技术信息仅包含应用和 Qt 版本、系统类型和版本、处理器架构及界面语言；不会自动附带账号、文件、路径、设备名称或日志。复制和导出不会发送任何内容。\n\n四、本地记录\n设置和最近 30 次扫描摘要（时间、扫描源名称、文件数量和结果）保存在当前系统用户的配置目录中；可以停止写入新记录并清除已有记录。本地诊断日志默认关闭，开启后只记录允许的事件名称、时间和应用版本，可单独清除，从不上传。预览不写入磁盘缓存。\n\n五、第三方与您的选择\n使用 Google 登录时，程序会打开系统浏览器访问 Google。您可以不登录直接扫描和预览，也可以在账号页面退出登录、重置密码或永久删除共享账号。\n\n六、保存期限与联系方式\n账号和反馈数据由服务端按服务运营、安全审计和法律要求的期限保存。如需访问、更正、删除数据或撤回同意，请通过支持渠道联系我们。数据控制者及其联系方式以发布页面和账号中心公布的信息为准。")
    }

    Connections {
        target: i18n
        function onChanged() { dialog.refreshText() }
    }

    contentItem: ScrollView {
        objectName: "legalScroll"
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ServiceText {
            objectName: "legalBody"
            // The scroll bar of this style overlays the text, so the view's width is the dialog's.
            width: dialog.availableWidth
            padding: 8
            text: dialog.bodyText
        }
    }
}
