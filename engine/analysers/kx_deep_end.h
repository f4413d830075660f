// Where a carved ZIP-based document or PDF really ends, read from its own end structures, and which
// document type a ZIP container holds. The carvers otherwise end a file at the next head or at a size
// cap, which leaves a ZIP's end record far from the end of the output (no reader opens it) and a PDF's
// cross-reference trailer followed by foreign bytes.
//
// Every read goes through the device, is bounded by the limit given and the device end, and touches a
// bounded number of bytes and candidates however hostile the data.
#pragma once

#include "kx_device.h"
#include "kx_string.h"
#include "kx_types.h"

// A ZIP archive found from its first local header.
struct KXZipLayout {
    u64 m_End = 0;        // device offset just past the end record and its comment
    u64 m_DirStart = 0;   // central directory, relative to the archive's first byte
    u64 m_DirBytes = 0;
    u64 m_Entries = 0;
};

// Looks in [start, limit) for the first end-of-central-directory record (ZIP64 included) whose central
// directory lies inside the archive that begins at start and ends just before the record. False when
// there is none (a cut or overwritten archive).
bool KXFindZipEnd(IBDevice* device, u64 start, u64 limit, KXZipLayout& layout);

// The extension the archive's content names: the value of a first stored "mimetype" entry (OpenDocument
// and EPUB), else "word/", "xl/" or "ppt/" parts (docx, xlsx, pptx), read from the central directory when
// layout is given, else from the leading local headers. Empty when the content does not tell.
BString KXZipContentType(IBDevice* device, u64 start, const KXZipLayout* layout);

// The end of a PDF that starts at start: just past the last "%%EOF" marker (and its line ending) that lies
// before limit. False when there is none.
bool KXFindPdfEnd(IBDevice* device, u64 start, u64 limit, u64& end);
