/*
 * Runs the sweep over a device. The constructor sizes a sector-aligned buffer, InitParser creates
 * the requested parsers in order, and Scan chooses a path. A known NTFS volume read by the NTFS
 * parser alone is analysed once, with no sweep. When a signature parser follows the NTFS parser,
 * only unallocated ranges may be swept. Otherwise every buffer of the device goes to each parser
 * in turn. Static head lists, shared by all instances, let carvers find where the next file
 * begins, and a static counter numbers result folders.
 */
#include "kx_deep.h"

#include "kx_device.h"
#include "kx_file_manager.h"
#include "kx_scanner_registry.h"
#include "kx_string.h"

#include <algorithm>
#include <cstring>

// Shared by every instance; a fresh scan resets it to 0, so the first index GetFileIndex hands out
// is 1.
u64 KXDeep::m_FileIndex = 0;
std::vector<u64> KXDeep::m_FileHeadIndex;
// Set when a head arrives below the last one, so FindOffset sorts only when order was broken.
bool KXDeep::m_FileHeadIndexDirty = false;
std::vector<u64> KXDeep::m_FileHeads;
std::vector<std::pair<u64, u64>> KXDeep::m_WeakHeads;
bool KXDeep::m_WeakHeadsDirty = false;

namespace {
// Progress is reported with every sixth buffer.
constexpr u32 kProgressEvery = 6;

// A device being resumed keeps the result counter, so resumed results continue the old numbering.
// The device and every catalogue beneath it switch resume mode together (KXDevice::EnableResumeMerge,
// KXDevice::ClearFile), so the catalogue tells whether the device is being resumed.
bool InResumeMode(KXDevice* device) {
    return device && device->GetFileManager() && device->GetFileManager()->m_ResumeMerge != 0;
}
}  // namespace

KXDeep::KXDeep(IBDevice* device, BICallback* callback, u32 bufferBytes)
    : m_Device(device), m_Callback(callback) {
    if (!device)
        return;
    auto* kx = dynamic_cast<KXDevice*>(device);
    if (kx)
        m_FileManager = kx->GetFileManager();
    m_ClusterSize = device->GetClusterSize();
    m_Size = device->GetSize();
    m_SectorSize = device->GetSectorSize();
    // A sector size of 0 is refused by Scan; it is never divided by.
    if (m_SectorSize != 0) {
        m_SectorCount = m_Size / m_SectorSize;
        // Only whole sectors count: 1048576 bytes with 512-byte sectors gives 2048. A buffer
        // smaller than one sector leaves m_Buffer null, and Scan then refuses to run.
        const u32 sectors = bufferBytes / m_SectorSize;
        if (sectors != 0) {
            m_Buffer = new KXAnalyzeBuffer(m_SectorSize, sectors);
            if (m_Buffer->GetSecterCount() == 0) {  // allocation failed
                delete m_Buffer;
                m_Buffer = nullptr;
            }
        }
    }
    if (!InResumeMode(kx))
        m_FileIndex = 0;
}

KXDeep::~KXDeep() {
    for (Parser& p : m_ParserList)
        if (p.parser)
            p.parser->Release();
    m_ParserList.clear();
    delete m_Buffer;
}

void KXDeep::Release() { delete this; }

bool KXDeep::Save(IBFile* stream) { return m_Device ? m_Device->Save(stream) : false; }

void KXDeep::InitParser(const BList<KXParserType>& kinds) {
    const u32 count = kinds.Count();
    // Each kind is recorded even if its parser could not be created, so KindsAre reflects the
    // kinds requested, not the parsers made; Scan therefore also checks m_ParserList.
    for (u32 i = 0; i < count && i < kMaxParsers; ++i) {
        const KXParserType kind = kinds.Get(i);
        CreateParser(kind, m_Device);
        m_ParserType[i] = kind;
    }
}

