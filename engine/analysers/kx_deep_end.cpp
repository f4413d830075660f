#include "kx_deep_end.h"

#include "kx_bytes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr u32 kChunk = 64u << 10;             // bytes searched per device read (heap-sized, reused)
constexpr u32 kMaxCandidates = 4096;          // signature hits examined before giving up
constexpr u64 kMaxDirectoryBytes = 4u << 20;  // central directory read to name the archive
constexpr u32 kMaxEntries = 65536;
constexpr u32 kMaxLocalHeaders = 256;
constexpr u64 kLocalReach = 4u << 20;  // leading local headers walked when there is no directory

// Reads through whole sectors, so devices that read only on sector boundaries serve every read; the
// sector span is kept between reads (fresh megabyte buffers per read would cost more than the reads).
class Reader {
public:
    explicit Reader(IBDevice* device) : m_Device(device) {
        m_Size = device->GetSize();
        m_Sector = device->GetSectorSize();
        if (m_Sector == 0 || (m_Sector & (m_Sector - 1)) != 0)
            m_Sector = 1;
    }
    u64 Size() const { return m_Size; }
    // n bytes at device offset at; false when any of them lies past the device end or the read fails.
    bool Read(u64 at, u8* out, u32 n) {
        if (n == 0 || at >= m_Size || n > m_Size - at)
            return false;
        const u64 first = at - at % m_Sector;
        const u64 last = (at + n + m_Sector - 1) / m_Sector * m_Sector;
        if (first == at && last == at + n)
            return m_Device->Read(at, out, n, true);
        if (m_Span.size() < last - first)
            m_Span.resize(static_cast<size_t>(last - first));
        if (!m_Device->Read(first, m_Span.data(), u32(last - first), true))
            return false;
        std::memcpy(out, m_Span.data() + (at - first), n);
        return true;
    }

private:
    IBDevice* m_Device;
    u64 m_Size = 0;
    u32 m_Sector = 1;
    std::vector<u8> m_Span;
};

bool ValidZipEnd(Reader& device, u64 start, u64 at, KXZipLayout& layout) {
    u8 e[22];
    if (!device.Read(at, e, sizeof e))
        return false;
    const BByteView eocd(e, sizeof e);
    const u64 here = at - start;  // the record's place within the archive
    u64 dirStart = eocd.Le32(16), dirBytes = eocd.Le32(12), entries = eocd.Le16(10), dirEnd = here;
    bool zip64 = false;
    if (here >= 20 + 56) {
        u8 loc[20];
        if (device.Read(at - 20, loc, sizeof loc) && std::memcmp(loc, "PK\x06\x07", 4) == 0) {
            // A ZIP64 end record, right before its locator, holds the real directory fields.
            const u64 record = BByteView(loc, sizeof loc).Le64(8);
            u8 z[56];
            if (record > here - 20 - 56 || !device.Read(start + record, z, sizeof z) ||
                std::memcmp(z, "PK\x06\x06", 4) != 0)
                return false;
            const BByteView r(z, sizeof z);
            const u64 rest = r.Le64(4);
            if (rest < 44 || rest != here - 20 - record - 12)
                return false;
            entries = r.Le64(32);
            dirBytes = r.Le64(40);
            dirStart = r.Le64(48);
            dirEnd = record;
            zip64 = true;
        }
    }
    if (!zip64 && (eocd.Le16(4) != 0 || eocd.Le16(6) != 0 || eocd.Le16(8) != eocd.Le16(10)))
        return false;  // one-disk archives only
    if (entries == 0 || dirBytes < 46 || dirBytes > dirEnd || dirStart != dirEnd - dirBytes)
        return false;
    u8 sig[4];
    if (!device.Read(start + dirStart, sig, sizeof sig) || std::memcmp(sig, "PK\x01\x02", 4) != 0)
        return false;
    const u64 end = at + 22 + eocd.Le16(20);
    if (end > device.Size())
        return false;
    layout.m_End = end;
    layout.m_DirStart = dirStart;
    layout.m_DirBytes = dirBytes;
    layout.m_Entries = entries;
    return true;
}

