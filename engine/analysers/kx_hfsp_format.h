// HFS+ volume confirmation and KXHfspFormat, the HFS+ parser of the device sweep.
//
// A sector that holds an HFS+ volume header (primary, 1,024 bytes into the volume, or the copy 1,024
// bytes before its end) is confirmed by the B-tree header nodes at the first extents of the
// extents-overflow, catalog and attributes files, and becomes a child volume. HFS+ support only
// recognises volumes: no catalog record becomes a result.
//
// All HFS+ integers are big-endian and are read through bounded getters, never converted in place.
// Threading: the checks are stateless; the parser runs on the sweep's thread and polls IsStop per
// sector. Ownership: the parser is owned by the sweep (Release); child devices belong to the swept
// device's tree.
#pragma once

#include "kx_analyze.h"
#include "kx_types.h"

#include <cstddef>
#include <vector>

class BFileInfor;
class KXBitmap;

namespace KXHfspCheck {

// The header acceptance test: signature H+, HX or BD and last mounted version 10.0, HFSJ or FSK!.
bool SignatureAndLastMountedVersion(u16 signature, u32 lastMountedVersion);

// The last two bytes are 00 0E (the offset of a node's first record): the tail of a B-tree node.
bool IsValidNodeTail(const u8* data, std::size_t length);

// A B-tree header node at device offset `offset`: kind 1, height 0, backward link 0, three records,
// a node size that is a multiple of the sector size and at most 32 KiB, and a node tail where that
// node size says the node ends.
bool Check_B_Tree(IBDevice* device, u64 offset);

// The node size of the node at `offset`, from the first node tail at 512, 1 KiB, ... 16 KiB.
bool GetNodeSize(IBDevice* device, u64 offset, u32& nodeSize);

// Confirms a volume header found at device offset `offset` (`sector` holds at least 512 bytes of it)
// as the primary header or as the copy near the end. Fills start, size, end, block size as cluster
// size, the catalog's node size and the file system; device null.
bool StrictAnalyzeDbr(IBDevice* device, u64 offset, const u8* sector, i32 length, BVolumeBrief& brief);

// Catalog records never become results: always false.
bool AnalyzeNode(const u8* node, u32 length, u32 recordIndex, u32* consumed, BFileInfor** record, KXBitmap* bitmap);

}  // namespace KXHfspCheck

class KXHfspFormat final : public KXIAnalyze {
public:
    static constexpr u64 kRootFolderID = 2;

    KXHfspFormat(IBDevice* device, BICallback* callback);

    bool Analyze(u64 offset, KXIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool force) override;
    void Release() override;
    void Clear() override;

    // Confirmed volumes, newest first (device-relative start and end; m_Device is the child; flag 1
    // once the sweep has met the volume's header).
    const std::vector<BVolumeBrief>& Volumes() const { return m_Volumes; }
    bool IsSelfDevice() const { return m_SelfDevice; }

private:
    ~KXHfspFormat() = default;
    bool MakeSelfDevice();
    bool CreateChildDevice(u64 offset, const u8* header, u32 length);
    bool IsStop();

    IBDevice* m_Device;
    BICallback* m_Callback;
    u64 m_Size = 0;
    u32 m_SectorSize = 0;
    u64 m_Base = 0;
    std::vector<BVolumeBrief> m_Volumes;
    u32 m_LastNodeSize = 0;
    bool m_SelfDevice = false;
};