bool KXDeep::CreateParser(KXParserType kind, IBDevice* device) {
    switch (kind) {
    case PARSER_SIGNATURE:
        // The signature parser works on the Deep child, not on the device itself.
        if (IBDevice* deep = GetDeepDevice())
            AddParser(kind, KXCreateSignatureParser(deep, m_Callback));
        break;
    case PARSER_NTFS:
        AddParser(kind, KXCreateNtfsFormatParser(device, m_Callback));
        break;
    case PARSER_FAT:
        AddParser(kind, KXCreateFatFormatParser(device, m_Callback));
        break;
    case PARSER_EXFAT:
        AddParser(kind, KXCreateExFatFormatParser(device, m_Callback));
        break;
    case PARSER_HFSP:
        AddParser(kind, KXCreateHfspFormatParser(device, m_Callback));
        break;
    default:  // PARSER_UNUSED4 and unknown kinds make nothing
        break;
    }
    return true;
}

void KXDeep::AddParser(KXParserType kind, KXIAnalyze* parser) {
    if (!parser)
        return;
    // Only an NTFS parser is asked for an allocation index; the first one found becomes
    // m_Allocation.
    KXIAllocationIndex* allocation = kind == PARSER_NTFS ? dynamic_cast<KXIAllocationIndex*>(parser) : nullptr;
    m_ParserList.push_back({kind, parser, allocation});
    if (!m_Allocation)
        m_Allocation = allocation;
    // The first signature parser exposing a restart point is kept for FullSweep and SparseRawScan.
    if (kind == PARSER_SIGNATURE && !m_Signature)
        m_Signature = dynamic_cast<KXIRestartPoint*>(parser);
}

IBDevice* KXDeep::GetDeepDevice() {
    if (!m_Device)
        return nullptr;
    const BString deepName(u"Deep");
    // An existing child named Deep, compared without case, is returned as is.
    for (IBDevice* child = m_Device->GetChild(); child; child = child->GetBrother())
        if (child->GetShowName().ICmp(deepName) == 0)
            return child;  // reused, so its catalogue keeps earlier results
    IBDevice* deep = m_Device->Clone();
    if (!deep)
        return nullptr;
    m_Device->SetChild(deep);
    deep->SetShowName(deepName);
    // Signature results address their data in sectors from the start of the device.
    if (auto* kx = dynamic_cast<KXDevice*>(deep)) {
        BVolumeBrief brief;
        kx->GetVolumeBrief(brief);
        brief.m_FirstClusterOffset = 0;
        brief.m_ClusterSize = deep->GetSectorSize();
        kx->SetVolumeBrief(brief);
    }
    return deep;
}

u64 KXDeep::GetFileIndex() { return ++m_FileIndex; }

void KXDeep::AddFileHead(u64 offset) {
    m_FileHeads.push_back(offset);
    // m_FileHeads keeps arrival order; m_FileHeadIndex holds the same offsets for the sorted
    // search in FindOffset.
    if (!m_FileHeadIndex.empty() && offset < m_FileHeadIndex.back())
        m_FileHeadIndexDirty = true;
    m_FileHeadIndex.push_back(offset);
}

bool KXDeep::FindOffset(u64& offset) {
    if (m_FileHeadIndexDirty) {
        std::sort(m_FileHeadIndex.begin(), m_FileHeadIndex.end());
        m_FileHeadIndexDirty = false;
    }
    // Finds the first head strictly after offset: with heads 100 and 300, offset 100 gives 300,
    // and offset 300 returns false.
    auto it = std::upper_bound(m_FileHeadIndex.begin(), m_FileHeadIndex.end(), offset);
    if (it == m_FileHeadIndex.end())
        return false;
    offset = *it;
    return true;
}

void KXDeep::AddWeakFileHead(u64 offset, u64 typeKey) {
    if (!m_WeakHeads.empty() && offset < m_WeakHeads.back().first)
        m_WeakHeadsDirty = true;
    m_WeakHeads.emplace_back(offset, typeKey);
}

