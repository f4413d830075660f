import QtQuick
import Korvel.Recovery

// Small line icons drawn on a 32 x 32 grid in one colour, stretched to the item's size. Names outside
// the vocabulary draw the "file" glyph. Decorative: the control around it carries the accessible name.
Canvas {
    id: glyph
    property string name: "file"
    property color ink: Theme.teal
    readonly property real deviceScale: Screen.devicePixelRatio
    implicitWidth: 32
    implicitHeight: 32

    // Each glyph is a list of primitives: ["line", x0, y0, x1, y1, ...], ["circle", cx, cy, r],
    // ["arc", cx, cy, r, from, to], ["rect", x, y, w, h] and ["fill", colour, x0, y0, ...] (closed polygon).
    readonly property var vocabulary: ({
        "account": [["circle", 16, 10, 6], ["arc", 16, 28, 11, Math.PI, 2 * Math.PI]],
        "info": [["circle", 16, 16, 13], ["circle", 16, 9, 1], ["line", 16, 14, 16, 24]],
        "home": [["line", 3, 14, 16, 3, 29, 14], ["line", 7, 12, 7, 28, 13, 28, 13, 19, 19, 19, 19, 28, 25, 28, 25, 12]],
        "disk": [["line", 4, 23, 8, 6, 24, 6, 28, 23, 28, 28, 4, 28, 4, 23, 28, 23], ["circle", 23, 25.5, 0.6]],
        "folder": [["line", 3, 9, 3, 27, 29, 27, 29, 11, 15, 11, 12, 6, 3, 6, 3, 9, 27, 9]],
        "scan": [["circle", 13, 13, 9], ["line", 20, 20, 29, 29]],
        "image": [["rect", 3, 4, 26, 24], ["circle", 10, 11, 2], ["line", 4, 24, 12, 16, 18, 21, 23, 15, 29, 22]],
        "video": [["rect", 3, 5, 26, 23], ["line", 12, 11, 22, 17, 12, 23, 12, 11]],
        "audio": [["line", 11, 24, 11, 6, 26, 3, 26, 21], ["line", 11, 12, 26, 9], ["circle", 7, 25, 4], ["circle", 22, 23, 4]],
        "check": [["line", 5, 16, 13, 24, 28, 8]],
        "clock": [["circle", 16, 16, 13], ["line", 16, 7, 16, 17, 23, 22]],
        "shield": [["line", 16, 2, 28, 7, 27, 19, 23, 25, 16, 30, 9, 25, 5, 19, 4, 7, 16, 2], ["line", 10, 16, 14, 20, 22, 12]],
        "help": [["circle", 16, 16, 13], ["line", 12, 10, 14, 7, 19, 7, 22, 11, 21, 14, 16, 18, 16, 20], ["circle", 16, 25, 0.5]],
        "settings": glyph.cog(),
        "diagnose": [["line", 7, 3, 7, 13, 10, 18, 16, 18, 20, 13, 20, 3], ["circle", 7, 3, 1], ["circle", 20, 3, 1],
                     ["line", 13, 18, 13, 25, 17, 29, 22, 29, 26, 25, 26, 21], ["circle", 26, 17, 4]],
        "trash": [["line", 7, 9, 9, 29, 24, 29, 26, 9], ["line", 3, 7, 29, 7], ["line", 11, 7, 11, 3, 21, 3, 21, 7],
                  ["line", 13, 13, 13, 24], ["line", 20, 13, 20, 24]],
        "archive": [["line", 6, 2, 21, 2, 27, 9, 27, 29, 6, 29, 6, 2], ["line", 16, 3, 16, 22, 20, 22, 20, 26, 15, 26]],
        "logo": [["fill", Theme.textColor("#72c8c4"), 16, 1, 30, 9, 23, 13, 16, 9, 9, 13, 2, 9],
                 ["fill", Theme.textColor("#00888a"), 2, 9, 9, 13, 9, 21, 16, 25, 16, 32, 2, 24],
                 ["fill", Theme.textColor("#204352"), 30, 9, 23, 13, 23, 21, 16, 25, 16, 32, 30, 24]],
        "file": [["line", 6, 2, 20, 2, 27, 9, 27, 29, 6, 29, 6, 2], ["line", 20, 2, 20, 10, 27, 10],
                 ["line", 11, 17, 22, 17], ["line", 11, 22, 20, 22]]
    })

    function cog() {
        const parts = [["circle", 16, 16, 6], ["circle", 16, 16, 12]]
        for (let i = 0; i < 8; ++i) {
            const a = i * Math.PI / 4
            parts.push(["line", 16 + 12 * Math.cos(a), 16 + 12 * Math.sin(a), 16 + 15 * Math.cos(a), 16 + 15 * Math.sin(a)])
        }
        return parts
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.scale(width / 32, height / 32)
        ctx.strokeStyle = ink
        ctx.fillStyle = ink
        ctx.lineWidth = 1.7
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        const parts = vocabulary[name] || vocabulary["file"]
        for (const p of parts) {
            ctx.beginPath()
            if (p[0] === "circle") {
                ctx.arc(p[1], p[2], p[3], 0, 2 * Math.PI)
                ctx.stroke()
            } else if (p[0] === "arc") {
                ctx.arc(p[1], p[2], p[3], p[4], p[5])
                ctx.stroke()
            } else if (p[0] === "rect") {
                ctx.strokeRect(p[1], p[2], p[3], p[4])
            } else if (p[0] === "fill") {
                ctx.fillStyle = p[1]
                ctx.moveTo(p[2], p[3])
                for (let i = 4; i + 1 < p.length; i += 2)
                    ctx.lineTo(p[i], p[i + 1])
                ctx.closePath()
                ctx.fill()
            } else {
                ctx.moveTo(p[1], p[2])
                for (let i = 3; i + 1 < p.length; i += 2)
                    ctx.lineTo(p[i], p[i + 1])
                ctx.stroke()
            }
        }
    }

    onNameChanged: requestPaint()
    onInkChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onDeviceScaleChanged: requestPaint()
    onVocabularyChanged: requestPaint()
}
