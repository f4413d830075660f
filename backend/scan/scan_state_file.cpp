/*
 * Reads and writes the scan-state file: a header with a JSON description, then the checkpoint
 * stream, a raw total (version 2 only) and a SHA-256 digest over all earlier bytes. Saving runs
 * writeScanStateFile, which hands the codec a write-mode StateBlockFile; that object cuts the
 * stream into 1 MiB raw blocks, compresses each and feeds every emitted byte to the shared hash.
 * Loading calls openScanStateFile, then checkScanStateFile, which fills a ScanStateLayout and
 * verifies the digest, and only then ScanStateStream::open, which builds a block reader or a
 * ScanStateFile window from that layout. Both readers work strictly in order on a device they
 * share with the caller, and finish reports whether the stream was fully consumed or fully
 * flushed.
 */
#include "scan_state_file.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "scan_helpers.h"

namespace recovery {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("Recovery", text); }

// Assembles four bytes with the least significant first; used for the block length N and the
// description length L, so bytes 10 00 00 00 give 16.
quint32 getLe32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

// Puts the most significant byte first: the order of the raw length R that qCompress places at the
// front of each payload.
quint32 getBe32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

// Walks from byte 7 down so that byte 0 ends up least significant; used to read the raw total T.
quint64 getLe64(const char* p)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | quint64(static_cast<unsigned char>(p[i]));
    return value;
}

// Encoders that mirror getLe32 and getLe64, used on save for N, L and T.
QByteArray le32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(value >> (8 * i));
    return out;
}

QByteArray le64(quint64 value)
{
    QByteArray out(8, '\0');
    for (int i = 0; i < 8; ++i)
        out[i] = char(value >> (8 * i));
    return out;
}

