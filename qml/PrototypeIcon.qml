import QtQuick
import Korvel.Recovery
import "PrototypeIconClips.js" as PrototypeIconClips

// A full-colour icon cut from its picture sheet (":/ui-icons/<name>.png"). The sheet is decoded once
// 256 pixels wide and shared through the image cache; the clip table says where its picture lies. In
// high contrast the same cut comes recoloured in the foreground colour from the "contrast-icons" provider.
Image {
    id: icon
    objectName: "prototypeIcon"
    required property string name
    readonly property var region: PrototypeIconClips.regions[name] || [0, 0, 256, 256]

    source: Theme.highContrast
            ? "image://contrast-icons/" + name + "?color=" + encodeURIComponent(Theme.ink.toString())
              + "&region=" + region.join(",")
            : "qrc:/ui-icons/" + name + ".png"
    // Only the width: a landscape sheet must not be enlarged to a height and then cropped.
    sourceSize.width: 256
    sourceClipRect: Theme.highContrast ? Qt.rect(0, 0, 0, 0) : Qt.rect(region[0], region[1], region[2], region[3])
    fillMode: Image.PreserveAspectFit
    asynchronous: true
    cache: true
    smooth: true
    mipmap: true
    Accessible.ignored: true
}
