// Turns what the thumbnail service obtained for one file into its thumbnail: a PNG of at most 280 x 200
// pixels, returned as "data:image/png;base64,...". The input is a decoded video frame, an image already
// encoded as a data URL (a picture, a PDF page, an office document's embedded preview), or a text
// (plain or HTML) laid out as the top of a printed page. An empty result means no picture could be made.
//
// Stateless: everything it creates lives inside the call, so it may run on any thread (the service runs
// it on its one-thread render pool).
#pragma once

#include <QString>
#include <QTextDocument>
#include <QVideoFrame>

namespace recovery {

// A text document that never loads a resource its HTML names: no image, style sheet or anything else is
// read from files, the application's resources or the network; the layout goes on without them.
class LocalDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;
    ~LocalDocument() override;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// Uses the first usable source: a valid frame, else a non-empty image URL, else a non-empty text.
QString thumbnailImage(QString imageUrl, QString text, bool html, QVideoFrame frame);

}  // namespace recovery
