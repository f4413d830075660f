// Interfaces between the device sweep (KXDeep) and the parsers it feeds.
//
// A sweep reads its device in large buffers and hands each buffer to a list of parsers in turn. The
// buffer carries one "scanned" mark per sector: a parser marks the sectors it has explained, later
// parsers skip them, and a round ends early once every sector is marked.
//
// Threading: everything here runs on the engine worker thread that calls IBScan::Scan; nothing is locked.
#pragma once

#include "kx_types.h"
#include "large_buffer.h"

#include <cstring>
#include <new>

// Parser kinds of a sweep, in the order the scan factory lists them.
enum KXParserType : u32 {
    PARSER_NONE = 0,       // unused place in a parser list
    PARSER_SIGNATURE = 1,  // signature carving on the "Deep" child of the swept device
    PARSER_NTFS = 2,       // NTFS volume rebuild
    PARSER_FAT = 3,        // FAT32 and FAT16 volume rebuild
    PARSER_UNUSED4 = 4,    // makes nothing
    PARSER_EXFAT = 5,      // exFAT volume rebuild
    PARSER_HFSP = 6,       // HFS+ recognition (never requested by the scan factory)
};

// One sweep buffer: sector-sized slices of data plus a scanned mark per sector.
class KXIAnalyzeBuffer {
public:
    // Start of that sector in the data; null for a sector at or past the count.
    virtual u8* GetBuffer(u32 sector) = 0;
    // Sector count x sector size.
    virtual u32 GetBufferLen() = 0;
    virtual u32 GetSecterSize() = 0;
    virtual u32 GetSecterCount() = 0;
    // Number of marks set so far (a sector marked twice counts twice).
    virtual u32 GetScanedSecterCount() = 0;
    // True for a marked sector and for any sector at or past the count.
    virtual bool IsScanedSecter(u32 sector) = 0;
    // Sets or clears `count` marks from `first`; see KXAnalyzeBuffer for the clipping rules.
    virtual void SetScanedSecter(u32 first, u32 count, bool scanned) = 0;
    // All marks cleared, count 0.
    virtual void ClearState() = 0;
    // The scanned count equals the sector count.
    virtual bool IsFinish() = 0;

protected:
    ~KXIAnalyzeBuffer() = default;
};

// A parser of the sweep. Owned by the sweep, which calls Release once at its end.
class KXIAnalyze {
public:
    // Examines one buffer whose first sector lies at that device byte offset; marks explained sectors.
    virtual bool Analyze(u64 offset, KXIAnalyzeBuffer* buffer) = 0;
    // Flushes pending results. The sweep calls it once at its end (also after a stop) with false.
    virtual bool AnalyzeFinish(bool force) = 0;
    virtual void Release() = 0;
    // Drops pending results; called when the sweep is stopped, before AnalyzeFinish.
    virtual void Clear() = 0;

protected:
    ~KXIAnalyze() = default;
};

// The NTFS rebuild parser on a known NTFS volume: it knows which byte ranges of the device live files
// occupy, so the sweep can skip fully allocated buffers or sweep only the unallocated gaps.
class KXIAllocationIndex : public KXIAnalyze {
public:
    virtual bool IsRangeFullyAllocated(u64 offset, u64 length) const = 0;
    // The next unallocated range [start, end) at or after cursor, below limit; false when none is left.
    virtual bool GetNextUnallocatedRange(u64& cursor, u64 limit, u64& start, u64& end) const = 0;
    virtual bool ShouldUseSparseRawScan(u64 deviceSize, u64 bufferLength) const = 0;
    // Marks as scanned the buffer sectors that allocated ranges cover.
    virtual void MarkAllocatedSectors(u64 offset, KXIAnalyzeBuffer* buffer) = 0;

protected:
    ~KXIAllocationIndex() = default;
};

// The signature parser: results it still holds pending may begin before the sweep position, so an
// interrupted sweep must restart no later than the earliest of them.
class KXIRestartPoint : public KXIAnalyze {
public:
    // The smallest offset not above `offset` at which a pending result begins, or `offset` itself.
    virtual u64 SafeRestartOffset(u64 offset) = 0;

protected:
    ~KXIRestartPoint() = default;
};

// The buffer every sweep uses. Sector size and count are fixed at construction; the data is not
// cleared between reads (the bounded device read zero-fills what lies past the device end).
// Allocation failure leaves an empty buffer (count 0), which callers check with GetSecterCount.
class KXAnalyzeBuffer final : public KXIAnalyzeBuffer {
public:
    KXAnalyzeBuffer(u32 sectorSize, u32 sectorCount) {
        const u64 bytes = u64(sectorSize) * sectorCount;
        if (sectorSize == 0 || sectorCount == 0 || bytes > 0xFFFFFFFFull)
            return;
        m_Data = static_cast<u8*>(platform::allocateLargeBuffer(bytes));
        m_Marks = new (std::nothrow) u8[sectorCount]();
        if (!m_Data || !m_Marks) {
            platform::freeLargeBuffer(m_Data, bytes);
            delete[] m_Marks;
            m_Data = m_Marks = nullptr;
            return;
        }
        m_SectorSize = sectorSize;
        m_SectorCount = sectorCount;
    }
    ~KXAnalyzeBuffer() {
        platform::freeLargeBuffer(m_Data, u64(m_SectorSize) * m_SectorCount);
        delete[] m_Marks;
    }
    KXAnalyzeBuffer(const KXAnalyzeBuffer&) = delete;
    KXAnalyzeBuffer& operator=(const KXAnalyzeBuffer&) = delete;

    u8* GetBuffer(u32 sector) override {
        return sector < m_SectorCount ? m_Data + u64(sector) * m_SectorSize : nullptr;
    }
    u32 GetBufferLen() override { return m_SectorSize * m_SectorCount; }
    u32 GetSecterSize() override { return m_SectorSize; }
    u32 GetSecterCount() override { return m_SectorCount; }
    u32 GetScanedSecterCount() override { return m_ScannedCount; }
    bool IsScanedSecter(u32 sector) override { return sector >= m_SectorCount || m_Marks[sector] == 1; }

    // count is clipped to the sector count; a first at or past the count is taken as 0. The marks are
    // changed whatever they held before and the scanned count moves by the number of marks touched, so
    // marking a sector twice counts it twice (IsFinish compares counts, not marks).
    void SetScanedSecter(u32 first, u32 count, bool scanned) override {
        if (m_SectorCount == 0)
            return;
        if (count > m_SectorCount)
            count = m_SectorCount;
        if (first >= m_SectorCount)
            first = 0;
        const u32 n = (u64(first) + count > m_SectorCount) ? m_SectorCount - first : count;
        if (n == 0)
            return;
        std::memset(m_Marks + first, scanned ? 1 : 0, n);
        m_ScannedCount = scanned ? m_ScannedCount + n : m_ScannedCount - n;
    }
    void ClearState() override {
        if (m_Marks)
            std::memset(m_Marks, 0, m_SectorCount);
        m_ScannedCount = 0;
    }
    bool IsFinish() override { return m_ScannedCount == m_SectorCount; }

    // The marks, one byte per sector (1 = scanned); the carvers read them directly.
    u8* GetScanMap() { return m_Marks; }

private:
    u32 m_SectorSize = 0;
    u32 m_SectorCount = 0;
    u8* m_Data = nullptr;
    u8* m_Marks = nullptr;
    u32 m_ScannedCount = 0;
};
