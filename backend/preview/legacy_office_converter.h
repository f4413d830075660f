// Previews of legacy binary Office documents (OLE2 compound files: Word, Excel and PowerPoint files and
// their templates, whatever their extension). They are never parsed inside the application: the bytes
// go to the document-preview component beside the executable, a converter program with its own
// runtime, run as a separate, confined and time-limited process that answers with HTML pages.
//
// Blocking; runs on a preview's decode thread and needs no event loop. Never throws.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

namespace recovery {

struct OfficeContent;

// The component folder the application uses: "document-preview" beside the executable.
QString legacyOfficeComponentDir();

// The pages of a legacy Office document, with the preview's note, or a failure text in `error`.
// The call is abandoned (the converter killed, an empty record returned) as soon as cancelCounter
// exists and no longer equals cancelSnapshot; the preview advances the counter when it drops a preview.
OfficeContent readLegacyOfficeContent(const QByteArray& data,
                                      const std::shared_ptr<std::atomic<quint32>>& cancelCounter,
                                      quint32 cancelSnapshot);

// The same with the component folder given, so tests can run a stand-in converter.
OfficeContent readLegacyOfficeContent(const QByteArray& data,
                                      const std::shared_ptr<std::atomic<quint32>>& cancelCounter,
                                      quint32 cancelSnapshot, const QString& componentDir);

}  // namespace recovery
