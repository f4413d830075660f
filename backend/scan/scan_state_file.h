// The scan-state file (".korscan"): a JSON description of the scan and the engine's checkpoint stream,
// closed by a SHA-256 digest of everything before it.
//
// Version 2 ("KORVEL02", written and read):
//   "KORVEL02" | u32 L | L bytes of JSON | blocks | u64 raw total T | 32-byte SHA-256
//   block: u32 payload length N | u32 big-endian raw length R | zlib stream of exactly R bytes
// Every block but the last holds exactly 1 MiB of the stream; no block is empty. Integers are
// little-endian unless marked.
// Version 1 ("KORVEL01", read only): "KORVEL01" | u32 L | JSON | the stream uncompressed | digest.
//
// Everything here works on an open QIODevice, so the format can be tested and fuzzed from bytes; the
// engine service (recovery_engine_state.cpp) adds the source search and the session take-over.
//
// Memory: loading holds the description (at most 16 KiB), one compressed block (at most 1,114,112
// bytes), one raw block (at most 1 MiB) and one hashing piece (at most 1 MiB) at a time, whatever the
// file's size. What the engine builds from the stream is bounded by refusing streams longer than
// kScanStateStreamLimit, on both sides, so a small file can never expand into gigabytes of catalogue.
//
// Threading: none of these objects is shared; each save or load uses its own on the engine service's
// worker thread. Texts are translated in the context "Recovery" when they are made.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

#include "kx_file.h"

class QCryptographicHash;
class QFile;
class QIODevice;

namespace recovery {

inline constexpr char kScanStateMagicV2[] = "KORVEL02";
inline constexpr char kScanStateMagicV1[] = "KORVEL01";
inline constexpr quint32 kScanStateDescriptionLimit = 16384;
inline constexpr quint64 kScanStateFileLimit = 8ull << 30;      // 8 GiB
inline constexpr qint64 kScanStateMinimumFile = 84;
inline constexpr quint32 kStateBlockRawBytes = 1048576;          // raw bytes of every full block
inline constexpr quint32 kStateBlockPayloadLimit = 1114112;      // N: raw length field + zlib stream
// Longest checkpoint stream saved or loaded. The catalogue rebuilt from the stream takes a multiple
// of its length in memory, so the limit is the load's memory budget, well above any real scan
// (three million records take a few hundred MiB of stream).
inline constexpr quint64 kScanStateStreamLimit = 1ull << 30;    // 1 GiB
inline constexpr quint64 kScanStateMinimumStream = 16;

// The IBFile through which the checkpoint codec writes or reads its stream inside the block area.
// One instance serves one direction of one save or load. Only sequential access: a seek or a
// positioned call away from the current position poisons the stream. Once `error` is set every read
// and write returns 0 and IsOpen is false.
class StateBlockFile : public BFile {
public:
    // Write mode: every byte written to device also goes to hash (when not null); end and total 0.
    // Read mode: device stands at the first block; end is the file position where the block area
    // ends and total the raw total T. limit caps the stream length in write mode.
    StateBlockFile(QIODevice& device, bool writing, QCryptographicHash* hash, qint64 end, quint64 total,
                   quint64 limit = kScanStateStreamLimit);
    ~StateBlockFile() override;

    bool Open(BFileAccessMode mode, BDeviceType kind) override;
    u32 Read(char* buffer, u32 length) override;
    u32 Read(char* buffer, u32 length, u64 position) override;
    u32 Write(const char* buffer, u32 length) override;
    u32 Write(const char* buffer, u32 length, u64 position) override;
    bool AtEnd() override;
    void Seek(u64 position) override;
    u64 Tell() override;
    u64 Size() override;
    bool Close() override;
    bool IsOpen() override;
    bool Resize(u64 size) override;
    bool Delete() override;

    // Write mode: compresses and writes the last, partial block. Read mode: true only when the stream
    // and the block area were used up exactly.
    bool finish();

    const QString& error() const { return m_error; }
    quint64 streamPosition() const { return m_streamPosition; }

private:
    bool flushBlock();
    bool emitBytes(const QByteArray& bytes);
    bool readBlock();
    bool fail(const QString& text);

