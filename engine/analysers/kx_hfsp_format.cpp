/*
 * Recognises HFS+ volumes during a device sweep and turns each confirmed one into a child device.
 * The KXHfspCheck functions only read the device. StrictAnalyzeDbr takes a header candidate as
 * either the primary header or the copy, derives the volume start from it, and accepts it only
 * when B-tree header nodes sit where the header says. KXHfspFormat::Analyze offers each unscanned
 * sector to CreateChildDevice, which records volumes in m_Volumes, newest first, and uses node
 * tails to mark B-tree node sectors as scanned. When the swept device is itself an HFS+ volume,
 * the constructor registers it and headers met later are ignored.
 */
#include "kx_hfsp_format.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_file_manager.h"
#include "kx_hfsp_layout.h"
#include "kx_scanner_registry.h"
#include "kx_volume_recognition.h"

#include <new>

// Returns null for a null device, and also when allocation fails, because of nothrow.
KXIAnalyze* KXCreateHfspFormatParser(IBDevice* device, BICallback* callback)
{
    if (!device)
        return nullptr;
    return new (std::nothrow) KXHfspFormat(device, callback);
}

namespace {

// Caps the node size Check_B_Tree accepts and sets the fixed read length of GetNodeSize.
constexpr u32 kMaxNodeSize = 32768;
constexpr u64 kNodeKind = 8;           // i8, 1 = header node
constexpr u64 kNodeHeight = 9;         // u8
constexpr u64 kNodeBackLink = 4;       // u32
constexpr u64 kNodeRecordCount = 10;   // u16
constexpr u64 kHeaderNodeSize = 14 + 18;  // u16 in the header record behind the descriptor
constexpr u64 kAttributesTotalBlocks = 352 + 12;  // u32 of the attributes file's fork data

// Accepts only 512, 1,024, 2,048 and 4,096. s & (s - 1) is zero only for powers of two, so 1,536 &
// 1,535 = 1,024 rejects 1,536.
bool ValidSectorSize(u32 s) { return s >= 512 && s <= 4096 && (s & (s - 1)) == 0; }

// Fails when a * b would not fit in 64 bits. A zero a always succeeds with out = 0.
bool CheckedMul(u64 a, u64 b, u64& out)
{
    if (a && b > ~u64(0) / a)
        return false;
    out = a * b;
    return true;
}

}  // namespace

