// The back end's shared vocabulary for file categories, size texts and preview kinds.
// Pure functions: callable from any thread; the lookup tables are built once on first use.
#pragma once

#include <QString>
#include <QStringList>

namespace recovery {

// Size text in the process's default locale: powers of 1024, one decimal, traditional unit names.
QString formatBytes(quint64 bytes);

// The six category names in display order; the last one is the default category.
const QStringList& fileCategories();

// Category name of an extension (any case, without the dot); "其他" when unknown or empty.
QString categoryFor(const QString& extension);

// Preview kind of an extension: "video", "audio", "pdf", "rtf", "office", "image", "text" or "binary".
QString previewKind(const QString& suffix);

// Largest number of bytes read for a preview or thumbnail of the given kind (exact, lower case).
quint64 previewByteLimit(const QString& kind);

}  // namespace recovery
