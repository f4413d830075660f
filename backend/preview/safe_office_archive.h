// A small, defensive reader of the ZIP container of an Office document held wholly in memory. Every
// size, offset and count is checked against fixed bounds before anything is allocated or inflated,
// and every refusal is a translated text. It lists the central directory, finds entries by exact name
// or pattern and extracts one entry at a time (stored or raw DEFLATE) with a CRC-32 check. Created,
// used and destroyed on one thread; no shared state.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace recovery {

class SafeOfficeArchive {
public:
    // One central-directory record.
    struct Entry {
        QString name;
        quint16 flags = 0;           // bit 0: encrypted; bit 11: UTF-8 name
        quint16 method = 0;          // 0 stored, 8 DEFLATE
        quint32 crc = 0;
        quint32 compressedSize = 0;
        quint32 size = 0;
        quint32 localOffset = 0;
    };

    static constexpr qint64 kMinContainer = 22;
    static constexpr qint64 kMaxContainer = 268435456;     // 256 MiB
    static constexpr qint64 kTailWindow = 65557;           // end record + longest comment
    static constexpr int kMaxEntries = 10000;
    static constexpr qint64 kMaxEntrySize = 16777216;      // 16 MiB uncompressed
    static constexpr qint64 kMaxCompressedSize = 33554432; // 32 MiB compressed
    static constexpr qint64 kMaxExtractedTotal = 33554432; // 32 MiB for one document

    // The bytes are shared with the caller's array, not copied; it must outlive the archive.
    explicit SafeOfficeArchive(const QByteArray& data);

    // Reads the central directory once. False with *error set on failure; entries are then unusable.
    bool initialize(QString* error);
    // The uncompressed data of the first entry with exactly this name; empty on absence or failure.
    // *error is written only on failure (an absent optional entry is not a failure).
    QByteArray read(const QString& name, QString* error, bool optional = false);
    // Names the pattern matches anywhere, sorted by the number before ".xml" (slide2 before slide10).
    QStringList matching(const QRegularExpression& pattern) const;

    const QList<Entry>& directory() const { return entries; }
    qint64 extractedBytes() const { return extracted; }

private:
    bool seekWithin(qint64 position);

    QBuffer buffer;
    QList<Entry> entries;
    qint64 extracted = 0;
};

}  // namespace recovery
