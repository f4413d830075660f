// KXScanState::Save: writes the checkpoint stream of a device tree.
//
// Devices and records are listed breadth-first with iterative walks and pointer sets, so catalogues of
// millions of records, cycles and shared nodes cost neither recursion nor endless loops. Records that
// the catalogue parked (parent not seen) are stored under its "NoParentFolder" record.
#include "kx_file_manager.h"
#include "kx_scan_state_wire.h"

#include <exception>
#include <unordered_set>
#include <vector>

namespace kx_scan_state {

namespace {

using A = KXScanState::DeviceAccess;

struct DeviceRef {
    KXDevice* m_Device;
    u64 m_Parent;  // index in the device list, kNoIndex for the source
    u64 m_Depth;
};

struct FileRef {
    BFileInfor* m_Record;
    u64 m_Parent;  // index in the device's record list, kNoIndex for the root
    u64 m_Depth;
};

const char* g_StageInit = "初始化";
const char* g_StageSource = "原始源校验";
const char* g_StageTree = "设备与目录结构";
const char* g_StageMeta = "文件名称和元数据";
const char* g_StageRuns = "文件数据区段";

class Writer {
public:
    Writer(KXDevice* source, IBFile* stream) : m_Source(source), m_Out(stream) {}

    const char* m_Stage = g_StageInit;

    void Run() {
        m_Stage = g_StageSource;
        u64 mask = 0;
        const u64 size = m_Source->GetSize();
        const u64 fingerprint = Identity(A::File(m_Source), A::Start(m_Source), size, mask, true, A::SectorSize(m_Source));
        m_Out.Number(size);
        m_Out.Number(mask);
        m_Out.Number(fingerprint);

        ListDevices();
        m_Out.Number(m_Devices.size());
        for (const DeviceRef& d : m_Devices) WriteDevice(d);

        m_Stage = g_StageRuns;
        m_Out.Number(kEndTag);
        m_Out.Flush();
    }

    void FlushQuietly() {
        try {
            m_Out.Flush();
        } catch (...) {
        }
    }

    WireWriter& Out() { return m_Out; }

private:
    void ListDevices() {
        std::unordered_set<KXDevice*> seen{m_Source};
        m_Devices.push_back({m_Source, kNoIndex, 0});
        for (u64 i = 0; i < m_Devices.size(); ++i) {
            const DeviceRef parent = m_Devices[i];
            for (KXDevice* c = A::Child(parent.m_Device); c; c = A::Brother(c)) {
                Require(m_Devices.size() < kMaxDevices);
                Require(seen.insert(c).second);
                // A tree deeper than a load accepts would be a snapshot that can never be restored.
                Require(parent.m_Depth + 1 <= kMaxDeviceDepth);
                m_Devices.push_back({c, i, parent.m_Depth + 1});
            }
        }
    }

    void WriteDevice(const DeviceRef& ref) {
        m_Stage = g_StageTree;
        KXDevice* device = ref.m_Device;
        BFileManager* manager = device->GetFileManager();
        Require(manager != nullptr);
        manager->InitTree();
        Require(manager->m_Root != nullptr);

        const DeviceBlock block = A::Block(device);
        CheckDeviceBlock(block, m_Source, device == m_Source);
        m_Out.Index(ref.m_Parent);
        m_Out.Number(block.m_Size);
        m_Out.Number(block.m_Start);
        m_Out.Number(block.m_End);
        m_Out.Number(block.m_FirstClusterOffset);
        m_Out.Number(block.m_ClusterSize);
        m_Out.Number(block.m_SectorSize);
        m_Out.Number(block.m_RootCluster);
        m_Out.Number(block.m_NodeSize);
        m_Out.Number(block.m_FileSystemType);
        m_Out.String(A::ShowName(device));
        m_Out.String(A::VolumeLabel(device));

        u64 noParentIndex = kNoIndex;
        ListRecords(manager, noParentIndex);
        m_Out.Number(m_Records.size());
        m_Out.Index(noParentIndex);
        for (const FileRef& r : m_Records) WriteRecord(r, block);
        m_RecordTotal += m_Records.size();
    }

    // Appends the subtree below every list entry from index `from` on (breadth-first).
    void Walk(BFileManager* manager, u64 from, u64& noParentIndex) {
        for (u64 j = from; j < m_Records.size(); ++j) {
            const FileRef ref = m_Records[j];
            Require(ref.m_Record != nullptr && ref.m_Depth <= kMaxRecordDepth);
            Require(m_RecordTotal + m_Records.size() <= kMaxRecords);
            if (ref.m_Record == manager->m_NoParentFolder) noParentIndex = j;
            for (BFileInfor* c = ref.m_Record->m_Child; c; c = c->m_Brother) {
                Require(m_Listed.insert(c).second);
                m_Records.push_back({c, j, ref.m_Depth + 1});
                Require(m_RecordTotal + m_Records.size() <= kMaxRecords);
            }
        }
    }

