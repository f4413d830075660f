// KXScanState::Load: rebuilds a device tree with its catalogues from a checkpoint stream.
//
// Every count, index, depth and size is checked against the format's limits and against the bytes
// left in the stream before anything is allocated for it, so a hostile or damaged stream costs at most
// what its own length can describe. Each new device and record is linked into the result tree as soon
// as it exists, so releasing the root frees everything on any failure.
#include "kx_file_manager.h"
#include "kx_scan_state_wire.h"

#include <exception>
#include <vector>

namespace kx_scan_state {

namespace {

using A = KXScanState::DeviceAccess;

// Fewest stream bytes one record takes (parent, name, six numbers, end of runs).
constexpr u64 kMinRecordBytesV2 = 1 + 1 + 6 + 2;
constexpr u64 kMinRecordBytesV1 = 8 * 9;

// One loaded record and its depth below the catalogue root. Records are kept by index so that
// later records can name their parent by position.
struct LoadedRecord {
    BFileInfor* m_Record;
    u64 m_Depth;
};

// Parses the device list and each device's catalogue from a WireReader. Every failed check throws,
// and Root keeps whatever tree was built so the caller can release it.
class Reader {
public:
    Reader(WireReader& in, KXDevice* source) : m_In(in), m_Source(source) {}

    KXDevice* Root() const { return m_Root; }

    // Devices arrive in order: the first has no parent, and each later one names an earlier device
    // as parent, so indices never point forward. The stream must end exactly at the end tag;
    // trailing bytes fail.
    void Run() {
        const u64 count = m_In.Number();
        Require(count >= 1 && count <= kMaxDevices);
        Require(m_In.Number() == kNoIndex);
        ReadDevice(nullptr, 0);
        for (u64 i = 1; i < count; ++i) {
            const u64 parent = m_In.Number();
            Require(parent < m_Devices.size());
            const u64 depth = m_Depths[parent] + 1;
            Require(depth <= kMaxDeviceDepth);
            ReadDevice(m_Devices[parent], depth);
        }
        Require(m_In.Number() == kEndTag);
        Require(m_In.Remaining() == 0);
    }

private:
    void ReadDevice(KXDevice* parent, u64 depth) {
        // Each device starts as a clone of the live source. A clone that is not a KXDevice is
        // released and the load fails.
        IBDevice* made = m_Source->Clone();
        KXDevice* device = dynamic_cast<KXDevice*>(made);
        if (made && !device) made->Release();
        Require(device != nullptr);
        // The device is linked into the tree before its block is read, so a later failure still
        // frees it through the root.
        if (parent)
            parent->SetChild(device);
        else
            m_Root = device;
        m_Devices.push_back(device);
        m_Depths.push_back(depth);

        DeviceBlock block;
        block.m_Size = m_In.Number();
        block.m_Start = m_In.Number();
        block.m_End = m_In.Number();
        block.m_FirstClusterOffset = m_In.Number();
        block.m_ClusterSize = m_In.Number();
        block.m_SectorSize = m_In.Number();
        block.m_RootCluster = m_In.Number();
        block.m_NodeSize = m_In.Number();
        block.m_FileSystemType = m_In.Number();
        // The first device must match the live source's geometry, and every device must lie inside
        // the source.
        CheckDeviceBlock(block, m_Source, parent == nullptr);
        const BString showName = m_In.String();
        const BString volumeLabel = m_In.String();
        A::Restore(device, block, showName, volumeLabel);

        BFileManager* manager = device->GetFileManager();
        Require(manager != nullptr);
        // The clone's existing catalogue is dropped, so only records from the stream remain.
        if (manager->m_Root) manager->FreeTree(manager->m_Root);
        manager->m_Root = nullptr;
        manager->m_NoParentFolder = nullptr;
        manager->m_IDIndex.Clear();
        manager->m_LastChild.Clear();

        const u64 records = m_In.Number();
        // The record cap applies to all devices together, not to each device.
        Require(records >= 1 && records <= kMaxRecords - m_RecordTotal);
        u64 minBytes = 0;
        // The stream must still hold the smallest possible encoding of every record before reserve
        // allocates for them. Example: 1000 records need at least 10000 bytes in the varint form
        // and 72000 in the fixed-width form.
        Require(!__builtin_mul_overflow(records, m_In.Varint() ? kMinRecordBytesV2 : kMinRecordBytesV1, &minBytes));
        m_In.Need(minBytes);
        const u64 noParentIndex = m_In.Number();
        Require(noParentIndex == kNoIndex || noParentIndex < records);

        m_Records.clear();
        m_Records.reserve(static_cast<size_t>(records));
        for (u64 j = 0; j < records; ++j) ReadRecord(manager, block, j, noParentIndex);
        // Record 0 is the root and must be a folder.
        Require(BFileInfor::IsDirectory(manager->m_Root));
        manager->m_RootID = manager->m_Root->m_ID;
        manager->m_RecordCount = records;
        m_RecordTotal += records;
    }

