/*
 * Parses NTFS MFT records and the boot sectors that point at them. A record's update-sequence
 * fixups are undone (ChangeUpdateArray) before its header is checked (CheckMFT) and its attributes
 * are walked (AttributeWalk). The file-name and unnamed data attributes then become a BFileInfor,
 * with its run list decoded by AnalyzeRnListData. Other helpers derive the cluster size from a
 * record's data allocation and the record size from a boot sector or record header. They also
 * accept a boot sector only when record 0 of its $MFT is found, and probe a $MFT or $MFTMirr start
 * for the volume's cluster size and first-cluster offset. The functions share no state: each works
 * on the bytes it is handed.
 */
#include "kx_ntfs_record.h"

#include "kx_device.h"
#include "kx_ntfs_layout.h"
#include "kx_time.h"
#include "kx_volume_recognition.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace KXNtfsRecordLayout;

namespace {

// Zero is excluded; for 4096 the test is 4096 & 4095, which is 0.
bool IsPowerOfTwo(u64 v) { return v != 0 && (v & (v - 1)) == 0; }

// Walks the attributes of a record. A walk ends at the end marker, at an attribute that starts within
// the last 14 bytes of the window (1010 of 1024), at a length of 0 or longer than the window less one
// byte, and at an attribute that would reach past the window.
class AttributeWalk {
public:
    explicit AttributeWalk(const KXMFTHead* record) : m_View(record ? record->View() : BByteView())
    {
        // The walk starts at the offset the record header gives for its first attribute.
        m_Pos = m_View.Le16(kFirstAttribute);
        if (m_View.Size() < 24)
            m_Done = true;
    }

    // Answers each attribute in order as a byte window plus its type; once it answers false,
    // m_Done keeps every later call false.
    bool Next(KXCommonAttribHead& attribute, u32& type)
    {
        if (m_Done)
            return false;
        const u64 size = m_View.Size();
        u32 length = 0;
        // With a 1024-byte window an attribute at 1011 needs bytes up to 1025 and ends the walk; a
        // length over 1023 or one reaching past the window ends it too.
        if (m_Pos + 14 > size || !m_View.Le32(m_Pos + kAttrType, type) || type == kTypeEnd ||
            !m_View.Le32(m_Pos + kAttrLength, length) || length == 0 || length > size - 1 ||
            !m_View.Has(m_Pos, length)) {
            m_Done = true;
            return false;
        }
        attribute.m_Bytes = m_View.Data() + m_Pos;
        attribute.m_Size = length;
        // The length is never 0 here, so each step advances and the walk always ends.
        m_Pos += length;
        return true;
    }

private:
    BByteView m_View;
    u64 m_Pos = 0;
    bool m_Done = false;
};

// A non-resident byte of 0 means the value lies inside the attribute itself.
bool IsResident(const BByteView& a) { return a.U8(kAttrNonResident) == 0; }
u8 NameLength(const BByteView& a) { return a.U8(kAttrNameLength); }

// The resident value of an attribute, or an empty view when it does not lie inside the attribute.
BByteView ResidentValue(const BByteView& a)
{
    u32 length = 0;
    u16 offset = 0;
    if (!a.Le32(kAttrValueLength, length) || !a.Le16(kAttrValueOffset, offset))
        return {};
    return a.Sub(offset, length);
}

// The run-list bytes of a non-resident attribute: from its run-list offset to the attribute's end.
BByteView RunBytes(const BByteView& a)
{
    u16 offset = 0;
    // An offset that falls inside the non-resident header fields up to the data size gives no run
    // bytes, so header fields are never decoded as runs.
    if (!a.Le16(kAttrRunListOffset, offset) || offset < kAttrDataSize + 8)
        return {};
    return a.From(offset);
}

BString Utf16Name(const BByteView& v, u64 offset, u32 units)
{
    std::u16string name(units, u'\0');
    // The caller must have checked that 2 x units bytes exist from offset, as AnalyzeMFT does
    // before calling this.
    for (u32 i = 0; i < units; ++i)
        name[i] = char16_t(v.Le16(offset + 2 * u64(i)));
    return BString(name.data(), int(units));
}

u64 ConvertTime(u64 filetime)
{
    u64 out = 0;
    // A time that cannot be converted becomes 0, not an error.
    return KXTime::NtfsTimeToCTime(filetime, out) ? out : 0;
}

// A record 0 of a $MFT: the header test over the first 1024 bytes and record number 0.
bool IsRecordZero(const u8* bytes, u32 length)
{
    if (length < KXMFTHead::kDefaultSize)
        return false;
    KXMFTHead head(const_cast<u8*>(bytes), KXMFTHead::kDefaultSize);
    // The header test uses only the first 1024 bytes, while the record number is read from the
    // whole buffer.
    return KXCNTFSRecord::CheckMFT(&head) && BByteView(bytes, length).Le32(kRecordNumber) == 0;
}

}  // namespace