bool KXDeep::FindWeakOffset(u64& offset, u64 typeKey) {
    if (m_WeakHeadsDirty) {
        std::sort(m_WeakHeads.begin(), m_WeakHeads.end());
        m_WeakHeadsDirty = false;
    }
    // Pairing offset with ~0 makes upper_bound pass every entry at this offset whatever its type.
    // The loop then walks forward to the first later head of the requested type.
    auto it = std::upper_bound(m_WeakHeads.begin(), m_WeakHeads.end(), std::make_pair(offset, ~u64(0)));
    for (; it != m_WeakHeads.end(); ++it) {
        if (it->second == typeKey) {
            offset = it->first;
            return true;
        }
    }
    return false;
}

bool KXDeep::KindsAre(std::initializer_list<u32> kinds) const {
    // Matches only when the recorded kinds begin with exactly these and the next slot is
    // PARSER_NONE or past the table: {NTFS} fails when a signature kind follows it.
    u32 i = 0;
    for (u32 k : kinds)
        if (m_ParserType[i++] != k)
            return false;
    return i >= kMaxParsers || m_ParserType[i] == PARSER_NONE;
}

void KXDeep::Progress(u64 done) {
    // Done is clamped because m_Part can step past the sector count on the last buffer.
    BScanProgress progress{std::min(done, m_SectorCount), m_SectorCount, PHASE_SCAN};
    m_Callback->Callback(m_Device, CALLBACK_PROGRESS, &progress);
}

void KXDeep::ClearParsers() {
    for (Parser& p : m_ParserList)
        p.parser->Clear();
}

void KXDeep::FinishParsers() {
    for (Parser& p : m_ParserList)
        p.parser->AnalyzeFinish(false);
}

bool KXDeep::Scan() {
    // At least one whole sector and a buffer are required; otherwise nothing is swept and false is
    // returned.
    if (!m_Device || !m_Callback || !m_Buffer || m_SectorSize == 0 || m_Size < m_SectorSize)
        return false;
    // The shared head lists are emptied for each scan, so heads from an earlier scan never bound
    // new files.
    m_FileHeads.clear();
    m_FileHeadIndex.clear();
    m_FileHeadIndexDirty = false;
    m_WeakHeads.clear();
    m_WeakHeadsDirty = false;

    const u64 total = m_SectorCount;
    const bool ntfsVolume = m_Device->GetFileSystemType() == BFS_NTFS;

    // A known NTFS volume with the NTFS parser alone: it reads the whole volume through its master
    // file table at once; no sweep.
    if (ntfsVolume && KindsAre({PARSER_NTFS}) && !m_ParserList.empty()) {
        Progress(0);
        const bool ok = m_ParserList.front().parser->Analyze(0, m_Buffer);
        m_ParserList.front().parser->AnalyzeFinish(false);
        if (!m_Callback->IsStop())
            Progress(total);
        return ok;
    }

    // A known NTFS volume with the signature parser behind the NTFS parser: when the live files
    // leave a few large gaps, only the gaps are swept.
    if (ntfsVolume && KindsAre({PARSER_NTFS, PARSER_SIGNATURE}) && m_ParserList.size() >= 2) {
        Progress(0);
        const bool ok = m_ParserList.front().parser->Analyze(0, m_Buffer);
        // If the NTFS pass fails or the index declines a sparse scan, control falls through to
        // FullSweep, which gives the NTFS parser every buffer again.
        if (ok && m_Allocation && m_Allocation->ShouldUseSparseRawScan(m_Size, m_Buffer->GetBufferLen()))
            return SparseRawScan();
    }
    FullSweep();
    return true;
}