// The OpenDocument (and EPUB) extension of a "mimetype" value; null when unknown.
const char16_t* MimeExtension(const std::string& mime) {
    static const struct {
        const char* mime;
        const char16_t* ext;
    } kTable[] = {
        {"application/vnd.oasis.opendocument.text", u"odt"},
        {"application/vnd.oasis.opendocument.text-template", u"ott"},
        {"application/vnd.oasis.opendocument.text-master", u"odm"},
        {"application/vnd.oasis.opendocument.text-web", u"oth"},
        {"application/vnd.oasis.opendocument.spreadsheet", u"ods"},
        {"application/vnd.oasis.opendocument.spreadsheet-template", u"ots"},
        {"application/vnd.oasis.opendocument.presentation", u"odp"},
        {"application/vnd.oasis.opendocument.presentation-template", u"otp"},
        {"application/vnd.oasis.opendocument.graphics", u"odg"},
        {"application/vnd.oasis.opendocument.graphics-template", u"otg"},
        {"application/vnd.oasis.opendocument.chart", u"odc"},
        {"application/vnd.oasis.opendocument.formula", u"odf"},
        {"application/vnd.oasis.opendocument.image", u"odi"},
        {"application/vnd.oasis.opendocument.base", u"odb"},
        {"application/vnd.oasis.opendocument.database", u"odb"},
        {"application/epub+zip", u"epub"},
    };
    for (const auto& row : kTable)
        if (mime == row.mime)
            return row.ext;
    return nullptr;
}

// The Office Open XML type of a part name; null when the name says nothing.
const char16_t* PartExtension(const u8* name, u32 length) {
    auto starts = [&](const char* prefix) {
        const u32 n = u32(std::strlen(prefix));
        return length > n && std::memcmp(name, prefix, n) == 0;
    };
    if (starts("word/"))
        return u"docx";
    if (starts("xl/"))
        return u"xlsx";
    if (starts("ppt/"))
        return u"pptx";
    return nullptr;
}

const char16_t* FromDirectory(Reader& device, u64 start, const KXZipLayout& layout) {
    const u64 bytes = std::min(layout.m_DirBytes, kMaxDirectoryBytes);
    std::vector<u8> dir(static_cast<size_t>(bytes));
    if (!device.Read(start + layout.m_DirStart, dir.data(), u32(bytes)))
        return nullptr;
    const BByteView d(dir.data(), bytes);
    u64 at = 0;
    for (u64 i = 0; i < layout.m_Entries && i < kMaxEntries && d.Has(at, 46); ++i) {
        const u8* e = d.At(at, 46);
        if (std::memcmp(e, "PK\x01\x02", 4) != 0)
            break;
        const u32 nameBytes = d.Le16(at + 28);
        const u8* name = d.At(at + 46, nameBytes);
        if (!name)
            break;
        if (const char16_t* ext = PartExtension(name, nameBytes))
            return ext;
        at += 46 + u64(nameBytes) + d.Le16(at + 30) + d.Le16(at + 32);
    }
    return nullptr;
}

// Walks the leading local headers while their sizes are known (no data descriptor, no ZIP64).
const char16_t* FromLocalHeaders(Reader& device, u64 start) {
    u64 at = 0;
    u8 h[30 + 256];
    for (u32 i = 0; i < kMaxLocalHeaders && at < kLocalReach; ++i) {
        if (!device.Read(start + at, h, 30) || std::memcmp(h, "PK\x03\x04", 4) != 0)
            break;
        const BByteView v(h, 30);
        const u32 nameBytes = v.Le16(26);
        const u32 size = v.Le32(18);
        if (nameBytes > 256 || !device.Read(start + at + 30, h + 30, nameBytes))
            break;
        if (const char16_t* ext = PartExtension(h + 30, nameBytes))
            return ext;
        if ((v.Le16(6) & 0x08) != 0 || size == 0xFFFFFFFFu)
            break;
        at += 30 + u64(nameBytes) + v.Le16(28) + size;
    }
    return nullptr;
}

}  // namespace