// Accepts a record only when the signature matches, the first attribute starts no later than
// kMaxFirstAttribute, and that attribute is standard information with a nonzero length inside the
// record. The attribute right after it must be a file name, so other layouts are refused.
bool KXCNTFSRecord::CheckMFT(const KXMFTHead* record)
{
    if (!record || !record->m_Bytes)
        return false;
    const BByteView v = record->View();
    u32 signature = 0;
    u16 first = 0;
    if (!v.Le32(0, signature) || signature != kSignature || !v.Le16(kFirstAttribute, first) ||
        first > kMaxFirstAttribute)
        return false;
    u32 type = 0, length = 0;
    if (!v.Le32(first + kAttrType, type) || type != kTypeStandardInformation ||
        !v.Le32(first + kAttrLength, length) || length == 0 || !v.Has(first, length))
        return false;
    // The second attribute begins where the first ends; the sum is taken in 64 bits so it cannot
    // wrap.
    const u64 second = u64(first) + length;
    u32 type2 = 0, length2 = 0;
    return v.Le32(second + kAttrType, type2) && type2 == kTypeFileName && v.Le32(second + kAttrLength, length2) &&
           length2 != 0 && v.Has(second, length2);
}

// Swaps rather than copies, so a second call puts back the bytes exactly as they lay on disk;
// callers apply it once, to a copy.
void KXCNTFSRecord::ChangeUpdateArray(KXMFTHead* record, u32 sectorSize)
{
    if (!record || !record->m_Bytes)
        return;
    u8* p = record->m_Bytes;
    const u32 size = record->m_Size;
    const BByteView v = record->View();
    const u32 usa = v.Le16(kUsaOffset);
    const u32 count = v.Le16(kUsaCount);
    // The array must lie in the first stride, clear of the two bytes it protects there.
    const bool usable = count >= 2 && usa >= 40 && u64(usa) + 2 * u64(count) <= kUsaStride - 2;
    if (usable) {
        // The loop stops at the first stride whose end passes the record's size, so a short record
        // restores only the strides it holds.
        for (u32 i = 1; i < count && u64(i) * kUsaStride <= size; ++i) {
            u8* end = p + u64(i) * kUsaStride - 2;
            u8* saved = p + usa + 2 * i;
            std::swap(end[0], saved[0]);
            std::swap(end[1], saved[1]);
        }
        return;
    }
    // Without a usable array, only the first sector's last two bytes are swapped with the first
    // array entry.
    if (sectorSize >= kFirstUsaEntry + 4 && sectorSize <= size) {
        std::swap(p[sectorSize - 2], p[kFirstUsaEntry]);
        std::swap(p[sectorSize - 1], p[kFirstUsaEntry + 1]);
    }
}

// Bit 0 marks the record in use and bit 1 a directory: 2 gives a deleted directory and 0 a deleted
// file. Any value above 3 falls back to a plain file without the deleted flag.
u32 KXCNTFSRecord::GetFileState(u16 flags)
{
    switch (flags) {
    case 0: return BFA_FILE | BFA_DELETED;
    case 1: return BFA_LIVE;
    case 2: return BFA_DIRECTORY | BFA_DELETED;
    case 3: return BFA_DIRECTORY;
    default: return BFA_FILE;
    }
}

u32 KXCNTFSRecord::GetFileAttribute(u32 flags)
{
    u32 bits = 0;
    if (flags & 0x0800)
        bits |= BFA_COMPRESSED;
    if (flags & 0x4000)
        bits |= BFA_ENCRYPTED;
    if (flags & 0x0200)
        bits |= BFA_SPARSE;
    return bits;
}

// Prefers the non-empty name, then one longer than 12 characters, then one without a tilde. For
// "PROGRA~1" and "Program", both are short and the first has a tilde, so "Program" is kept.
BString KXCNTFSRecord::SelectLongName(BString first, BString second)
{
    if (first.IsEmpty())
        return second;
    if (second.IsEmpty())
        return first;
    if (first.Length() > 12)
        return first;
    if (second.Length() > 12)
        return second;
    return first.IndexOf(u'~') >= 0 ? second : first;
}