namespace KXHfspCheck {

// True only when the signature is one of the three accepted values and the version is one of the
// three accepted values.
bool SignatureAndLastMountedVersion(u16 signature, u32 version)
{
    using namespace KXHfspHeader;
    return (signature == kSignatureHfsPlus || signature == kSignatureHfsX || signature == kSignatureWrapper) &&
           (version == kMountedBy10 || version == kMountedJournaled || version == kMountedFsk);
}

// length must be the whole node size, because only the last two bytes of the range are tested.
bool IsValidNodeTail(const u8* data, std::size_t length)
{
    return data && length >= 2 && data[length - 2] == 0x00 && data[length - 1] == 0x0E;
}

// Reads two sectors: the node's first sector for the descriptor and the node size at byte 32, and
// the sector that ends the node for the tail.
bool Check_B_Tree(IBDevice* device, u64 offset)
{
    if (!device)
        return false;
    const u32 s = device->GetSectorSize();
    if (!ValidSectorSize(s))
        return false;
    std::vector<u8> sector(s);
    if (!device->Read(offset, sector.data(), s, true))
        return false;
    const BByteView node(sector.data(), s);
    if (node.U8(kNodeKind) != 1 || node.U8(kNodeHeight) != 0 || node.Be32(kNodeBackLink) != 0 ||
        node.Be16(kNodeRecordCount) != 3)
        return false;
    const u32 nodeSize = node.Be16(kHeaderNodeSize);
    // A whole number of sectors keeps the tail read aligned. For example, a 4,096-byte node on
    // 512-byte sectors has its tail read at offset + 3,584.
    if (nodeSize == 0 || nodeSize > kMaxNodeSize || nodeSize % s != 0)
        return false;
    // Keeps offset + nodeSize from wrapping before the tail read.
    if (offset > ~u64(0) - nodeSize)
        return false;
    if (!device->Read(offset + nodeSize - s, sector.data(), s, true))
        return false;
    return IsValidNodeTail(sector.data(), s);
}

// Reads 32 KiB at offset and returns the smallest of 512, 1,024 … 16,384 whose last two bytes are
// 00 0E. A 32 KiB node is never reported.
bool GetNodeSize(IBDevice* device, u64 offset, u32& nodeSize)
{
    if (!device)
        return false;
    std::vector<u8> data(kMaxNodeSize);
    if (!device->Read(offset, data.data(), kMaxNodeSize, true))
        return false;
    for (u32 size = 512; size <= 16384; size *= 2) {
        if (IsValidNodeTail(data.data(), size)) {
            nodeSize = size;
            return true;
        }
    }
    return false;
}

bool StrictAnalyzeDbr(IBDevice* device, u64 offset, const u8* sector, i32 length, BVolumeBrief& brief)
{
    if (!device || !sector || length < i32(KXHfspHeader::kSize))
        return false;
    const u32 s = device->GetSectorSize();
    if (!ValidSectorSize(s))
        return false;
    // Signature and version first, then the geometry (block size a power of two, blocks non-zero).
    KXProbeResult geometry;
    if (KXCheckHfspHeader(sector, u32(length), geometry) != KXBootCheck::Recognised)
        return false;
    const BByteView header(sector, u32(length));
    const u64 block = geometry.m_ClusterSize;
    const u64 size = geometry.m_Size;
    const u64 extents = header.Be32(KXHfspHeader::kExtentsStartBlock);
    const u64 catalog = header.Be32(KXHfspHeader::kCatalogStartBlock);
    const u64 attributes = header.Be32(KXHfspHeader::kAttributesStartBlock);
    // A volume without an attributes file (no blocks in its fork) has no header node to check there.
    const bool hasAttributes = header.Be32(kAttributesTotalBlocks) != 0;

    // For a candidate volume start, each tree's header node lies at start + block × first block. A
    // multiply or add that would overflow rejects the candidate. All three products are checked
    // even when there is no attributes file.
    auto treesAt = [&](u64 start) {
        u64 a = 0, b = 0, c = 0;
        if (!CheckedMul(block, extents, a) || !CheckedMul(block, catalog, b) || !CheckedMul(block, attributes, c))
            return false;
        if (start > ~u64(0) - a || start > ~u64(0) - b || start > ~u64(0) - c)
            return false;
        return Check_B_Tree(device, start + a) && Check_B_Tree(device, start + b) &&
               (!hasAttributes || Check_B_Tree(device, start + c));
    };

    const u64 headerOffset = KXHfspHeader::kVolumeOffset;
    u64 start = 0;
    bool found = false;
    // Primary first: the volume starts 1,024 bytes before the header. The copy sits at start +
    // size − 1,024, so start = offset + 1,024 − size. For example, with start 1,048,576 and size
    // 1,073,741,824, the copy is at 1,074,789,376, which gives back 1,048,576. The >= size test
    // keeps that start from going negative.
    if (offset >= headerOffset && treesAt(offset - headerOffset)) {
        start = offset - headerOffset;
        found = true;
    } else if (offset <= ~u64(0) - headerOffset && offset + headerOffset >= size &&
               treesAt(offset + headerOffset - size)) {
        start = offset + headerOffset - size;  // the copy lies 1,024 bytes before the volume end
        found = true;
    }
    // Also rejects a volume whose end, start + size, would overflow.
    if (!found || start > ~u64(0) - size)
        return false;

    // The catalog's header node gives the node size, which must be whole sectors.
    std::vector<u8> node(4096);
    u64 catalogOffset = 0;
    // The catalog tree's first block holds its header node. The node size comes from byte 32 of
    // the 4,096 bytes read there.
    if (!CheckedMul(block, catalog, catalogOffset) || !device->Read(start + catalogOffset, node.data(), 4096, true))
        return false;
    const u32 nodeSize = BByteView(node.data(), node.size()).Be16(kHeaderNodeSize);
    if (nodeSize == 0 || nodeSize % s != 0)
        return false;

    // Reset first so that fields not set below, including m_Device, keep their defaults. Start and
    // end are relative to the swept device.
    brief = BVolumeBrief{};
    brief.m_Size = size;
    brief.m_Start = start;
    brief.m_End = start + size;
    brief.m_ClusterSize = static_cast<u32>(block);
    // Blocks are counted from the volume start, so there is no offset to the first block.
    brief.m_FirstClusterOffset = 0;
    brief.m_NodeSize = nodeSize;
    brief.m_FileSystemType = BFS_HFSP;
    return true;
}

bool AnalyzeNode(const u8*, u32, u32, u32*, BFileInfor** record, KXBitmap*)
{
    if (record)
        *record = nullptr;
    return false;
}

}  // namespace KXHfspCheck