bool KXDeep::SparseRawScan() {
    const u64 length = m_Buffer->GetBufferLen();
    const u32 sectors = m_Buffer->GetSecterCount();
    u8* data = m_Buffer->GetBuffer(0);
    // Falls back to the second parser when no restart point was kept; this path is reached only
    // with at least two parsers.
    KXIAnalyze* signature = m_Signature ? m_Signature : m_ParserList[1].parser;
    u64 cursor = 0, start = 0, end = 0;
    u32 steps = 0;
    bool stopped = false;
    while (!stopped) {
        const u64 before = cursor;
        if (!m_Allocation->GetNextUnallocatedRange(cursor, m_Size, start, end))
            break;
        // The range end is clipped to the device size, so no read starts or runs past the device.
        end = std::min(end, m_Size);
        for (u64 p = start; p < end && !stopped; p += length) {
            if (m_Callback->IsStop()) {
                ClearParsers();
                stopped = true;
                break;
            }
            const u64 n = std::min<u64>(length, end - p);
            if (++steps % kProgressEvery == 0)
                Progress(p / m_SectorSize);
            // A short last piece is zero-padded, so no bytes from the previous read reach the
            // parser.
            if (n < length)
                std::memset(data + n, 0, length - n);
            if (m_Device->Read(p, data, u32(n), true)) {
                m_Buffer->ClearState();
                // Rounds the bytes read up to sectors: 1500 bytes with 512-byte sectors uses 3.
                // The remaining sectors of the buffer are then flagged through SetScanedSecter.
                const u32 used = u32((n + m_SectorSize - 1) / m_SectorSize);
                if (used < sectors)
                    m_Buffer->SetScanedSecter(used, sectors - used, true);
                signature->Analyze(p, m_Buffer);
            }
            // The last piece of a range ends the inner loop without stepping p past end.
            if (end - p <= length)
                break;
        }
        // A range query that does not move forward would loop for ever; end the sweep instead.
        if (cursor <= before)
            break;
    }
    FinishParsers();
    if (!m_Callback->IsStop())
        Progress(m_SectorCount);
    return true;
}

void KXDeep::FullSweep() {
    const u64 length = m_Buffer->GetBufferLen();
    const u32 sectors = m_Buffer->GetSecterCount();
    u8* data = m_Buffer->GetBuffer(0);
    const bool signatureAlone = KindsAre({PARSER_SIGNATURE});
    // A restart sector past the device end sweeps nothing (and cannot overflow the offset).
    u64 offset = m_Part <= m_Size / m_SectorSize ? m_Part * m_SectorSize : m_Size;
    u32 buffers = 0;
    while (offset < m_Size) {
        if (m_Callback->IsStop()) {
            ClearParsers();
            break;
        }
        if (signatureAlone) {
            // The restart point is the earlier of the current offset and what the carvers still
            // need, rounded down to a buffer boundary: with 1 MiB buffers, 5.3 MiB gives 5 MiB.
            const u64 safe = m_Signature ? std::min(m_Signature->SafeRestartOffset(offset), offset) : offset;
            m_RestartOffset = safe - safe % length;
        } else {
            // With other parsers present the restart offset is 0, the start of the device.
            m_RestartOffset = 0;
        }
        // m_Part counts sectors handed out, including the ones of a skipped buffer; it may
        // overshoot on the last buffer, which Progress clamps.
        m_Part += sectors;
        if (++buffers % kProgressEvery == 0)
            Progress(m_Part);
        // Buffers the allocation index reports as fully allocated are not read or analysed, and a
        // failed read skips its buffer too.
        if (!(m_Allocation && m_Allocation->IsRangeFullyAllocated(offset, length))) {
            // The bounded read zero-fills what lies past the device end; clear it here as well so the
            // last buffer never shows the previous buffer's bytes, whatever the device does.
            if (m_Size - offset < length)
                std::memset(data + (m_Size - offset), 0, length - (m_Size - offset));
            if (m_Device->Read(offset, data, u32(length), true)) {
                m_Buffer->ClearState();
                for (Parser& p : m_ParserList) {
                    p.parser->Analyze(offset, m_Buffer);
                    // Allocated sectors are marked right after the allocation-index parser's pass,
                    // before later parsers in the list see the buffer.
                    if (p.allocation && p.allocation == m_Allocation)
                        m_Allocation->MarkAllocatedSectors(offset, m_Buffer);
                    if (m_Buffer->IsFinish())
                        break;
                }
            }
        }
        // Stops at the last buffer before adding length, so offset never wraps near the top of the
        // u64 range.
        if (m_Size - offset <= length)
            break;
        offset += length;
    }
    FinishParsers();
    // On a stop, progress reports the restart sector rather than the full count.
    Progress(m_Callback->IsStop() ? m_RestartOffset / m_SectorSize : m_SectorCount);
}
