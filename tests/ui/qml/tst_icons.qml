import QtQuick
import QtTest
import Korvel.Recovery
import "../../../qml/PrototypeIconClips.js" as Clips

// Raster icons load from the compiled-in sheets, switch to the recolouring provider in high contrast,
// and the tinted icon loads, paints and recolours its sheet.
Item {
    id: root
    width: 400
    height: 300

    Component { id: iconComponent; PrototypeIcon { width: 48; height: 48 } }
    Component { id: tintedComponent; TintedPrototypeIcon { width: 18; height: 18 } }
    Component { id: glyphComponent; Glyph { } }
    Component { id: backdropComponent; Rectangle { width: 64; height: 64; color: Theme.paper } }

    TestCase {
        name: "Icons"
        when: windowShown

        function cleanup() { uiTest.setHighContrast(false) }

        // Every sheet of the clip table, and the three view sheets, exist in the resources and decode
        // 256 pixels wide; in high contrast the provider answers for each with its region.
        function test_everySheetLoadsInBothModes_data() {
            return Object.keys(Clips.regions).map(name => ({ tag: name, name: name }))
        }
        function test_everySheetLoadsInBothModes(data) {
            const icon = createTemporaryObject(iconComponent, root, { name: data.name })
            tryCompare(icon, "status", Image.Ready)
            compare(icon.sourceSize.width, 256)
            compare(icon.region, Clips.regions[data.name])
            compare(String(icon.source), "qrc:/ui-icons/" + data.name + ".png")
            compare(icon.sourceClipRect, Qt.rect(icon.region[0], icon.region[1], icon.region[2], icon.region[3]))

            uiTest.setHighContrast(true)
            compare(String(icon.source), "image://contrast-icons/" + data.name + "?color="
                    + encodeURIComponent(Theme.ink.toString()) + "&region=" + icon.region.join(","))
            tryCompare(icon, "status", Image.Ready)
            verify(icon.sourceClipRect.width === 0 && icon.sourceClipRect.height === 0)
        }

        function test_contrastUrlFollowsForeground() {
            uiTest.setHighContrast(true)
            const icon = createTemporaryObject(iconComponent, root, { name: "nav-help" })
            verify(String(icon.source).startsWith("image://contrast-icons/nav-help?color=%23"))
            verify(String(icon.source).endsWith("&region=" + Clips.regions["nav-help"].join(",")))
            tryCompare(icon, "status", Image.Ready)
            uiTest.setHighContrast(false)
            compare(String(icon.source), "qrc:/ui-icons/nav-help.png")
        }

        // In high contrast the provider's picture is the icon in the foreground colour alone: over the
        // window's background every pixel is a blend of the two, and the picture is there.
        function test_highContrastIconIsSingleColour() {
            uiTest.setHighContrast(true)
            const backdrop = createTemporaryObject(backdropComponent, root)
            const icon = createTemporaryObject(iconComponent, backdrop, { name: "type-image", width: 64, height: 64 })
            tryCompare(icon, "status", Image.Ready)
            waitForRendering(icon)
            const image = grabImage(icon)
            const ink = Theme.ink, paper = Theme.paper
            let inked = 0
            for (let y = 0; y < image.height; ++y)
                for (let x = 0; x < image.width; ++x) {
                    const p = image.pixel(x, y)
                    // t: how far the pixel lies from the background towards the ink, per channel.
                    const ts = ["r", "g", "b"].filter(c => Math.abs(ink[c] - paper[c]) > 0.2)
                                              .map(c => (p[c] - paper[c]) / (ink[c] - paper[c]))
                    verify(ts.every(t => Math.abs(t - ts[0]) < 0.06), "pixel " + x + "," + y + " is " + p)
                    if (ts[0] > 0.9)
                        ++inked
                }
            verify(inked > 100, "the picture is drawn (" + inked + " pixels)")
        }

        function test_unknownNames() {
            const missing = createTemporaryObject(iconComponent, root, { name: "no-such-icon" })
            compare(missing.region, [0, 0, 256, 256])
            tryCompare(missing, "status", Image.Error)
            uiTest.setHighContrast(true)
            tryCompare(missing, "status", Image.Error)
        }

        function test_landscapeSheetKeepsAspect() {
            const icon = createTemporaryObject(iconComponent, root, { name: "disk-volume", width: 48, height: 40 })
            tryCompare(icon, "status", Image.Ready)
            compare(icon.implicitWidth > 0, true)
            const region = icon.region
            verify(region[1] + region[3] <= 160, "region inside the 256 x 160 decode")
        }

        function test_tintedIcon_data() {
            return Object.keys(Clips.viewRegions).map(name => ({ tag: name, name: name }))
        }
        function test_tintedIcon(data) {
            const r = Clips.viewRegions[data.name]
            const icon = createTemporaryObject(tintedComponent, root,
                { name: data.name, sourceRegion: Qt.rect(r[0], r[1], r[2], r[3]), tint: "#ff0000" })
            tryCompare(icon, "status", Image.Ready)
            waitForRendering(icon)
            // Over the white window every pixel is a blend of the tint and white: full red, equal green
            // and blue. Strongly tinted pixels show the picture was drawn.
            const image = grabImage(icon)
            let tinted = 0
            for (let y = 0; y < image.height; ++y)
                for (let x = 0; x < image.width; ++x) {
                    const p = image.pixel(x, y)
                    verify(p.r > 0.98 && Math.abs(p.g - p.b) < 0.02, "pixel " + x + "," + y + " is " + p)
                    if (p.g < 0.5)
                        ++tinted
                }
            verify(tinted > 10, "the picture is drawn (" + tinted + " pixels)")
            icon.tint = "#0000ff"
            compare(icon.status, Image.Ready, "a new tint repaints without loading again")
        }

        function test_tintedIconFailures() {
            const missing = createTemporaryObject(tintedComponent, root,
                { name: "no-such-sheet", sourceRegion: Qt.rect(0, 0, 10, 10) })
            tryCompare(missing, "status", Image.Error)
            const empty = createTemporaryObject(tintedComponent, root,
                { name: "view-preview", sourceRegion: Qt.rect(0, 0, 0, 100), tint: "#ff0000" })
            tryCompare(empty, "status", Image.Ready)
            waitForRendering(empty)
            const image = grabImage(empty)
            for (let y = 0; y < image.height; ++y)
                for (let x = 0; x < image.width; ++x)
                    verify(!Qt.colorEqual(image.pixel(x, y), "#ff0000"), "a zero-width region draws nothing")
        }

        function test_glyphScalesAndFallsBack() {
            const big = createTemporaryObject(glyphComponent, root, { name: "check", width: 32, height: 32, ink: "black" })
            const small = createTemporaryObject(glyphComponent, root, { name: "check", x: 40, width: 24, height: 24, ink: "black" })
            const unknown = createTemporaryObject(glyphComponent, root, { name: "nonsense", x: 80, ink: "black" })
            const file = createTemporaryObject(glyphComponent, root, { name: "file", x: 120, ink: "black" })
            for (const glyph of [big, small, unknown, file])
                waitForRendering(glyph)
            const a = grabImage(big), b = grabImage(small), u = grabImage(unknown), f = grabImage(file)
            // Black ink over the white window. The tick's corner at (13,24) of the grid is inked at 32 and
            // at 0.75 of that at 24; the tick's empty upper left stays white in both.
            const dark = (image, x, y) => image.pixel(x, y).r < 0.5
            verify(dark(a, 13, 23) && dark(a, 5, 16) && !dark(a, 6, 6))
            verify(dark(b, 10, 17) && dark(b, 4, 12) && !dark(b, 4, 4))
            compare(b.width, 24)
            let same = true
            for (let y = 0; y < 32; ++y)
                for (let x = 0; x < 32; ++x)
                    same = same && Qt.colorEqual(u.pixel(x, y), f.pixel(x, y))
            verify(same, "an unknown name draws the file glyph")
        }
    }
}