// m_Base is the swept device's start when it is a KXDevice. CreateChildDevice adds it to
// device-relative offsets before CreateChild. MakeSelfDevice runs last because it uses the members
// set before it and fills m_Volumes.
KXHfspFormat::KXHfspFormat(IBDevice* device, BICallback* callback)
    : m_Device(device), m_Callback(callback), m_Size(device->GetSize()), m_SectorSize(device->GetSectorSize())
{
    if (auto* kx = dynamic_cast<KXDevice*>(device))
        m_Base = kx->GetStart();
    m_SelfDevice = MakeSelfDevice();
}

// The destructor is private, so Release is the only way to destroy the parser.
void KXHfspFormat::Release() { delete this; }

// Only the list is emptied. The child devices it named are not released here.
void KXHfspFormat::Clear() { m_Volumes.clear(); }

bool KXHfspFormat::IsStop() { return m_Callback && m_Callback->IsStop(); }

// Applies only when the swept device is a KXDevice already typed HFS+. It creates one child over
// that device's own volume brief.
bool KXHfspFormat::MakeSelfDevice()
{
    auto* kx = dynamic_cast<KXDevice*>(m_Device);
    if (!kx || m_Device->GetFileSystemType() != BFS_HFSP)
        return false;
    BVolumeBrief brief;
    kx->GetVolumeBrief(brief);
    auto* child = dynamic_cast<KXDevice*>(
        m_Device->CreateChild(brief.m_Start, brief.m_End, brief.m_ClusterSize, 0, BFS_HFSP));
    if (!child)
        return false;
    child->SetShowName(m_Device->GetShowName());
    child->GetFileManager()->SetCallback(m_Callback);
    // Carries over the parent's root folder id. If there is no file manager, or the id is ~0, it
    // falls back to kRootFolderID (2).
    const u64 root = kx->GetFileManager() ? kx->GetFileManager()->GetRootID() : ~u64(0);
    child->GetFileManager()->SetRootID(root == ~u64(0) ? kRootFolderID : root);
    // Rewritten in the child's own terms: start 0 and end equal to its size.
    brief.m_Device = child;
    brief.m_Start = 0;
    brief.m_Size = child->GetSize();
    brief.m_End = brief.m_Size;
    brief.m_Flag = 0;
    m_Volumes.insert(m_Volumes.begin(), brief);
    return true;
}

bool KXHfspFormat::CreateChildDevice(u64 offset, const u8* header, u32 length)
{
    // Once the device is itself the volume, no header met during the sweep creates another child.
    if (m_SelfDevice)
        return false;
    BVolumeBrief candidate;
    if (!KXHfspCheck::StrictAnalyzeDbr(m_Device, offset, header, static_cast<i32>(length), candidate))
        return false;
    // A start already listed is not created again. An entry with flag 0 is flagged and counts as
    // success. An entry already flagged refuses the sighting.
    for (BVolumeBrief& known : m_Volumes) {
        if (known.m_Start != candidate.m_Start)
            continue;
        if (known.m_Flag != 0)
            return false;  // the second sighting (primary and copy) of one volume
        known.m_Flag = 1;
        return true;
    }
    // Keeps m_Base + end from wrapping.
    if (m_Base > ~u64(0) - candidate.m_End)
        return false;
    auto* child = dynamic_cast<KXDevice*>(m_Device->CreateChild(
        m_Base + candidate.m_Start, m_Base + candidate.m_End, candidate.m_ClusterSize, 0, BFS_HFSP));
    if (!child)
        return false;
    child->GetFileManager()->SetCallback(m_Callback);
    child->GetFileManager()->SetRootID(kRootFolderID);
    // The catalog's node size, confirmed in StrictAnalyzeDbr, is passed on to the child.
    child->m_NodeSize = candidate.m_NodeSize;
    candidate.m_Device = child;
    // Flag 1 at once, so a later sighting of the same start (the copy) is refused by the loop
    // above.
    candidate.m_Flag = 1;
    m_Volumes.insert(m_Volumes.begin(), candidate);
    return true;
}

