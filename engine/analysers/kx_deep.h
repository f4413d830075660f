// The sweep: the scan object of every scan that reads a device from end to end (volume rebuild and
// signature carving). It reads the device in 64 MiB buffers and hands each buffer to its parsers.
//
// Threading: Scan runs on the engine worker thread and blocks it until the sweep ends; the host
// regains control only inside BICallback::IsStop (polled once per buffer) and BICallback::Callback.
// The host reads and writes m_RestartOffset, m_Part and m_FileIndex only between scans. The statics
// (result counter and file-head index) are unlocked: one sweep runs at a time.
//
// Ownership: the sweep owns its parsers and its buffer; it does not own the device, its callback or
// the catalogue, and results stay in the catalogue after the sweep is released.
#pragma once

#include "kx_analyze.h"
#include "kx_list.h"
#include "kx_types.h"

#include <vector>

class BFileManager;

class KXDeep final : public IBScan {
public:
    static constexpr u32 kBufferBytes = 64u * 1024 * 1024;
    static constexpr u32 kMaxParsers = 12;

    // Reads geometry from the device; resets m_FileIndex unless the device is in resume mode.
    // bufferBytes is the nominal buffer length; only tests pass anything but 64 MiB.
    KXDeep(IBDevice* device, BICallback* callback, u32 bufferBytes = kBufferBytes);

    // Runs the sweep. False when it cannot run at all: no device or callback, a sector size of 0, a
    // device shorter than one sector, or a buffer that could not be allocated.
    bool Scan() override;
    void Release() override;
    // The checkpoint stream of the swept device; false without a device.
    bool Save(IBFile* stream) override;

    // Makes the parsers of these kinds in list order and records the kinds (at most kMaxParsers).
    void InitParser(const BList<KXParserType>& kinds);
    // Makes the parser of that kind and appends it; kinds that cannot be made add nothing. Always true.
    bool CreateParser(KXParserType kind, IBDevice* device);
    // Appends an already made parser of that kind; the sweep owns it from now on (null is ignored).
    // CreateParser ends here; tests use it to feed the sweep their own parsers.
    void AddParser(KXParserType kind, KXIAnalyze* parser);
    u32 GetParserCount() const { return u32(m_ParserList.size()); }
    // The "Deep" child that the signature parser runs on; made (a clone of the swept device) when the
    // device has none. Null when the device cannot be cloned.
    IBDevice* GetDeepDevice();

    // Next signature-scan result number; the first after a reset is 1.
    static u64 GetFileIndex();
    // Records a file start reported by a carver in this sweep.
    static void AddFileHead(u64 offset);
    // Replaces offset by the smallest recorded head strictly greater than it; false when none.
    static bool FindOffset(u64& offset);
    // Records a weak file start (a few fixed bytes) of the type with that key. Weak heads are kept
    // apart: they end only pending files of their own type.
    static void AddWeakFileHead(u64 offset, u64 typeKey);
    // Replaces offset by the smallest recorded weak head of that type strictly greater than it.
    static bool FindWeakOffset(u64& offset, u64 typeKey);

    // Byte offset from which an interrupted signature sweep can be restarted (0 for other sweeps).
    u64 m_RestartOffset = 0;
    IBDevice* m_Device = nullptr;
    BICallback* m_Callback = nullptr;
    BFileManager* m_FileManager = nullptr;
    u32 m_ClusterSize = 0;
    u64 m_Size = 0;
    u32 m_SectorSize = 0;
    u64 m_SectorCount = 0;  // total of every progress report
    u64 m_Part = 0;         // sector at which the sweep starts or continues
    u32 m_ParserType[kMaxParsers] = {};

    static u64 m_FileIndex;

private:
    ~KXDeep() override;

    struct Parser {
        KXParserType kind;
        KXIAnalyze* parser;
        KXIAllocationIndex* allocation;  // the same object seen as an NTFS parser, else null
    };

    bool KindsAre(std::initializer_list<u32> kinds) const;
    void Progress(u64 done);
    void ClearParsers();
    void FinishParsers();
    bool SparseRawScan();
    void FullSweep();

    std::vector<Parser> m_ParserList;
    KXAnalyzeBuffer* m_Buffer = nullptr;
    KXIAllocationIndex* m_Allocation = nullptr;  // first NTFS parser, for allocation queries
    KXIRestartPoint* m_Signature = nullptr;      // the signature parser

    static std::vector<u64> m_FileHeadIndex;
    static bool m_FileHeadIndexDirty;
    static std::vector<u64> m_FileHeads;  // arrival order; kept for diagnosis, not consulted
    static std::vector<std::pair<u64, u64>> m_WeakHeads;  // {offset, type key}
    static bool m_WeakHeadsDirty;
};