bool KXFindZipEnd(IBDevice* device, u64 start, u64 limit, KXZipLayout& layout) {
    if (!device)
        return false;
    Reader reader(device);
    limit = std::min(limit, reader.Size());
    if (start >= limit)
        return false;
    std::vector<u8> buf(kChunk + 3);
    u32 candidates = 0;
    for (u64 at = start; at < limit; at += kChunk) {
        // Each read reaches 3 bytes into the next chunk so that a signature across the seam is seen.
        const u32 n = u32(std::min<u64>(kChunk + 3, limit - at + 3));
        const u32 got = u32(std::min<u64>(n, reader.Size() - at));
        if (got < 4)
            break;
        if (!reader.Read(at, buf.data(), got))
            return false;
        const u32 last = u32(std::min<u64>(kChunk, limit - at));  // signatures must start before limit
        for (u32 i = 0; i < last && i + 4 <= got;) {
            const void* p = std::memchr(buf.data() + i, 'P', std::min(last, got - 3) - i);
            if (!p)
                break;
            i = u32(static_cast<const u8*>(p) - buf.data());
            if (std::memcmp(buf.data() + i, "PK\x05\x06", 4) == 0) {
                if (ValidZipEnd(reader, start, at + i, layout))
                    return true;
                if (++candidates >= kMaxCandidates)
                    return false;
            }
            ++i;
        }
    }
    return false;
}

BString KXZipContentType(IBDevice* device, u64 start, const KXZipLayout* layout) {
    if (!device)
        return {};
    Reader reader(device);
    u8 h[30 + 8 + 128];
    if (reader.Read(start, h, 30) && std::memcmp(h, "PK\x03\x04", 4) == 0) {
        const BByteView v(h, 30);
        const u32 nameBytes = v.Le16(26), extra = v.Le16(28), size = v.Le32(18);
        // OpenDocument: the first entry is "mimetype", stored, its value the document's media type.
        if (nameBytes == 8 && v.Le16(8) == 0 && size > 0 && size <= 128 && reader.Read(start + 30, h + 30, 8) &&
            std::memcmp(h + 30, "mimetype", 8) == 0 && reader.Read(start + 38 + extra, h + 38, size)) {
            if (const char16_t* ext = MimeExtension(std::string(reinterpret_cast<const char*>(h + 38), size)))
                return BString(ext);
        }
    }
    const char16_t* ext = layout ? FromDirectory(reader, start, *layout) : nullptr;
    if (!ext)
        ext = FromLocalHeaders(reader, start);
    return ext ? BString(ext) : BString();
}

bool KXFindPdfEnd(IBDevice* device, u64 start, u64 limit, u64& end) {
    if (!device)
        return false;
    Reader reader(device);
    limit = std::min(limit, reader.Size());
    if (start >= limit || limit - start < 5)
        return false;
    static const u8 kMarker[5] = {'%', '%', 'E', 'O', 'F'};
    std::vector<u8> buf(kChunk + 4);
    // Backwards from limit: the last marker wins (incremental updates and linearised files hold several).
    for (u64 hi = limit;;) {
        const u64 lo = hi - start > kChunk + 4 ? hi - kChunk - 4 : start;
        const u32 n = u32(hi - lo);
        if (!reader.Read(lo, buf.data(), n))
            return false;
        for (u32 i = n - 5 + 1; i-- > 0;) {
            if (buf[i] != '%' || std::memcmp(buf.data() + i, kMarker, 5) != 0)
                continue;
            u64 e = lo + i + 5;
            u8 eol[2] = {0, 0};
            const u32 m = u32(std::min<u64>(2, limit - std::min(limit, e)));
            if (m && reader.Read(e, eol, m)) {
                if (eol[0] == '\r')
                    e += (m == 2 && eol[1] == '\n') ? 2 : 1;
                else if (eol[0] == '\n')
                    e += 1;
            }
            end = e;
            return true;
        }
        if (lo == start)
            return false;
        hi = lo + 4;  // the next window overlaps by 4 bytes so a marker across the seam is seen
    }
}