bool KXHfspFormat::Analyze(u64 offset, KXIAnalyzeBuffer* buffer)
{
    if (!buffer)
        return true;
    // Always returns true. A null buffer, a sector size outside 512–4,096 or a stop request ends
    // the call early, and a stop also forgets every volume.
    const u32 s = buffer->GetSecterSize();
    const u32 count = buffer->GetSecterCount();
    if (!ValidSectorSize(s))
        return true;
    // The header lies 1,024 bytes into the volume: at the start of a sector on 512- and 1,024-byte
    // sectors, inside the first sector on larger ones.
    const u32 inSector = u32(KXHfspHeader::kVolumeOffset % s);
    // Worked values for the offset inside each sector: 512-byte sectors give 0, so each sector is
    // tried as a header at its start. 4,096-byte sectors give 1,024, leaving 3,072 bytes for the
    // header. The header is tested only when the rest of the sector holds kSize bytes.
    for (u32 j = 0; j < count; ++j) {
        if (IsStop()) {
            Clear();
            return true;
        }
        if (buffer->IsScanedSecter(j))
            continue;
        const u8* sector = buffer->GetBuffer(j);
        const u64 at = offset + u64(j) * s;
        if (s - inSector >= KXHfspHeader::kSize)
            CreateChildDevice(at + inSector, sector + inSector, s - inSector);

        // A sector ending in 00 0E is taken as the last sector of a B-tree node.
        if (!KXHfspCheck::IsValidNodeTail(sector, s))
            continue;
        // A B-tree node ends here. Its records would be offered to the catalog parser, which takes
        // none, so all that remains is to keep later parsers off the node's sectors.
        u32 nodeSize = 0;
        // The size is measured on the node that follows, at + s, and remembered. If that fails,
        // the remembered size is used once and then reset, so a second failure in a row skips the
        // sector.
        if (at <= ~u64(0) - s && KXHfspCheck::GetNodeSize(m_Device, at + s, nodeSize)) {
            m_LastNodeSize = nodeSize;
        } else if (m_LastNodeSize) {
            nodeSize = m_LastNodeSize;
            m_LastNodeSize = 0;
        } else {
            continue;
        }
        // The node is the nodeSize bytes that end with this sector; one that began in an earlier
        // buffer is left alone.
        const u32 sectors = nodeSize / s;
        // Marks the sectors j + 1 − sectors through j. For example, a 4,096-byte node on 512-byte
        // sectors gives 8 sectors, so a tail at j = 10 marks 3 to 10. A tail at j = 5 marks
        // nothing, and a node smaller than a sector gives 0 and marks nothing.
        if (sectors && j + 1 >= sectors)
            buffer->SetScanedSecter(j + 1 - sectors, sectors, true);
    }
    return true;
}

bool KXHfspFormat::AnalyzeFinish(bool)
{
    // The force flag is ignored. Each child with a file manager resolves its parentless folders,
    // or clears the list when a stop was requested.
    for (const BVolumeBrief& v : m_Volumes) {
        auto* child = dynamic_cast<KXDevice*>(v.m_Device);
        if (!child || !child->GetFileManager())
            continue;
        if (IsStop())
            child->GetFileManager()->ClearNoParentList();
        else
            child->GetFileManager()->ProcessNoParentFolder();
    }
    return true;
}