// Reads exactly n bytes; false on a short read.
bool readExact(QIODevice& device, char* out, qint64 n)
{
    qint64 done = 0;
    while (done < n) {
        // A zero-byte read also counts as failure, so a truncated device ends the loop instead of
        // spinning.
        const qint64 got = device.read(out + done, n - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

bool writeExact(QIODevice& device, const QByteArray& bytes)
{
    return device.write(bytes) == bytes.size();
}

QString randomSeekText() { return tr("压缩状态流不支持随机定位"); }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// StateBlockFile

StateBlockFile::StateBlockFile(QIODevice& device, bool writing, QCryptographicHash* hash, qint64 end, quint64 total,
                               quint64 limit)
    : BFile(BString(u"scan-state-blocks"), false),
      m_device(&device),
      m_writing(writing),
      m_hash(hash),
      m_end(end),
      m_total(total),
      m_limit(limit)
{
}

StateBlockFile::~StateBlockFile() = default;

bool StateBlockFile::fail(const QString& text)
{
    m_error = text;
    return false;
}

// There is nothing to open: the wrapped device must already be open, and its state is reported as
// it is.
bool StateBlockFile::Open(BFileAccessMode, BDeviceType) { return m_device->isOpen(); }

u32 StateBlockFile::Read(char* data, u32 n)
{
    // All or nothing: write mode, an earlier error, a zero length or a request that reaches past T
    // all yield 0 and move nothing. With T = 100 and position 96, asking for 8 bytes returns 0
    // even though 4 remain.
    if (m_writing || !m_error.isEmpty() || m_streamPosition > m_total || m_total - m_streamPosition < n || n == 0)
        return 0;
    u32 copied = 0;
    while (copied < n) {
        // A new block is inflated only when the current raw block is used up; a failed block
        // leaves the error set and reports no partial copy.
        if (m_bufferPosition == m_buffer.size() && !readBlock())
            return 0;
        const qint64 take = std::min<qint64>(qint64(n - copied), m_buffer.size() - m_bufferPosition);
        std::memcpy(data + copied, m_buffer.constData() + m_bufferPosition, size_t(take));
        copied += u32(take);
        m_bufferPosition += take;
        m_streamPosition += quint64(take);
    }
    // Every shortfall above returns 0, so reaching here means every requested byte was copied.
    return n;
}

u32 StateBlockFile::Read(char* data, u32 n, u64 position)
{
    // The position is only compared, never sought to: a mismatch poisons the reader, and the inner
    // Read then returns 0.
    if (position != m_streamPosition)
        m_error = randomSeekText();
    return Read(data, n);
}

u32 StateBlockFile::Write(const char* data, u32 n)
{
    if (!m_writing || !m_error.isEmpty())
        return 0;
    // This is checked before the zero-length case; the subtraction form avoids overflowing
    // position + n.
    if (m_streamPosition > m_limit || n > m_limit - m_streamPosition) {
        // The limit is the load's memory budget: a stream a load would refuse is never saved.
        m_error = tr("状态元数据超过 1 GB 上限");
        return 0;
    }
    if (n == 0)
        return 0;
    u32 taken = 0;
    while (taken < n) {
        // Fills the buffer to exactly kStateBlockRawBytes, so every block flushed from here holds
        // a full raw block and only the one from finish can be shorter.
        const qint64 room = qint64(kStateBlockRawBytes) - m_buffer.size();
        const qint64 take = std::min<qint64>(qint64(n - taken), room);
        m_buffer.append(data + taken, take);
        taken += u32(take);
        m_streamPosition += quint64(take);
        // A full buffer is compressed and written at once; a partial tail waits for finish.
        if (m_buffer.size() == qint64(kStateBlockRawBytes) && !flushBlock())
            return 0;
    }
    return n;
}

u32 StateBlockFile::Write(const char* data, u32 n, u64 position)
{
    if (position != m_streamPosition)
        m_error = randomSeekText();
    return Write(data, n);
}

// Write mode is always at its end; read mode is at its end once T bytes have been handed out.
bool StateBlockFile::AtEnd() { return m_writing ? true : m_streamPosition >= m_total; }

void StateBlockFile::Seek(u64 position)
{
    if (position != m_streamPosition)
        m_error = randomSeekText();
}

u64 StateBlockFile::Tell() { return m_streamPosition; }

// Write mode reports the bytes accepted so far; read mode reports the declared raw total.
u64 StateBlockFile::Size() { return m_writing ? m_streamPosition : m_total; }

bool StateBlockFile::Close() { return true; }

// Turns false after the first failure, so callers can see that the stream is poisoned.
bool StateBlockFile::IsOpen() { return m_device->isOpen() && m_error.isEmpty(); }

bool StateBlockFile::Resize(u64) { return false; }

bool StateBlockFile::Delete() { return false; }

bool StateBlockFile::flushBlock()
{
    // An empty buffer writes no block, which keeps every block non-empty; finish after an exact
    // multiple of 1 MiB adds nothing.
    if (m_buffer.isEmpty())
        return true;
    // qCompress gives the big-endian raw length followed by the zlib stream: bytes 4.. of a block.
    const QByteArray payload = qCompress(m_buffer, 6);
    if (payload.isEmpty())
        return fail(tr("压缩状态数据失败"));
    // N counts the whole qCompress output, raw length included, which matches the loader taking n
    // - 4 bytes as the zlib part.
    const QByteArray length = le32(quint32(payload.size()));
    if (!emitBytes(length) || !emitBytes(payload))
        return false;
    m_buffer.clear();
    return true;
}

bool StateBlockFile::emitBytes(const QByteArray& bytes)
{
    if (!writeExact(*m_device, bytes))
        return fail(tr("状态文件写入失败：") + m_device->errorString());
    // Bytes are hashed only after the device took them all, the length prefix as well as the
    // payload, in file order.
    if (m_hash)
        m_hash->addData(bytes);
    return true;
}

bool StateBlockFile::readBlock()
{
    const qint64 p = m_device->pos();
    // At least the 4-byte head must lie before the block area's end, and a negative pos is a
    // device error. With end 960 and pos 957 only 3 bytes remain, so the block is refused.
    if (p < 0 || p > m_end || m_end - p <= 3)
        return fail(tr("压缩状态块缺失"));
    char head[4];
    if (!readExact(*m_device, head, 4))
        return fail(tr("状态块头读取失败"));
    const quint32 n = getLe32(head);
    // N must cover at least the raw length field, stay within the payload limit and fit after the
    // head, so a forged N never allocates beyond what the file holds.
    if (n < 4 || n > kStateBlockPayloadLimit || qint64(n) > m_end - p - 4)
        return fail(tr("压缩状态块长度无效"));
    m_payload.resize(n);
    if (!readExact(*m_device, m_payload.data(), n))
        return fail(tr("压缩状态块读取不完整"));
    const quint32 r = getBe32(m_payload.constData());
    // R may not be zero, exceed one raw block or run past T. With T = 1,500,000 and 1,048,576
    // bytes already read, R may be at most 451,424.
    if (r == 0 || r > kStateBlockRawBytes || r > m_total - m_streamPosition)
        return fail(tr("状态块解压长度超出范围"));

    // One inflate call into exactly R bytes: more output than declared (a bomb), less, or unused input
    // all fail, and nothing larger than R is ever allocated.
    m_buffer.resize(r);
    m_bufferPosition = 0;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) {
        m_buffer.clear();
        return fail(tr("无法初始化状态解压器"));
    }
    z.next_in = reinterpret_cast<Bytef*>(m_payload.data() + 4);
    z.avail_in = n - 4;
    z.next_out = reinterpret_cast<Bytef*>(m_buffer.data());
    z.avail_out = r;
    // Z_FINISH asks for the whole stream in this single call into the R-byte buffer.
    const int result = inflate(&z, Z_FINISH);
    // Exactness needs the zlib stream to end, the buffer to be filled and all input to be
    // consumed, so trailing bytes inside N also fail.
    const bool exact = result == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
    inflateEnd(&z);
    if (!exact) {
        m_buffer.clear();
        return fail(tr("状态数据解压校验失败"));
    }
    return true;
}

bool StateBlockFile::finish()
{
    if (!m_error.isEmpty())
        return false;
    if (m_writing)
        return flushBlock();
    // Read mode succeeds only when T bytes were returned, the last block was fully drained and the
    // device stands at the block area's end.
    return m_streamPosition == m_total && m_bufferPosition == m_buffer.size() && m_device->pos() == m_end;
}

// ---------------------------------------------------------------------------------------------------
// ScanStateFile

ScanStateFile::ScanStateFile(QIODevice& device, qint64 base, qint64 length, QCryptographicHash* hash)
    : BFile(BString(u"scan-state"), false), m_device(&device), m_base(base), m_length(length), m_hash(hash)
{
}

qint64 ScanStateFile::effectiveLength() const
{
    // A negative length reaches to the device's end, clamped to 0 when base lies past it.
    return m_length >= 0 ? m_length : std::max<qint64>(m_device->size() - m_base, 0);
}

// Clamped to 0 while the device stands before base.
qint64 ScanStateFile::windowPosition() const { return std::max<qint64>(m_device->pos() - m_base, 0); }

bool ScanStateFile::seekTo(u64 position)
{
    // Refuses a negative base and any position whose sum with base would overflow qint64.
    if (m_base < 0 || position > u64(std::numeric_limits<qint64>::max() - m_base))
        return false;
    return m_device->seek(m_base + qint64(position));
}

bool ScanStateFile::Open(BFileAccessMode, BDeviceType) { return m_device->isOpen(); }

u32 ScanStateFile::Read(char* data, u32 n)
{
    // A device standing before the window would leak bytes that are not part of the stream.
    const qint64 at = m_device->pos() - m_base;
    const qint64 length = effectiveLength();
    // All or nothing, like the block reader: a read is refused unless all n bytes lie inside the
    // window. With length 50 and the device at 45, asking for 8 returns 0.
    if (at < 0 || at > length || length - at < qint64(n))
        return 0;
    const qint64 got = m_device->read(data, n);
    // A device read error is reported as 0 bytes; a short read returns its count.
    return got < 0 ? 0 : u32(got);
}

u32 ScanStateFile::Read(char* data, u32 n, u64 position)
{
    if (!seekTo(position))
        return 0;
    return Read(data, n);
}

u32 ScanStateFile::Write(const char* data, u32 n)
{
    // Writes are not checked against the window; the hash gets only the bytes the device accepted,
    // and a partial write returns its count.
    const qint64 written = m_device->write(data, n);
    if (written <= 0)
        return 0;
    if (m_hash)
        m_hash->addData(QByteArrayView(data, written));
    return u32(written);
}

u32 ScanStateFile::Write(const char* data, u32 n, u64 position)
{
    if (!seekTo(position))
        return 0;
    return Write(data, n);
}

bool ScanStateFile::AtEnd() { return windowPosition() >= effectiveLength(); }

// A failed seek leaves the device where it was, and no error is recorded.
void ScanStateFile::Seek(u64 position) { seekTo(position); }

u64 ScanStateFile::Tell() { return u64(windowPosition()); }

u64 ScanStateFile::Size() { return u64(effectiveLength()); }

bool ScanStateFile::Close() { return true; }

bool ScanStateFile::IsOpen() { return m_device->isOpen(); }

bool ScanStateFile::Resize(u64) { return false; }

bool ScanStateFile::Delete() { return false; }

// ---------------------------------------------------------------------------------------------------
// Checking a file

QString openScanStateFile(const QString& path, QFile& file)
{
    // One text serves every refusal, so the caller cannot tell a missing file from a bad size.
    const QString unreadable = tr("扫描状态文件无法读取或大小无效。");
    // QFileInfo follows symlinks: isFile is true only for a regular file, so a FIFO (whose open would
    // block) or a device node is refused before anything opens it.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return unreadable;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable;
    const qint64 size = file.size();
    // These size bounds are the same ones checkScanStateFile applies, and the file is closed again
    // on refusal.
    if (size < kScanStateMinimumFile || quint64(size) > kScanStateFileLimit) {
        file.close();
        return unreadable;
    }
    return {};
}

ScanStateCheck checkScanStateFile(QIODevice& file, bool automatic, bool image, const std::atomic<bool>* abort,
                                  ScanStateLayout& layout, QString& error)
{
    auto refuse = [&error](const char* text) {
        error = tr(text);
        return ScanStateCheck::Refused;
    };
    // Reset first, so a refused check never leaves values from an earlier file.
    layout = ScanStateLayout{};
    const qint64 f = file.size();
    // Besides the size bounds, the device must seek to 0 because reading starts at the header.
    if (!file.isOpen() || f < kScanStateMinimumFile || quint64(f) > kScanStateFileLimit || !file.seek(0))
        return refuse(QT_TRANSLATE_NOOP("Recovery", "扫描状态文件无法读取或大小无效。"));
    layout.fileSize = f;

    char header[12];
    if (!readExact(file, header, 12))
        return refuse(QT_TRANSLATE_NOOP("Recovery", "扫描状态文件无法读取或大小无效。"));
    // The magic is the first 8 bytes; the next 4 hold L.
    if (std::memcmp(header, kScanStateMagicV2, 8) == 0)
        layout.version = 2;
    else if (std::memcmp(header, kScanStateMagicV1, 8) == 0)
        layout.version = 1;
    else
        return refuse(QT_TRANSLATE_NOOP("Recovery", "不是受支持的扫描状态文件。"));

    const quint32 l = getLe32(header + 8);
    // L is bounded by the description limit, and F - 83 > L means F ≥ L + 84, leaving at least 72
    // bytes after the JSON. So F = 200 allows L up to 116.
    if (l > kScanStateDescriptionLimit || f - 83 <= qint64(l))
        return refuse(QT_TRANSLATE_NOOP("Recovery", "扫描状态文件头已损坏。"));
    QByteArray json(l, Qt::Uninitialized);
    if (l > 0 && !readExact(file, json.data(), l))
        return refuse(QT_TRANSLATE_NOOP("Recovery", "读取扫描状态失败。"));
    // P = 12 + L. The device already stands here after the JSON read, which the hashing loop below
    // relies on.
    layout.streamBegin = 12 + qint64(l);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    const bool parsed = parseError.error == QJsonParseError::NoError && document.isObject();
    if (parsed)
        layout.description = document.object().toVariantMap();
    // In automatic mode the file's own flag is adopted, so the comparison below can fail only when
    // an image flag was given.
    layout.image = automatic ? layout.description.value(QStringLiteral("image")).toBool() : image;
    layout.categories = layout.description.value(QStringLiteral("categories")).toStringList();
    // A description that is unparsable or not an object leaves the map empty, so its category list
    // is empty and the same test refuses it.
    if (!parsed || layout.categories.isEmpty()
        || layout.description.value(QStringLiteral("image")).toBool() != layout.image)
        return refuse(QT_TRANSLATE_NOOP("Recovery", "扫描状态描述无效，或与所选扫描源类型不一致。"));
    const QStringList& known = fileCategories();
    // Each listed category must be a known name; an unknown one refuses the file instead of being
    // dropped.
    for (const QString& category : std::as_const(layout.categories)) {
        if (!known.contains(category))
            return refuse(QT_TRANSLATE_NOOP("Recovery", "扫描状态文件类型设置无效。"));
    }

    // The digest covers everything before it; it is checked before any source is looked at.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(header, 12));
    hash.addData(json);
    // The digest fills the last 32 bytes. Everything from P up to it is hashed in pieces of at
    // most 1 MiB, so memory stays fixed whatever F is.
    const qint64 digestAt = f - 32;
    QByteArray piece;
    for (qint64 at = layout.streamBegin; at < digestAt;) {
        // Abort is polled once per piece, before that piece is read.
        if (abort && abort->load())
            return ScanStateCheck::Aborted;
        const qint64 want = std::min<qint64>(kStateBlockRawBytes, digestAt - at);
        piece.resize(want);
        const qint64 got = file.read(piece.data(), want);
        // A short read just advances by what arrived; only an empty or failing read refuses.
        if (got <= 0)
            return refuse(QT_TRANSLATE_NOOP("Recovery", "读取扫描状态失败。"));
        hash.addData(QByteArrayView(piece.constData(), got));
        at += got;
    }
    // Releases the piece buffer before the comparison.
    piece = QByteArray();
    char digest[32];
    // After the loop the device stands at F - 32, so this reads the stored digest.
    if (!readExact(file, digest, 32) || QByteArrayView(digest, 32) != hash.result())
        return refuse(QT_TRANSLATE_NOOP("Recovery", "扫描状态完整性校验失败，文件可能已损坏或未完整保存。"));

    if (layout.version == 2) {
        // Version 2 keeps T in the 8 bytes before the digest. F = 1000 gives a stream end of 960,
        // T at 960..967 and the digest at 968. An empty block area is refused.
        layout.streamEnd = f - 40;
        if (layout.streamEnd <= layout.streamBegin || !file.seek(layout.streamEnd))
            return refuse(QT_TRANSLATE_NOOP("Recovery", "压缩状态长度记录缺失。"));
        char total[8];
        if (!readExact(file, total, 8))
            return refuse(QT_TRANSLATE_NOOP("Recovery", "压缩状态长度记录不完整。"));
        layout.rawTotal = getLe64(total);
    } else {
        layout.streamEnd = digestAt;
        // Version 1 stores no total: the length of the uncompressed window serves as T.
        layout.rawTotal = quint64(digestAt - layout.streamBegin);
    }
    // Applies to both versions, so an uncompressed file cannot exceed the stream budget either.
    if (layout.rawTotal < kScanStateMinimumStream || layout.rawTotal > kScanStateStreamLimit)
        return refuse(QT_TRANSLATE_NOOP("Recovery", "解压后的元数据长度超出安全范围。"));
    return ScanStateCheck::Accepted;
}

// ---------------------------------------------------------------------------------------------------
// ScanStateStream

ScanStateStream::~ScanStateStream() = default;

bool ScanStateStream::open(QIODevice& file, const ScanStateLayout& layout)
{
    // Any earlier reader is dropped first, so after a failed open there is no reader and finish
    // returns false.
    m_file.reset();
    m_blocks = nullptr;
    // Both seek's result and the resulting pos must agree with P.
    if (!file.seek(layout.streamBegin) || file.pos() != layout.streamBegin)
        return false;
    if (layout.version == 2) {
        // Read mode needs no hash because the digest was already checked. m_blocks is a non-owning
        // view of the object m_file owns, kept for finish and error.
        auto blocks = std::make_unique<StateBlockFile>(file, false, nullptr, layout.streamEnd, layout.rawTotal);
        m_blocks = blocks.get();
        m_file = std::move(blocks);
    } else {
        // The window covers only the stream area, so the version-1 reader can never read into the
        // digest.
        m_file = std::make_unique<ScanStateFile>(file, layout.streamBegin, layout.streamEnd - layout.streamBegin,
                                                 nullptr);
    }
    return true;
}

// Returns false when no reader is open.
bool ScanStateStream::finish() { return m_blocks ? m_blocks->finish() : m_file != nullptr; }

QString ScanStateStream::error() const { return m_blocks ? m_blocks->error() : QString(); }

// ---------------------------------------------------------------------------------------------------
// Saving

ScanStateSaveResult writeScanStateFile(const QString& target, const QString& shownPath, const QVariantMap& description,
                                       const std::function<bool(IBFile*)>& writeStream,
                                       const std::function<QString()>& codecError, const std::atomic<bool>* abort,
                                       quint64 streamLimit)
{
    ScanStateSaveResult result;
    // Nothing reaches target before commit: every failure below drops the unnamed temporary file.
    QSaveFile file(target);
    // With the fallback off, QSaveFile never writes straight into target when it cannot create its
    // temporary file; open fails instead.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        result.message = tr("无法创建扫描状态文件：") + file.errorString();
        return result;
    }
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(description)).toJson(QJsonDocument::Compact);
    // This is the bound the loader applies to L, so a description that the loader would refuse for
    // its size is never saved.
    if (json.size() > qsizetype(kScanStateDescriptionLimit)) {
        file.cancelWriting();
        result.message = tr("扫描状态描述超出限制。");
        return result;
    }
    // Only the 8 magic characters are taken, not the string's terminator.
    QByteArray header(kScanStateMagicV2, 8);
    header += le32(quint32(json.size()));
    header += json;
    if (!writeExact(file, header)) {
        file.cancelWriting();
        result.message = tr("写入扫描状态头失败。");
        return result;
    }

    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash starts with the header, then receives every block byte through StateBlockFile and
    // finally the total: the same bytes the loader hashes.
    hash.addData(header);
    // In write mode end and total are unused; streamLimit caps the raw stream.
    StateBlockFile blocks(file, true, &hash, 0, 0, streamLimit);
    // finish runs only if the producer succeeded; it flushes the last partial block.
    const bool written = writeStream(&blocks) && blocks.finish();
    if (!written) {
        file.cancelWriting();
        // The block writer's own error takes precedence; otherwise the producer's text explains
        // the failure.
        const QString reason = !blocks.error().isEmpty() ? blocks.error() : codecError();
        result.message = tr("保存扫描状态失败：") + reason + tr("\n已序列化元数据：")
                         + formatBytes(blocks.streamPosition()) + tr("。原有文件未被覆盖。");
        return result;
    }
    // Abort is read only here: after the stream is complete and before the total and digest are
    // written.
    if (abort && abort->load()) {
        file.cancelWriting();
        result.message = tr("保存扫描状态已取消；原有文件未被覆盖。");
        return result;
    }
    // The 8-byte total and the 32-byte digest still follow, so the file may be at most 8 GiB minus
    // 40 bytes now for the final file to meet the loader's size limit.
    if (quint64(file.size()) > kScanStateFileLimit - 40) {
        file.cancelWriting();
        result.message = tr("压缩状态文件实际超过 8 GB 上限；原有文件未被覆盖。");
        return result;
    }
    // T is the number of raw bytes the codec wrote, not the compressed size.
    const quint64 total = blocks.streamPosition();
    const QByteArray totalBytes = le64(total);
    if (!writeExact(file, totalBytes)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        result.message = tr("写入状态长度失败：") + reason;
        return result;
    }
    hash.addData(totalBytes);
    // Only a successful commit replaces target; the error text is taken before cancelWriting is
    // called.
    if (!writeExact(file, hash.result()) || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        result.message = tr("保存扫描状态失败：") + reason;
        return result;
    }
    result.ok = true;
    result.rawTotal = total;
    // The size is read from target after commit, so it includes the header, blocks, total and
    // digest.
    result.message = tr("扫描状态已保存：\n") + shownPath + tr("\n状态文件：") + formatBytes(quint64(QFileInfo(target).size()))
                     + tr("；压缩前元数据：") + formatBytes(total)
                     + tr("。\n重新打开此文件将自动识别原始磁盘或镜像并进入扫描结果；请保持原扫描源连接。此文件不是原始数据的备份。");
    return result;
}

}  // namespace recovery