    // Record j may only name an earlier record as its parent, and that parent must be a folder.
    // This keeps the tree free of cycles and its depth bounded.
    void ReadRecord(BFileManager* manager, const DeviceBlock& block, u64 j, u64 noParentIndex) {
        const u64 parentIndex = m_In.Number();
        BFileInfor* parent = nullptr;
        u64 depth = 0;
        if (j == 0) {
            Require(parentIndex == kNoIndex);
        } else {
            Require(parentIndex < j);
            parent = m_Records[parentIndex].m_Record;
            Require(BFileInfor::IsDirectory(parent));
            depth = m_Records[parentIndex].m_Depth + 1;
            Require(depth <= kMaxRecordDepth);
        }
        // The record is linked only once its id is known (linking enters the id index); until then a
        // failed read frees it here.
        BFileInfor* record = BFileInfor::MakeFileInfor();
        Require(record != nullptr);
        try {
            record->m_Name = m_In.String();
            record->m_Size = m_In.Number();
            record->m_ID = m_In.Number();
            record->m_ParentID = m_In.Number();
            const u64 attributes = m_In.Number();
            Require(attributes <= 0xFFFFFFFFull);
            record->m_Attributes = static_cast<u32>(attributes);
            record->m_CreateTime = m_In.Number();
            record->m_ModifyTime = m_In.Number();
            // Later scans attach parked records below "NoParentFolder": it must be a folder.
            if (j == noParentIndex) Require(BFileInfor::IsDirectory(record));
        } catch (...) {
            BFileInfor::FreeFileInfor(record);
            throw;
        }
        if (parent) {
            manager->AppendLoadedChild(record, parent);
        } else {
            record->m_Manager = manager;
            manager->m_Root = record;
            manager->m_IDIndex.Insert(record->m_ID, record);
        }
        m_Records.push_back({record, depth});
        if (j == noParentIndex) manager->m_NoParentFolder = record;

        // Runs are read after linking, so a failure inside them frees the record along with the
        // tree.
        ReadRuns(record, block);
    }

    // Reads the record's runs up to the end marker. The result is either one resident run on its
    // own or a chain of normal runs. A resident run after any run fails, and so does any run after
    // a resident one.
    void ReadRuns(BFileInfor* record, const DeviceBlock& block) {
        const bool compressed = (record->m_Attributes & BFA_COMPRESSED) != 0;
        KXRunList* tail = nullptr;
        u64 runs = 0;
        u64 total = 0;
        bool lastNormal = false;
        for (;;) {
            const u64 type = m_In.Number();
            if (type == kRunEnd) break;
            Require(++runs <= kMaxRuns);
            Require(type == RUN_NORMAL || type == RUN_RESIDENT);
            if (runs > 1) Require(type == RUN_NORMAL && lastNormal);
            KXRunList* node = nullptr;
            if (type == RUN_RESIDENT) {
                const u64 length = m_In.Number();
                Require(length <= kMaxResident);
                // Need comes before the vector, so a length the stream cannot back allocates
                // nothing.
                m_In.Need(length);
                std::vector<u8> bytes(static_cast<size_t>(length));
                m_In.Bytes(bytes.data(), length);
                node = KXRunList::MakeResidentRun(bytes.data(), static_cast<u16>(length));
                lastNormal = false;
            } else {
                const u64 first = m_In.Number();
                const u64 count = m_In.Number();
                // Checks that the run's byte range can be computed without overflow, and adds its
                // bytes to this record's total.
                CheckNormalRun(first, count, block.m_ClusterSize, block.m_Start, block.m_FirstClusterOffset, compressed,
                               total);
                node = KXRunList::MakeNormalRun(first, count);
                lastNormal = true;
            }
            Require(node != nullptr);
            // Each node is linked as soon as it exists, so a failure later in the chain frees it
            // with the record.
            if (tail)
                tail->m_Next = node;
            else
                record->m_RunList = node;
            tail = node;
        }
    }

    WireReader& m_In;
    KXDevice* m_Source;
    KXDevice* m_Root = nullptr;
    std::vector<KXDevice*> m_Devices;
    std::vector<u64> m_Depths;
    std::vector<LoadedRecord> m_Records;
    u64 m_RecordTotal = 0;
};

}  // namespace

}  // namespace kx_scan_state

// Returns a new tree owned by the caller, or null with the last error set. An exception's message
// becomes the reason; any other exception gives a fixed text.
KXDevice* KXScanState::Load(IBFile* stream, KXDevice* source) {
    using namespace kx_scan_state;
    ClearLastError();
    KXDevice* root = nullptr;
    try {
        Require(stream != nullptr && source != nullptr);
        // A closed stream is opened for reading; an open one is read from its current position.
        if (!stream->IsOpen()) stream->Open(ACCESS_READ, BDT_DISK_IMAGE);
        Require(stream->IsOpen());
        WireReader in(stream, true);
        ReadHeader(in, source, true);
        Reader reader(in, source);
        try {
            reader.Run();
        } catch (...) {
            // The partly built tree is taken before rethrowing, so it can be released below.
            root = reader.Root();
            throw;
        }
        return reader.Root();
    } catch (const KXStateInvalid& e) {
        SetLastError(e.m_Message);
    } catch (const std::exception& e) {
        SetLastError(e.what());
    } catch (...) {
        SetLastError("未知状态读取异常");
    }
    if (root) root->Release();
    return nullptr;
}