void KXCNTFSRecord::CopyNumber(u64& value, const u8* bytes, int n)
{
    value = 0;
    if (!bytes || n <= 0)
        return;
    // Reads little-endian and ignores bytes past the eighth.
    const int used = n > 8 ? 8 : n;
    for (int i = 0; i < used; ++i)
        value |= u64(bytes[i]) << (8 * i);
}

void KXCNTFSRecord::CopyNumber(i64& value, const u8* bytes, int n)
{
    u64 raw = 0;
    CopyNumber(raw, bytes, n);
    // Sign-extends short fields: one byte 0xFF gives -1, while 0x7F stays 127.
    if (n > 0 && n < 8 && bytes && (bytes[n - 1] & 0x80))
        raw |= ~u64(0) << (8 * n);
    value = i64(raw);
}

// Answers the value bytes of a resident attribute or the run-list bytes of a non-resident one;
// length is left untouched when null is returned.
const u8* KXCNTFSRecord::GetAttributeDataPoint(const KXCommonAttribHead* attribute, u32& length)
{
    if (!attribute || !attribute->m_Bytes)
        return nullptr;
    const BByteView a = attribute->View();
    const BByteView data = IsResident(a) ? ResidentValue(a) : RunBytes(a);
    if (!data.Data())
        return nullptr;
    length = u32(data.Size());
    return data.Data();
}

// Each run is a header byte whose low nibble counts length bytes and high nibble counts offset
// bytes. The offset is a signed delta from the previous run's cluster. For example, 0x21 0x10 0x00
// 0x04 gives 16 clusters at cluster 1024. A run with no offset bytes becomes a hole at cluster 0
// and leaves the running cluster unchanged. Any fault frees the nodes built so far, so a partial
// list is never answered.
KXRunList* KXCNTFSRecord::AnalyzeRnListData(const u8* runs, u32 bound)
{
    if (!runs || bound == 0 || runs[0] == 0)
        return nullptr;
    KXRunList* head = nullptr;
    KXRunList* tail = nullptr;
    auto fail = [&]() {
        KXRunList::FreeAllNode(head);
        return static_cast<KXRunList*>(nullptr);
    };
    u64 pos = 0;
    i64 lcn = 0;
    // A zero header byte ends the list; reaching the bound without one still answers the runs
    // decoded so far.
    while (pos < bound && runs[pos] != 0) {
        const u8 header = runs[pos];
        const int lengthBytes = header & 0x0F;
        const int offsetBytes = header >> 4;
        // Lengths and positions are 64-bit: longer fields, a missing length or a run list that runs
        // past its bound are corrupt.
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 ||
            pos + 1 + lengthBytes + offsetBytes > bound)
            return fail();
        i64 count = 0;
        CopyNumber(count, runs + pos + 1, lengthBytes);
        if (count <= 0)
            return fail();
        u64 first = 0;
        if (offsetBytes > 0) {
            i64 delta = 0;
            CopyNumber(delta, runs + pos + 1 + lengthBytes, offsetBytes);
            i64 next = 0;
            // Cluster 0 holds the boot sector, so a data run never starts there or below.
            if (__builtin_add_overflow(lcn, delta, &next) || next <= 0 || next > INT64_MAX - count)
                return fail();
            lcn = next;
            first = u64(next);
        }
        KXRunList* node = KXRunList::MakeNormalRun(first, u64(count));
        if (!node)
            return fail();
        if (tail)
            tail->m_Next = node;
        else
            head = node;
        tail = node;
        pos += 1 + lengthBytes + offsetBytes;
    }
    return head;
}

// Picks the index-th attribute of the given type, counting in record order. count saturates at
// 255, and named ends up telling of the last attribute of that type, not the one picked. A
// resident unnamed value of 1 to 4095 bytes becomes a resident run. When no list results, false is
// answered and out is not written.
bool KXCNTFSRecord::GetRunList(KXMFTHead* record, u32 type, u8 index, KXRunList** out, u8& count, bool& named,
                               u64 /*recordOffset*/)
{
    count = 0;
    named = false;
    KXRunList* list = nullptr;
    AttributeWalk walk(record);
    KXCommonAttribHead attribute;
    u32 attributeType = 0;
    u32 number = 0;
    while (walk.Next(attribute, attributeType)) {
        if (attributeType != type)
            continue;
        const BByteView a = attribute.View();
        named = NameLength(a) != 0;
        if (number == index && !list) {
            if (!IsResident(a)) {
                const BByteView runs = RunBytes(a);
                list = AnalyzeRnListData(runs.Data(), u32(runs.Size()));
            } else if (!named) {
                const BByteView value = ResidentValue(a);
                if (value.Data() && value.Size() >= 1 && value.Size() <= 4095)
                    list = KXRunList::MakeResidentRun(value.Data(), u16(value.Size()));
            }
        }
        ++number;
        if (count < 255)
            ++count;
    }
    if (!list)
        return false;
    if (out)
        *out = list;
    else
        KXRunList::FreeAllNode(list);
    return true;
}

