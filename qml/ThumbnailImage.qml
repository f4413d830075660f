import QtQuick
import Korvel.Recovery
import QtQuick.Controls.Basic

// The thumbnail of one found file. It tells the thumbnail service what it wants only while it is on
// screen on the results page, and releases its picture when it leaves.
Image {
    id: thumbnail
    objectName: "contentThumbnail"
    property int fileId: -1
    property bool viewportActive: false
    property string imageUrl: ""
    property string category: ""
    readonly property bool requested: viewportActive && visible && recovery.page === 3

    source: requested ? imageUrl : ""
    sourceSize.width: 280
    sourceSize.height: 200
    fillMode: Image.PreserveAspectFit
    asynchronous: true

    function updateRequest() { recovery.thumbnails.watch(thumbnail, fileId, requested) }
    onFileIdChanged: updateRequest()
    onRequestedChanged: updateRequest()
    Component.onCompleted: updateRequest()
    Component.onDestruction: recovery.thumbnails.watch(thumbnail, fileId, false)

    readonly property string toolTipText: category === "视频" ? i18n.text("视频首个可解码帧")
                                        : category === "文档" ? i18n.text("首页内容预览；排版能力与单文件预览一致")
                                        : i18n.text("图片缩略图")

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && thumbnail.imageUrl.length > 0
    ToolTip.text: toolTipText
}
