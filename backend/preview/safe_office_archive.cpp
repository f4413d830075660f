/*
 * Reads the parts of a ZIP container held in memory without trusting its headers. initialize must
 * succeed first: it opens the buffer, finds the end record in the file's tail and reads every
 * central-directory record into entries. read then finds one entry by exact name and checks its
 * local header and data range against the buffer. It copies the entry if stored or inflates it to
 * the declared size, verifies the CRC and adds the size to a running total that caps extraction
 * over all reads. matching lists entry names by pattern, ordered by the number before .xml.
 */
#include "safe_office_archive.h"

#include "preview_text.h"

#include <zlib.h>

#include <algorithm>

namespace recovery {

namespace {

constexpr quint32 kEndSignature = 0x06054B50;
constexpr quint32 kDirectorySignature = 0x02014B50;
constexpr quint32 kLocalSignature = 0x04034B50;
// Fixed parts of the end record, of a central-directory record and of a local header; names, extra
// fields and comments follow them.
constexpr qsizetype kEndRecordSize = 22;
constexpr qsizetype kDirectoryRecordSize = 46;
constexpr qsizetype kLocalHeaderSize = 30;

// Little-endian reads; the caller guarantees the bytes are present.
quint16 u16(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint16(b[0] | (b[1] << 8));
}

quint32 u32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

void fail(QString* error, const char* text)
{
    if (error)
        *error = trPreview(text);
}

void fail(QString* error, const char* text, const QString& argument)
{
    if (error)
        *error = trPreview(text).arg(argument);
}

// Inflates raw DEFLATE data into exactly `size` bytes; false when the stream is damaged or yields
// another length.
bool inflateExactly(const QByteArray& input, quint32 size, QByteArray& output)
{
    output = QByteArray(qsizetype(size), Qt::Uninitialized);
    z_stream stream{};
    // Negative window bits select raw DEFLATE without a zlib header, as ZIP stores it.
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    // One call with the whole input: the declared size bounds the output buffer, and any further
    // output the stream would produce is simply not room-ed (Z_BUF_ERROR or Z_OK, never Z_STREAM_END).
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream.avail_in = uInt(input.size());
    // An empty output still needs a valid pointer for zlib.
    char spare = 0;
    stream.next_out = reinterpret_cast<Bytef*>(size ? output.data() : &spare);
    stream.avail_out = uInt(size);
    const int result = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    // Z_STREAM_END alone is not enough: produced must also equal size, so a stream that ends early
    // is refused.
    return result == Z_STREAM_END && produced == size;
}

}  // namespace

SafeOfficeArchive::SafeOfficeArchive(const QByteArray& data)
{
    // The buffer shares the caller's array (implicit sharing); reading never detaches it.
    buffer.setData(data);
}

bool SafeOfficeArchive::initialize(QString* error)
{
    if (!buffer.open(QIODevice::ReadOnly)) {
        fail(error, "Office 容器不可读取");
        return false;
    }
    const qint64 n = buffer.size();
    // One unsigned comparison checks kMinContainer ≤ n ≤ kMaxContainer: an n below the minimum
    // makes n - kMinContainer negative, which wraps to a huge unsigned value.
    if (quint64(n - kMinContainer) > quint64(kMaxContainer - kMinContainer)) {
        fail(error, "Office 容器长度不在安全范围内");
        return false;
    }
    // Only the tail is read, since the end record sits there, followed by its comment.
    const qint64 w = std::min(n, kTailWindow);
    if (!seekWithin(n - w)) {
        fail(error, "Office 容器目录定位失败");
        return false;
    }
    const QByteArray tail = buffer.read(w);
    const qsizetype t = tail.size();
    qsizetype found = -1;
    // Scans backwards and takes the last signature whose comment length (byte offset 20) ends the
    // record exactly at the end of the file; a signature inside a comment or inside data does not
    // line up. With a 10-byte comment the record starts at t - 32.
    for (qsizetype p = t - kEndRecordSize; p >= 0; --p) {
        const char* record = tail.constData() + p;
        if (u32(record) == kEndSignature && p + kEndRecordSize + u16(record + 20) == t) {
            found = p;
            break;
        }
    }
    if (found < 0) {
        fail(error, "Office 容器缺少 ZIP 中央目录");
        return false;
    }
    const char* end = tail.constData() + found;
    const quint16 thisDisk = u16(end + 4);
    const quint16 directoryDisk = u16(end + 6);
    const quint16 entriesOnDisk = u16(end + 8);
    const quint16 totalEntries = u16(end + 10);
    const quint32 directorySize = u32(end + 12);
    const quint32 directoryOffset = u32(end + 16);
    // Multi-disk archives are refused, and so are the all-ones values that point to ZIP64 records.
    if (thisDisk != 0 || directoryDisk != 0 || entriesOnDisk != totalEntries || totalEntries == 0xFFFF ||
        directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
        fail(error, "不支持分卷或 ZIP64 Office 容器");
        return false;
    }
    // The directory must lie inside the container; totalEntries also bounds the loop below.
    if (totalEntries > kMaxEntries || qint64(directoryOffset) + qint64(directorySize) > n) {
        fail(error, "Office 容器条目过多，已阻止预览");
        return false;
    }
    if (!seekWithin(directoryOffset)) {
        fail(error, "Office 中央目录不可读取");
        return false;
    }
    entries.reserve(totalEntries);
    for (int k = 0; k < totalEntries; ++k) {
        // Records are read back to back from the directory offset. Each fixed part is followed by
        // the name, then the extra field and comment, which are skipped.
        const QByteArray record = buffer.read(kDirectoryRecordSize);
        if (record.size() < kDirectoryRecordSize || u32(record.constData()) != kDirectorySignature) {
            fail(error, "Office 中央目录结构无效");
            return false;
        }
        const char* r = record.constData();
        Entry entry;
        entry.flags = u16(r + 8);
        entry.method = u16(r + 10);
        entry.crc = u32(r + 16);
        entry.compressedSize = u32(r + 20);
        entry.size = u32(r + 24);
        entry.localOffset = u32(r + 42);
        if (entry.compressedSize == 0xFFFFFFFFu || entry.size == 0xFFFFFFFFu || entry.localOffset == 0xFFFFFFFFu) {
            fail(error, "不支持 ZIP64 Office 条目");
            return false;
        }
        const quint16 nameLength = u16(r + 28);
        const quint16 extraLength = u16(r + 30);
        const quint16 commentLength = u16(r + 32);
        const QByteArray name = buffer.read(nameLength);
        if (name.size() < nameLength || !seekWithin(buffer.pos() + extraLength + commentLength)) {
            fail(error, "Office 中央目录条目被截断");
            return false;
        }
        // Flag bit 11 marks UTF-8 names; otherwise the bytes are taken as Latin-1.
        entry.name = (entry.flags & 0x0800) ? QString::fromUtf8(name) : QString::fromLatin1(name);
        // A name containing a NUL character is refused.
        if (entry.name.contains(QChar(0))) {
            fail(error, "Office 容器包含非法条目名");
            return false;
        }
        entries.append(entry);
    }
    return true;
}

QByteArray SafeOfficeArchive::read(const QString& name, QString* error, bool optional)
{
    // If the directory lists a name twice, the first entry with exactly this name is used.
    const auto it = std::find_if(entries.cbegin(), entries.cend(), [&](const Entry& e) { return e.name == name; });
    if (it == entries.cend()) {
        // A missing optional entry returns an empty array without touching *error.
        if (!optional)
            fail(error, "Office 容器缺少必要条目：%1", name);
        return {};
    }
    const Entry& entry = *it;
    // Flag bit 0 marks an encrypted entry.
    if (entry.flags & 0x0001) {
        fail(error, "不预览加密的 Office XML");
        return {};
    }
    // Limits are checked on the declared sizes before anything is read or inflated; extracted is
    // the total of earlier successful reads from this archive.
    if (entry.size > kMaxEntrySize || entry.compressedSize > kMaxCompressedSize ||
        extracted + qint64(entry.size) > kMaxExtractedTotal) {
        fail(error, "Office XML 超出安全预览限制");
        return {};
    }
    if (!seekWithin(entry.localOffset)) {
        fail(error, "Office XML 定位失败：%1", name);
        return {};
    }
    const QByteArray local = buffer.read(kLocalHeaderSize);
    // The local header must carry the same compression method as the directory record.
    if (local.size() < kLocalHeaderSize || u32(local.constData()) != kLocalSignature ||
        u16(local.constData() + 8) != entry.method) {
        fail(error, "Office XML 本地条目结构无效：%1", name);
        return {};
    }
    // The local name and extra lengths (offsets 26 and 28) may differ from the directory's, so the
    // data start is computed from the local header.
    const qint64 dataStart =
        qint64(entry.localOffset) + kLocalHeaderSize + u16(local.constData() + 26) + u16(local.constData() + 28);
    if (buffer.size() < dataStart + qint64(entry.compressedSize) || !seekWithin(dataStart)) {
        fail(error, "Office XML 数据范围无效：%1", name);
        return {};
    }
    // A view of the container, not a copy: the compressed bytes may be up to 32 MiB.
    const qsizetype available = std::max<qsizetype>(0, buffer.data().size() - qsizetype(dataStart));
    const QByteArray compressed = QByteArray::fromRawData(buffer.data().constData() + dataStart,
                                                          std::min<qsizetype>(available, entry.compressedSize));
    if (compressed.size() < qsizetype(entry.compressedSize)) {
        fail(error, "Office XML 数据被截断：%1", name);
        return {};
    }
    QByteArray data;
    // Stored data is copied out, so the result does not point into the container.
    if (entry.method == 0) {
        if (entry.compressedSize != entry.size) {
            fail(error, "Office 存储条目长度不一致：%1", name);
            return {};
        }
        data = QByteArray(compressed.constData(), compressed.size());
    } else if (entry.method == 8) {
        // inflateExactly caps the output at the declared size, so a stream that would expand
        // further fails.
        if (!inflateExactly(compressed, entry.size, data)) {
            fail(error, "Office XML DEFLATE 解压失败：%1", name);
            return {};
        }
    } else {
        fail(error, "Office XML 使用不支持的压缩方法：%1", QString::number(entry.method));
        return {};
    }
    // The CRC is taken over the stored or inflated bytes and checked against the directory's
    // value.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
    if (quint32(crc) != entry.crc) {
        fail(error, "Office XML CRC 校验失败：%1", name);
        return {};
    }
    // Only a read that passes every check counts toward the total.
    extracted += entry.size;
    return data;
}

bool SafeOfficeArchive::seekWithin(qint64 position)
{
    // QBuffer refuses a seek past the end of a read-only buffer with a warning; hostile offsets are
    // routine here, so they are refused quietly.
    return position >= 0 && position <= buffer.size() && buffer.seek(position);
}

QStringList SafeOfficeArchive::matching(const QRegularExpression& pattern) const
{
    // slide10.xml sorts after slide2.xml because the number, not the text, is compared.
    static const QRegularExpression number(QStringLiteral("(\\d+)\\.xml$"));
    QList<QPair<int, QString>> found;
    for (const Entry& entry : entries) {
        if (!pattern.match(entry.name).hasMatch())
            continue;
        const QRegularExpressionMatch m = number.match(entry.name);
        bool ok = false;
        // A name without a number before .xml, or with one too large for an int, sorts as 0.
        const int value = m.hasMatch() ? m.captured(1).toInt(&ok) : 0;
        found.append({ok ? value : 0, entry.name});
    }
    // std::sort is not stable, so names with equal numbers come out in no fixed order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList names;
    names.reserve(found.size());
    for (const auto& f : found)
        names.append(f.second);
    return names;
}

}  // namespace recovery