bool KXCNTFSRecord::AnalyzeMFT(KXMFTHead* record, BFileInfor** out, u64 recordOffset)
{
    if (!record || !out || !CheckMFT(record))
        return false;
    const BByteView v = record->View();
    BFileInfor* info = BFileInfor::MakeFileInfor();
    if (!info)
        return false;
    // The record header's flags give the deleted and directory state before any attribute is read.
    info->m_Attributes = GetFileState(v.Le16(kFlags));
    info->m_ID = v.Le32(kRecordNumber);

    BString names[2];
    u32 namesFound = 0;
    u64 dataLength = 0;
    bool hasUnnamedData = false;
    u8 unnamedDataIndex = 0;
    u32 dataIndex = 0;
    AttributeWalk walk(record);
    KXCommonAttribHead attribute;
    u32 type = 0;
    while (walk.Next(attribute, type)) {
        const BByteView a = attribute.View();
        if (type == kTypeFileName) {
            // Only the first two resident file names count; the first supplies times, parent, size
            // and flag bits.
            if (namesFound >= 2 || !IsResident(a))
                continue;
            const BByteView value = ResidentValue(a);
            const u32 units = value.U8(kFnNameLength);
            if (units == 0 || !value.Has(kFnName, 2 * u64(units)))
                continue;
            names[namesFound] = Utf16Name(value, kFnName, units);
            if (namesFound == 0) {
                info->m_CreateTime = ConvertTime(value.Le64(kFnCreateTime));
                info->m_ModifyTime = ConvertTime(value.Le64(kFnModifyTime));
                info->m_ParentID = value.Le32(kFnParent);
                info->m_Size = value.Le64(kFnDataSize);
                info->m_Attributes |= GetFileAttribute(value.Le32(kFnFlags));
            }
            ++namesFound;
        } else if (type == kTypeData) {
            const u32 thisIndex = dataIndex++;
            if (NameLength(a) != 0 || hasUnnamedData)
                continue;  // named streams are not the file's content
            hasUnnamedData = true;
            // The position among all data attributes, named ones included, matches how GetRunList
            // counts them, so the same attribute is picked again later.
            unnamedDataIndex = u8(thisIndex < 255 ? thisIndex : 255);
            if (!IsResident(a)) {
                const u16 flags = a.Le16(kAttrFlags);
                if (flags & kAttrFlagCompressed)
                    info->m_Attributes |= BFA_COMPRESSED;
                if (flags & kAttrFlagEncrypted)
                    info->m_Attributes |= BFA_ENCRYPTED;
                // The data size is masked to its low 48 bits.
                dataLength = a.Le64(kAttrDataSize) & 0xFFFFFFFFFFFFull;
            } else {
                const u32 valueLength = a.Le32(kAttrValueLength);
                // A resident value as long as the record itself cannot lie inside it, so the
                // record is refused.
                if (valueLength >= record->m_Size) {
                    BFileInfor::FreeFileInfor(info);
                    return false;
                }
                dataLength = valueLength;
            }
        }
    }
    // Answers true without setting out: a record with no file name is skipped rather than failed,
    // so callers must check the result pointer.
    if (namesFound == 0) {
        BFileInfor::FreeFileInfor(info);
        return true;
    }
    if (dataLength != 0)
        info->m_Size = dataLength;
    const bool isFile = BFileInfor::IsFile(info);
    if (isFile && hasUnnamedData) {
        u8 count = 0;
        bool named = false;
        KXRunList* runs = nullptr;
        if (GetRunList(record, kTypeData, unnamedDataIndex, &runs, count, named, recordOffset))
            info->m_RunList = runs;
    }
    info->m_Name = SelectLongName(names[0], names[1]);
    // A file needs both runs and a nonzero size. A directory keeps neither its runs nor its size.
    if (isFile && (!info->m_RunList || info->m_Size == 0)) {
        BFileInfor::FreeFileInfor(info);
        return false;
    }
    if (!isFile) {
        KXRunList::FreeAllNode(info->m_RunList);
        info->m_RunList = nullptr;
        info->m_Size = 0;
    }
    *out = info;
    return true;
}

