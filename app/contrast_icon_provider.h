// The image provider "contrast-icons": in high contrast the window asks it for a single-colour copy of
// an icon. The icon is cut out of its picture sheet (":/ui-icons/<name>.png"), every pixel takes the
// requested colour while keeping its own opacity, and the result is scaled to the requested width.
//
// Request id: <name>?color=<percent-encoded colour>&region=<x>,<y>,<w>,<h>, the region in units of
// 1/256 of the sheet's width. Any failure gives a null image. Stateless: the QML engine may call it
// on its image-loading thread.
#pragma once

#include <QQuickImageProvider>

namespace recovery {

class ContrastIconProvider : public QQuickImageProvider {
public:
    ContrastIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace recovery
