import QtQuick
import Korvel.Recovery

// A part of a picture sheet drawn in one tint (the picture's opacity kept, its colours replaced), so a
// button's icon takes the colour of the button's label. Renders into an image, so it needs no shaders.
Canvas {
    id: icon
    objectName: "prototypeIcon"
    required property string name
    required property rect sourceRegion
    property color tint: Theme.ink
    readonly property url source: "qrc:/ui-icons/" + name + ".png"
    property int status: Image.Null
    readonly property real deviceScale: Screen.devicePixelRatio
    implicitWidth: 18
    implicitHeight: 18
    renderTarget: Canvas.Image
    Accessible.ignored: true

    function prepareImage() {
        if (!available)
            return
        status = Image.Loading
        loadImage(source)
        if (isImageLoaded(source)) {
            status = Image.Ready
            requestPaint()
        }
    }

    onAvailableChanged: prepareImage()
    onSourceChanged: prepareImage()
    onImageLoaded: {
        status = isImageLoaded(source) ? Image.Ready : Image.Error
        requestPaint()
    }
    onTintChanged: requestPaint()
    onSourceRegionChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onDeviceScaleChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const r = sourceRegion
        if (status !== Image.Ready || r.width <= 0 || r.height <= 0)
            return
        const scale = Math.min(width / r.width, height / r.height)
        const w = r.width * scale
        const h = r.height * scale
        ctx.drawImage(source, r.x, r.y, r.width, r.height, (width - w) / 2, (height - h) / 2, w, h)
        ctx.globalCompositeOperation = "source-in"
        ctx.fillStyle = tint
        ctx.fillRect(0, 0, width, height)
    }
}