// Takes the first non-resident data attribute with clusters; its allocated bytes over its cluster
// count give the size. For example, 262144 bytes over 64 clusters is 4096. A cluster sum that
// overflows is reset to 0, so that attribute is skipped.
bool KXCNTFSRecord::GetClusterSize(KXMFTHead* record, u32& clusterSize)
{
    AttributeWalk walk(record);
    KXCommonAttribHead attribute;
    u32 type = 0;
    while (walk.Next(attribute, type)) {
        const BByteView a = attribute.View();
        if (type != kTypeData || IsResident(a))
            continue;
        const BByteView runBytes = RunBytes(a);
        KXRunList* runs = AnalyzeRnListData(runBytes.Data(), u32(runBytes.Size()));
        u64 clusters = 0;
        for (const KXRunList* n = runs; n; n = n->m_Next) {
            u64 first = 0, count = 0;
            if (n->GetNormal(first, count) && __builtin_add_overflow(clusters, count, &clusters))
                clusters = 0;
        }
        KXRunList::FreeAllNode(runs);
        const u64 allocated = a.Le64(kAttrAllocatedSize);
        if (clusters == 0 || allocated == 0)
            continue;
        // The allocation is whole clusters; anything else is not a cluster size.
        const u64 size = allocated / clusters;
        // A size that is not a power of two or falls out of range answers false at once instead of
        // trying later attributes.
        if (allocated % clusters != 0 || !IsPowerOfTwo(size) || size < 512 || size > KXNtfsBoot::kMaxClusterSize)
            return false;
        clusterSize = u32(size);
        return true;
    }
    return false;
}

// The boot byte is signed: a positive value counts clusters per record, so 1 with 4096-byte
// clusters gives 4096. A negative value is a power of two, so -10 gives 1024. A size out of the
// record-size range gives 0.
u32 KXCNTFSRecord::RecordSizeFromBoot(const u8* boot, u32 length, u32 clusterSize)
{
    if (!boot || length <= kBootClustersPerRecord)
        return 0;
    const int value = int(std::int8_t(boot[kBootClustersPerRecord]));
    u64 size = 0;
    if (value > 0)
        size = u64(value) * clusterSize;
    else if (value < 0 && -value < 32)
        size = u64(1) << -value;
    return IsPowerOfTwo(size) && size >= kMinRecordSize && size <= kMaxRecordSize ? u32(size) : 0;
}

u32 KXCNTFSRecord::RecordSizeFromHeader(const u8* record, u32 available, u32 fallback)
{
    // The size the header declares is used only when it is a power of two in range and fits the
    // bytes available; otherwise fallback is returned.
    const u32 size = BByteView(record, available).Le32(kAllocatedSize);
    return IsPowerOfTwo(size) && size >= kMinRecordSize && size <= kMaxRecordSize && size <= available ? size
                                                                                                          : fallback;
}

// The boot sector at offset is taken as the primary when record 0 lies at offset plus the $MFT
// position. Otherwise it is tried as the backup in the volume's last sector, so the volume would
// start one volume size earlier. The brief has no device yet, and its start is relative to the
// device read.
bool KXCNTFSRecord::StrictAnalyzeDbr(IBDevice* device, u64 offset, u8* sector, int length, BVolumeBrief& brief)
{
    if (!device || !sector || length < int(KXNtfsBoot::kSize))
        return false;
    // The volume's own declared sector size gives its geometry, so an image of a 4096-byte-sector
    // volume read as 512-byte sectors is still placed right.
    KXProbeResult geometry;
    if (KXCheckNtfsBoot(sector, KXNtfsBoot::kSize, geometry) != KXBootCheck::Recognised)
        return false;
    const u64 cluster = geometry.m_ClusterSize;
    const u64 size = geometry.m_Size;
    u64 mftOffset = 0;
    if (__builtin_mul_overflow(BByteView(sector, KXNtfsBoot::kSize).Le64(KXNtfsBoot::kMftCluster), cluster,
                               &mftOffset))
        return false;

    std::vector<u8> record(kMaxRecordSize);
    auto holdsRecordZero = [&](u64 start) {
        u64 at = 0;
        return !__builtin_add_overflow(start, mftOffset, &at) &&
               device->Read(at, record.data(), u32(record.size()), true) &&
               IsRecordZero(record.data(), u32(record.size()));
    };
    u64 start = offset;
    if (!holdsRecordZero(offset)) {
        // The backup copy sits in the volume's last sector, one volume size after its start.
        if (offset < size)
            return false;
        start = offset - size;
        if (!holdsRecordZero(start))
            return false;
    }
    brief = BVolumeBrief{};
    brief.m_Device = nullptr;
    brief.m_Size = size;
    brief.m_Start = start;
    brief.m_End = start + size;
    brief.m_FirstClusterOffset = 0;
    brief.m_ClusterSize = u32(cluster);
    brief.m_FileSystemType = BFS_NTFS;
    // False only when start + size wraps.
    return brief.m_End >= start;
}

