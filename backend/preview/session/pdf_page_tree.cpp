// A check of a PDF's page tree before the renderer sees it. The renderer walks the tree without
// guarding against a node that holds itself (directly or further down) and never returns from such a
// file, which would stall the session's only decode thread, and every later preview with it. The
// check walks the tree once with a hardened reader that notices the loop.
#include "decode_kinds.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

namespace recovery::decode {

bool hasUnsoundPageTree(const QByteArray& bytes)
{
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.processMemoryFile("preview", bytes.constData(), size_t(bytes.size()));
        document.getAllPages();
        return false;
    } catch (const QPDFExc& error) {
        // Only a broken page structure is decided here; anything else (a password, damage the
        // renderer may repair) is left to the renderer, which reports it in its own words.
        return error.getErrorCode() == qpdf_e_pages;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace recovery::decode