    void ListRecords(BFileManager* manager, u64& noParentIndex) {
        m_Records.clear();
        m_Listed.clear();
        m_Records.push_back({manager->m_Root, kNoIndex, 0});
        m_Listed.insert(manager->m_Root);
        Walk(manager, 0, noParentIndex);

        // Parked records: folders first, then files, each list in its order, without repeats.
        std::vector<BFileInfor*> parked;
        std::unordered_set<BFileInfor*> collected;
        for (BList<BFileInfor*>* list : {&manager->m_ParkedFolders, &manager->m_ParkedFiles})
            for (u32 i = 0; i < list->Count(); ++i)
                if (BFileInfor* r = list->Get(i); collected.insert(r).second) parked.push_back(r);
        for (BFileInfor* r : parked) {
            if (m_Listed.count(r)) continue;
            // A record under a parked parent comes with its parent's subtree.
            if (r && r->m_Parent && collected.count(r->m_Parent) && !m_Listed.count(r->m_Parent)) continue;
            Require(r != nullptr && noParentIndex != kNoIndex);
            Require(m_Listed.insert(r).second);
            const u64 at = m_Records.size();
            m_Records.push_back({r, noParentIndex, m_Records[noParentIndex].m_Depth + 1});
            Walk(manager, at, noParentIndex);
        }
        for (BFileInfor* r : parked) Require(m_Listed.count(r) != 0);
    }

    void WriteRecord(const FileRef& ref, const DeviceBlock& block) {
        m_Stage = g_StageMeta;
        const BFileInfor* r = ref.m_Record;
        // The loader accepts children under folders only.
        if (ref.m_Parent != kNoIndex) Require(BFileInfor::IsDirectory(m_Records[ref.m_Parent].m_Record));
        m_Out.Index(ref.m_Parent);
        m_Out.String(r->m_Name);
        m_Out.Number(r->m_Size);
        m_Out.Number(r->m_ID);
        m_Out.Number(r->m_ParentID);
        m_Out.Number(r->m_Attributes);
        m_Out.Number(r->m_CreateTime);
        m_Out.Number(r->m_ModifyTime);

        m_Stage = g_StageRuns;
        const bool compressed = (r->m_Attributes & BFA_COMPRESSED) != 0;
        // A compressed record's long runs go out as pieces of at most 16 MiB each (a load refuses
        // longer ones); the pieces address the same clusters in the same order.
        const u64 pieceClusters = kMaxCompressedRunBytes / block.m_ClusterSize;
        std::unordered_set<const KXRunList*> seen;
        u64 runs = 0;
        u64 total = 0;
        bool resident = false;
        for (const KXRunList* node = r->m_RunList; node; node = node->m_Next) {
            Require(seen.insert(node).second);
            Require(node->m_Data != nullptr && node->m_DataSize != 0);
            Require(!resident);  // resident data is a record's only run
            if (node->m_Type == RUN_NORMAL) {
                u64 first = 0, count = 0;
                Require(node->GetNormal(first, count));
                do {
                    const u64 piece = compressed ? std::min(count, pieceClusters) : count;
                    Require(++runs <= kMaxRuns);
                    CheckNormalRun(first, piece, block.m_ClusterSize, block.m_Start, block.m_FirstClusterOffset,
                                   compressed, total);
                    m_Out.Number(RUN_NORMAL);
                    m_Out.Number(first);
                    m_Out.Number(piece);
                    count -= piece;
                    if (first != 0) first += piece;  // a hole (first cluster 0) stays a hole
                } while (count != 0);
            } else if (node->m_Type == RUN_RESIDENT) {
                const u8* bytes = nullptr;
                u16 length = 0;
                Require(node->GetResident(bytes, length));
                Require(length <= kMaxResident && runs == 0);
                Require(++runs <= kMaxRuns);
                resident = true;
                m_Out.Number(RUN_RESIDENT);
                m_Out.Number(length);
                m_Out.Bytes(bytes, length);
            } else {
                Require(false, kUnknownRunType);
            }
        }
        m_Out.Number(kRunEnd);
    }

    KXDevice* m_Source;
    WireWriter m_Out;
    std::vector<DeviceRef> m_Devices;
    std::vector<FileRef> m_Records;
    std::unordered_set<const BFileInfor*> m_Listed;
    u64 m_RecordTotal = 0;
};

}  // namespace

}  // namespace kx_scan_state

bool KXScanState::Save(KXDevice* source, IBFile* stream) {
    using namespace kx_scan_state;
    ClearLastError();
    const char* stage = g_StageInit;
    try {
        Require(source != nullptr && stream != nullptr);
        if (!stream->IsOpen()) stream->Open(ACCESS_READ_WRITE, BDT_DISK_IMAGE);
        Require(stream->IsOpen());
        Require(stream->Tell() == 0 && stream->Size() == 0);
        Writer writer(source, stream);
        try {
            writer.Out().Bytes(kMagicV2, 8);
            writer.Run();
            return true;
        } catch (...) {
            stage = writer.m_Stage;
            writer.FlushQuietly();
            throw;
        }
    } catch (const KXStateInvalid& e) {
        SetLastError(e.m_Message, stage);
    } catch (const std::exception& e) {
        SetLastError(e.what(), stage);
    } catch (...) {
        SetLastError("未知异常", stage);
    }
    return false;
}