// Expects offset at the start of a $MFT or its mirror. Five leading valid records mean the $MFT,
// and exactly four mean the mirror; records 0 and 1 must parse with matching numbers.
bool KXCNTFSRecord::GetClusterInfor(IBDevice* device, u64 offset, u32& clusterSize, u64& firstClusterOffset,
                                    bool& mirror)
{
    if (!device)
        return false;
    const u32 sector = device->GetSectorSize();
    if (sector == 0 || sector > 65536)
        return false;
    // Five records of the size the first one declares (1024 unless it says otherwise), and never
    // less than ten sectors.
    u8 probe[kMaxRecordSize];
    if (!device->Read(offset, probe, kMaxRecordSize, true))
        return false;
    const u32 recordSize = RecordSizeFromHeader(probe, kMaxRecordSize, KXMFTHead::kDefaultSize);
    // With 512-byte sectors and 1024-byte records this is max(5120, 5120), or 5120 bytes; with
    // 4096-byte sectors it is 40960.
    const u64 want = std::max<u64>(u64(sector) * 10, u64(recordSize) * 5);
    std::vector<u8> bytes(want);
    if (!device->Read(offset, bytes.data(), u32(want), true))
        return false;

    std::vector<u8> scratch(recordSize);
    BFileInfor* parsed[2] = {nullptr, nullptr};
    auto cleanup = [&]() {
        BFileInfor::FreeFileInfor(parsed[0]);
        BFileInfor::FreeFileInfor(parsed[1]);
    };
    u32 passed = 0;
    for (u32 i = 0; i < 5; ++i) {
        // Each record is fixed up in a copy so the read bytes stay intact for the records after
        // it.
        std::memcpy(scratch.data(), bytes.data() + u64(i) * recordSize, recordSize);
        KXMFTHead head(scratch.data(), recordSize);
        ChangeUpdateArray(&head, sector);
        if (!CheckMFT(&head))
            break;
        if (i < 2) {
            BFileInfor* info = nullptr;
            if (!AnalyzeMFT(&head, &info, offset + u64(i) * recordSize) || !info || info->m_ID != i) {
                BFileInfor::FreeFileInfor(info);
                cleanup();
                return false;
            }
            parsed[i] = info;
        }
        ++passed;
    }
    if (passed != 4 && passed != 5) {
        cleanup();
        return false;
    }
    const bool isMirror = passed == 4;
    // The scratch copy now holds the last record tested, so record 0 is copied and fixed up again
    // before its cluster size is read.
    std::memcpy(scratch.data(), bytes.data(), recordSize);
    KXMFTHead zero(scratch.data(), recordSize);
    ChangeUpdateArray(&zero, sector);
    u32 cluster = 0;
    if (KXRunList::GetNormalRunListClusterCount(parsed[0]->m_RunList) == 0 || !GetClusterSize(&zero, cluster)) {
        cleanup();
        return false;
    }
    u64 lcn = 0, count = 0, distance = 0;
    // The mirror's position comes from record 1, the $MFT's from record 0. For example, with
    // 4096-byte clusters and first cluster 786432, the distance is 3221225472 bytes, and an offset
    // 1048576 beyond that puts cluster 0 at byte 1048576.
    const KXRunList* first = parsed[isMirror ? 1 : 0]->m_RunList;
    const bool ok = first && first->GetNormal(lcn, count) && lcn != 0 &&
                    !__builtin_mul_overflow(lcn, u64(cluster), &distance) && distance <= offset;
    cleanup();
    if (!ok)
        return false;
    clusterSize = cluster;
    firstClusterOffset = offset - distance;
    mirror = isMirror;
    return true;
}