    QIODevice* m_device;
    bool m_writing;
    QCryptographicHash* m_hash;
    qint64 m_end;
    quint64 m_total;
    quint64 m_limit;
    quint64 m_streamPosition = 0;
    QByteArray m_buffer;
    qint64 m_bufferPosition = 0;
    QByteArray m_payload;  // read mode: the compressed block being inflated
    QString m_error;
};

// A window [base, base + length) of an open QIODevice as an IBFile: how a version-1 file presents its
// uncompressed stream. A negative length reaches to the end of the device. Every seek is checked: a
// positioned call whose seek fails transfers nothing.
class ScanStateFile : public BFile {
public:
    ScanStateFile(QIODevice& device, qint64 base, qint64 length, QCryptographicHash* hash);

    bool Open(BFileAccessMode mode, BDeviceType kind) override;
    u32 Read(char* buffer, u32 length) override;
    u32 Read(char* buffer, u32 length, u64 position) override;
    u32 Write(const char* buffer, u32 length) override;
    u32 Write(const char* buffer, u32 length, u64 position) override;
    bool AtEnd() override;
    void Seek(u64 position) override;
    u64 Tell() override;
    u64 Size() override;
    bool Close() override;
    bool IsOpen() override;
    bool Resize(u64 size) override;
    bool Delete() override;

private:
    bool seekTo(u64 position);
    qint64 effectiveLength() const;
    qint64 windowPosition() const;

    QIODevice* m_device;
    qint64 m_base;
    qint64 m_length;
    QCryptographicHash* m_hash;
};

// What checking a scan-state file learnt about it.
struct ScanStateLayout {
    int version = 0;              // 1 or 2
    QVariantMap description;      // the JSON object
    bool image = false;           // the image flag the load goes on with
    QStringList categories;
    qint64 fileSize = 0;          // F
    qint64 streamBegin = 0;       // P = 12 + L
    qint64 streamEnd = 0;         // end of the stream area: F - 40 (version 2) or F - 32 (version 1)
    quint64 rawTotal = 0;         // T (version 2); the window length for version 1
};

enum class ScanStateCheck { Accepted, Refused, Aborted };

// Opens path read-only for loading. The path must name a regular file (symlinks followed): a FIFO or a
// device node is refused before it is opened, so opening can never block or read a disk. Empty on
// success, else the refusal text.
QString openScanStateFile(const QString& path, QFile& file);

// Checks an open scan-state file before any source is touched: size, magic, header, description,
// categories, digest and (version 2) raw total. automatic: the file's own "image" flag is taken;
// otherwise it must equal image. abort is polled before each hashing piece (Aborted: end silently).
// On refusal error holds the text.
ScanStateCheck checkScanStateFile(QIODevice& file, bool automatic, bool image, const std::atomic<bool>* abort,
                                  ScanStateLayout& layout, QString& error);

// The checkpoint stream of a checked file, presented from its start: a block reader for version 2,
// the window for version 1.
class ScanStateStream {
public:
    ScanStateStream() = default;
    ~ScanStateStream();
    ScanStateStream(const ScanStateStream&) = delete;
    ScanStateStream& operator=(const ScanStateStream&) = delete;

    // Positions the file at the stream's start and makes a fresh reader; false when the seek fails.
    bool open(QIODevice& file, const ScanStateLayout& layout);
    IBFile* file() const { return m_file.get(); }
    // Version 2: the block reader's end check. Version 1: true (the engine checks the window's end).
    bool finish();
    // The block reader's failure text (empty for version 1).
    QString error() const;

private:
    std::unique_ptr<BFile> m_file;
    StateBlockFile* m_blocks = nullptr;
};

// Writes a complete version-2 file atomically: header, the stream that writeStream produces, raw
// total, digest; only a whole, committed file replaces what is at target. shownPath is the path named
// in the texts. codecError gives the producer's own failure text; abort is read once after the
// stream is complete. The message is the success text or the failure text.
struct ScanStateSaveResult {
    bool ok = false;
    QString message;
    quint64 rawTotal = 0;
};
ScanStateSaveResult writeScanStateFile(const QString& target, const QString& shownPath, const QVariantMap& description,
                                       const std::function<bool(IBFile*)>& writeStream,
                                       const std::function<QString()>& codecError, const std::atomic<bool>* abort,
                                       quint64 streamLimit = kScanStateStreamLimit);

}  // namespace recovery
