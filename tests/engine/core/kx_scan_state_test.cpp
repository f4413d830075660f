/*
 * Checks that a scanned device tree survives being saved to a byte stream and loaded back onto a
 * source device. Catalogues are built by hand on in-memory or image sources; SaveBytes writes
 * them, LoadBytes rebuilds them on a source, and Describe and re-saved bytes are compared to prove
 * nothing changed. Enc and Build write streams field by field, so legacy, truncated and malformed
 * forms can be produced, and each refusal is checked against the exact text LastError gives on the
 * calling thread. MatchesSource is checked against sources whose sampled bytes, size or
 * readability differ from those the stream was saved from.
 */
#include "kx_scan_state.h"

#include "code_page.h"
#include "fixtures.h"
#include "kx_device.h"
#include "kx_file.h"
#include "kx_file_manager.h"
#include "kx_scan_state_test_support.h"
#include "loop_device.h"
#include "memory_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvel::test::MemoryFile;
using korvel::test::TempDir;
using namespace scan_state_test;

// The shared refusal text for structure and range checks; tests compare it as an exact string, so
// it must match the engine's text byte for byte.
constexpr const char* kStructure = "结构或范围校验失败";
// All bits set: used as the "no parent" index, the root record's id and the root id of a Deep
// catalogue.
constexpr u64 kNone = ~u64(0);
// The id BaseSpec gives its NoParentFolder record, one below kNone so it is distinct from the
// root's id.
constexpr u64 kNpfID = ~u64(0) - 1;

// ---------------------------------------------------------------------------------------------------
// Sources and catalogues

class Host final : public BICallback {
public:
    // The callback that Catalogue installs on every file manager: it never stops, pauses or
    // filters, so adding records is never interrupted.
    void Callback(IBDevice*, BCallbackType, void*) override {}
    bool IsStop() override { return false; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
};
Host g_Host;

// Each byte mixes its index, its 4 KiB block number and the salt, so a byte read from the wrong
// block or the wrong image differs from the expected one.
std::vector<u8> Pattern(size_t n, u8 salt = 0) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>((i * 131 + i / 4096 * 7 + salt) & 0xFF);
    return v;
}

// An image device over bytes (no file system: it opens as a 512-byte-cluster disk image).
DevicePtr MemorySource(std::vector<u8> bytes) {
    // The device is opened on this local file; on failure it is released and null returned, so
    // callers can simply assert on the pointer.
    MemoryFile file(std::move(bytes), false, u"source.img");
    KXDevice* d = KXDevice::GetInstance(BDT_IMAGE);
    if (!d->Open(&file)) {
        d->Release();
        return nullptr;
    }
    return DevicePtr(d);
}

DevicePtr OpenImage(const std::string& path) {
    BFile file(BString(path.c_str()));
    KXDevice* d = KXDevice::GetInstance(BDT_IMAGE);
    if (!d->Open(&file)) {
        d->Release();
        return nullptr;
    }
    return DevicePtr(d);
}

// Creation and modify times are derived from the id, so any record swapped during a round trip
// shows up in Describe's comparison.
BFileInfor* Record(u64 id, u64 parent, const std::u16string& name, u32 attributes, u64 size = 0) {
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->m_ID = id;
    r->m_ParentID = parent;
    r->m_Name = BString(name.c_str());
    r->m_Attributes = attributes;
    r->m_Size = size;
    r->m_CreateTime = 1600000000 + id;
    r->m_ModifyTime = 1700000000 + id;
    return r;
}

void AddFolder(BFileManager* m, u64 id, u64 parent, const std::u16string& name) {
    m->AddFile(Record(id, parent, name, BFA_DIRECTORY), ADD_NO_SAME_CHECK);
}

// Runs are linked through a tail pointer so the list keeps the given order; extra adds flags such
// as BFA_DELETED or BFA_COMPRESSED to the live-file attributes.
BFileInfor* AddRunFile(BFileManager* m, u64 id, u64 parent, const std::u16string& name, u64 size,
                       std::vector<std::pair<u64, u64>> runs, u32 extra = 0) {
    BFileInfor* r = Record(id, parent, name, BFA_FILE | BFA_LIVE | extra, size);
    KXRunList** tail = &r->m_RunList;
    for (auto [first, count] : runs) {
        *tail = KXRunList::MakeNormalRun(first, count);
        tail = &(*tail)->m_Next;
    }
    m->AddFile(r, ADD_NO_SAME_CHECK);
    return r;
}

void AddResidentFile(BFileManager* m, u64 id, u64 parent, const std::u16string& name, const std::string& data,
                     u32 extra = 0) {
    BFileInfor* r = Record(id, parent, name, BFA_FILE | BFA_LIVE | extra, data.size());
    r->m_RunList = KXRunList::MakeResidentRun(reinterpret_cast<const u8*>(data.data()), u16(data.size()));
    m->AddFile(r, ADD_NO_SAME_CHECK);
}

// Returns the device's own file manager with g_Host installed and the given root id, ready for
// records whose parent is that id.
BFileManager* Catalogue(IBDevice* d, u64 rootId) {
    BFileManager* m = static_cast<KXDevice*>(d)->GetFileManager();
    m->SetCallback(&g_Host);
    m->SetRootID(rootId);
    return m;
}

// The "Deep" child as the signature sweep makes it: a clone addressed in sectors from its start.
KXDevice* AddDeepChild(KXDevice* parent) {
    // The clone becomes a child of parent with cluster offset 0 and cluster size equal to the
    // sector size, so a run's first cluster is a sector number counted from the device's start.
    auto* deep = static_cast<KXDevice*>(parent->Clone());
    parent->SetChild(deep);
    deep->SetShowName(BString("Deep"));
    BVolumeBrief brief;
    deep->GetVolumeBrief(brief);
    brief.m_FirstClusterOffset = 0;
    brief.m_ClusterSize = deep->GetSectorSize();
    deep->SetVolumeBrief(brief);
    return deep;
}

// A small tree over a memory source: root catalogue with folders, run and resident files, a
// compressed file with holes, a rebuild child and a "Deep" child.
void Populate(KXDevice* root) {
    // Root id 5 and the parent ids below build the tree: 10 under the root, 11 under 10, files
    // under 10, 11 and 5; the deleted file has a non-ASCII name to exercise UTF-16 names.
    BFileManager* m = Catalogue(root, 5);
    AddFolder(m, 10, 5, u"Documents");
    AddFolder(m, 11, 10, u"Reports 2024");
    AddRunFile(m, 20, 10, u"plan.txt", 3000, {{8, 6}});
    AddRunFile(m, 21, 11, u"q1 summary.csv", 5000, {{30, 4}, {100, 6}});
    AddResidentFile(m, 22, 5, u"tiny.txt", "resident bytes");
    // 16384 bytes: 6 clusters of data, a 10-cluster hole (first cluster 0), then 16 more clusters
    // of data.
    AddRunFile(m, 23, 5, u"packed.bin", 16 * 512 * 2, {{200, 6}, {0, 10}, {220, 16}}, BFA_COMPRESSED);
    AddRunFile(m, 24, 11, u"删除的文件.txt", 1500, {{40, 3}}, BFA_DELETED);

    // The child catalogue has root id 2 and holds one folder with one file; in the loaded tree it
    // shows as "Partition1(FAT32)".
    IBDevice* child = root->CreateChild(64 * 512, root->GetSize(), 1024, 2048, BFS_FAT32);
    BFileManager* cm = Catalogue(child, 2);
    AddFolder(cm, 3, 2, u"DCIM");
    AddRunFile(cm, 7, 3, u"IMG_0001.JPG", 4000, {{5, 4}});

    KXDevice* deep = AddDeepChild(root);
    // Deep results have no folders: the catalogue's root id is kNone and every record is parented
    // there.
    BFileManager* dm = Catalogue(deep, kNone);
    AddRunFile(dm, 1, kNone, u"00000001.jpg", 2048, {{300, 4}});
    AddRunFile(dm, 2, kNone, u"00000002.doc", 9000, {{400, 18}});
}

// ---------------------------------------------------------------------------------------------------
// A hand-written stream, for malformed and legacy forms.

struct Enc {
    // In the legacy form every number takes 8 little-endian bytes and each UTF-16 unit is written
    // as a number; otherwise numbers are varints and units are two little-endian bytes.
    bool v1 = false;
    std::vector<u8> out;
    void Num(u64 v) {
        if (v1) {
            for (int i = 0; i < 8; ++i) out.push_back(u8(v >> (8 * i)));
            return;
        }
        // Varint of 7 bits per byte, lowest first, with the high bit marking that more follows:
        // 300 becomes 0xAC 0x02, and 0 still writes one byte because of the do-while.
        do {
            u8 b = v & 0x7F;
            v >>= 7;
            if (v) b |= 0x80;
            out.push_back(b);
        } while (v);
    }
    // A name is its length in UTF-16 units followed by the units themselves.
    void Str(const std::u16string& s) {
        Num(s.size());
        for (char16_t c : s) {
            if (v1) {
                Num(c);
            } else {
                out.push_back(u8(c & 0xFF));
                out.push_back(u8(c >> 8));
            }
        }
    }
    void Raw(const void* p, size_t n) { out.insert(out.end(), (const u8*)p, (const u8*)p + n); }
};

// Type 1 writes a and b; type 2 writes a as the declared length and then data as it is, so a
// declared length can differ from the bytes present; any other type writes only the type number.
struct RunSpec {
    RunSpec(u64 t, u64 first = 0, u64 count = 0, std::string bytes = {}) : type(t), a(first), b(count), data(bytes) {}
    u64 type;
    u64 a;  // first cluster, or resident length
    u64 b;  // cluster count
    std::string data;
};

// parent is the index of an earlier record in the same device block, not an id.
struct RecordSpec {
    RecordSpec(u64 p, std::u16string n, u64 attr, u64 i = 0, u64 sz = 0, std::vector<RunSpec> r = {})
        : parent(p), name(std::move(n)), attributes(attr), id(i), size(sz), runs(std::move(r)) {}
    u64 parent;
    std::u16string name;
    u64 attributes;
    u64 id;
    u64 size;
    std::vector<RunSpec> runs;
};

// Fields are listed in the order Build writes them; count overrides the number of records written,
// and npf is the index of the NoParentFolder record, or kNone for none.
struct DeviceSpec {
    u64 parent = kNone;
    u64 size = 0, start = 0, end = 0, fco = 0, cluster = 512, sector = 512, rootCluster = 0, node = 0, fs = 0;
    std::u16string show = u"DiskImg", label = u"Disk";
    std::optional<u64> count;
    u64 npf = 1;
    std::vector<RecordSpec> records;
};

// countRaw replaces the encoded device count with raw bytes, count overrides it; endTag and
// trailing come after every device block.
struct StreamSpec {
    bool v1 = false;
    std::string magic = "KORSNAP2";
    u64 size = 0, mask = 7, fingerprint = 0;
    std::optional<std::vector<u8>> countRaw;
    std::optional<u64> count;
    std::vector<DeviceSpec> devices;
    u64 endTag = 0x31444E4550414E53ull;
    std::vector<u8> trailing;
};

// Layout: 8 magic bytes, size, mask (version 2 only), fingerprint, device count; then per device
// its parent index, nine geometry numbers, show name, label, record count and NoParentFolder
// index; then per record parent, name, size, id, kNone, attributes, two zeros, its runs and 239
// after them.
std::vector<u8> Build(const StreamSpec& s) {
    Enc e;
    e.v1 = s.v1;
    // Exactly 8 bytes are copied, so every magic given here is eight characters long.
    e.Raw(s.magic.data(), 8);
    e.Num(s.size);
    if (!s.v1) e.Num(s.mask);
    e.Num(s.fingerprint);
    if (s.countRaw)
        e.Raw(s.countRaw->data(), s.countRaw->size());
    else
        e.Num(s.count.value_or(s.devices.size()));
    for (const DeviceSpec& d : s.devices) {
        e.Num(d.parent);
        for (u64 v : {d.size, d.start, d.end, d.fco, d.cluster, d.sector, d.rootCluster, d.node, d.fs}) e.Num(v);
        e.Str(d.show);
        e.Str(d.label);
        e.Num(d.count.value_or(d.records.size()));
        e.Num(d.npf);
        for (const RecordSpec& r : d.records) {
            e.Num(r.parent);
            e.Str(r.name);
            e.Num(r.size);
            e.Num(r.id);
            e.Num(kNone);
            e.Num(r.attributes);
            e.Num(0);
            e.Num(0);
            for (const RunSpec& run : r.runs) {
                e.Num(run.type);
                if (run.type == 1) {
                    e.Num(run.a);
                    e.Num(run.b);
                } else if (run.type == 2) {
                    e.Num(run.a);
                    e.Raw(run.data.data(), run.data.size());
                }
            }
            e.Num(239);
        }
    }
    e.Num(s.endTag);
    e.Raw(s.trailing.data(), s.trailing.size());
    return e.out;
}

// Reads at most 10 bytes and advances at; vector::at throws std::out_of_range if the stream ends
// inside the number.
u64 ReadVarint(const std::vector<u8>& b, size_t& at) {
    u64 v = 0;
    for (int i = 0; i < 10; ++i) {
        const u8 x = b.at(at++);
        v |= u64(x & 0x7F) << (7 * i);
        if (!(x & 0x80)) break;
    }
    return v;
}

// The header fields of a saved stream, and the byte offset just after them.
struct Header {
    u64 size, mask, fingerprint;
    size_t end;
    // Offset of the mask's first byte, for tests that change it in place.
    size_t maskAt;
};
// Reads the version 2 header that follows the 8-byte magic; a version 1 stream has no mask and
// would be misread.
Header ParseHeader(const std::vector<u8>& b) {
    size_t at = 8;
    Header h{};
    h.size = ReadVarint(b, at);
    h.maskAt = at;
    h.mask = ReadVarint(b, at);
    h.fingerprint = ReadVarint(b, at);
    h.end = at;
    return h;
}

// A valid one-device stream over source: root, "NoParentFolder", a folder with a run file and a
// resident file.
StreamSpec BaseSpec(KXDevice* source) {
    // Size, mask and fingerprint come from a real save of the source, so the hand-written stream
    // passes the source check and any refusal comes from the part a case changed.
    const std::vector<u8> saved = SaveBytes(source);
    const Header h = ParseHeader(saved);
    StreamSpec s;
    s.size = h.size;
    s.mask = h.mask;
    s.fingerprint = h.fingerprint;
    DeviceSpec d;
    d.size = source->GetSize();
    d.end = source->GetEnd();
    // Parent values are record indices: 0 is the root and 2 is Folder; data.bin has one normal run
    // of 2 clusters from cluster 4, note.txt a resident run of 5 bytes.
    d.records = {
        {kNone, u"DiskImg", BFA_DIRECTORY, kNone},
        {0, u"NoParentFolder", BFA_DIRECTORY, kNpfID},
        {0, u"Folder", BFA_DIRECTORY, 10},
        {2, u"data.bin", BFA_FILE, 11, 1024, {{1, 4, 2}}},
        {2, u"note.txt", BFA_FILE, 12, 5, {{2, 5, 0, "hello"}}},
    };
    s.devices = {d};
    return s;
}

// A device block holding only its root folder.
DeviceSpec BareDevice(const StreamSpec& s, u64 parent) {
    // Copies the first device's geometry, so its size and end stay valid against the source.
    DeviceSpec d = s.devices[0];
    d.parent = parent;
    d.npf = kNone;
    d.records = {{kNone, u"Partition", BFA_DIRECTORY, 2}};
    return d;
}

// A successful load maps to the string "<loaded>", so expected errors and expected successes
// compare as one string.
std::string LoadError(const std::vector<u8>& bytes, KXDevice* source) {
    DevicePtr loaded = LoadBytes(bytes, source);
    return loaded ? std::string("<loaded>") : Err();
}

class ScanStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test gets a fresh 1 MiB pattern source, so catalogues added in one test do not
        // reach the next.
        m_Source = MemorySource(Pattern(1 << 20));
        ASSERT_TRUE(m_Source);
    }
    DevicePtr m_Source;
};

// ---------------------------------------------------------------------------------------------------
// Round trips

TEST_F(ScanStateTest, RoundTripKeepsTreeCataloguesAndContentAndSavesIdentically) {
    Populate(m_Source.get());
    const std::vector<u8> first = SaveBytes(m_Source.get());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(0, std::memcmp(first.data(), "KORSNAP2", 8));
    EXPECT_EQ(std::string(KXScanState::LastError()), "");

    DevicePtr fresh = MemorySource(Pattern(1 << 20));
    // Loading onto a new source of the same bytes, not the saved one, shows that the stream alone
    // carries the tree.
    DevicePtr loaded = LoadBytes(first, fresh.get());
    ASSERT_TRUE(loaded) << Err();
    EXPECT_EQ(Describe(m_Source.get()), Describe(loaded.get()));
    // Byte equality of a second save shows the load rebuilt everything the save writes, in the
    // same order.
    EXPECT_EQ(SaveBytes(loaded.get()), first);

    // The loaded tree is a tree of clones of the fresh source, children linked as the original's.
    ASSERT_NE(loaded->GetChild(), nullptr);
    EXPECT_EQ(Utf8(loaded->GetChild()->GetShowName()), "Partition1(FAT32)");
    EXPECT_EQ(Utf8(loaded->GetChild()->GetBrother()->GetShowName()), "Deep");
    EXPECT_EQ(static_cast<KXDevice*>(loaded.get())->GetChildCount(), 2u);
    EXPECT_EQ(loaded->GetChild()->GetParent(), loaded.get());
    // Every file reads back the bytes it read before, through the same runs.
    BFileManager* m = loaded->GetFileManager();
    // Seven records added by Populate, plus the root and NoParentFolder.
    EXPECT_EQ(m->GetRecordCount(), 9u);  // the records read
    EXPECT_EQ(Utf8(m->GetShortFileName(m->Find(m->m_Root, 22))), "tiny.txt");
    EXPECT_EQ(m->Find(m->m_Root, 21)->m_Parent, m->Find(m->m_Root, 11));
}

TEST_F(ScanStateTest, EmptyCatalogueSavesRootAndNoParentFolder) {
    const std::vector<u8> bytes = SaveBytes(m_Source.get());
    DevicePtr loaded = LoadBytes(bytes, m_Source.get());
    ASSERT_TRUE(loaded) << Err();
    BFileManager* m = loaded->GetFileManager();
    ASSERT_NE(m->m_Root, nullptr);
    EXPECT_EQ(m->GetRecordCount(), 2u);
    ASSERT_NE(m->GetNoParentFolder(), nullptr);
    EXPECT_EQ(m->m_Root->m_Child, m->GetNoParentFolder());
    EXPECT_EQ(Utf8(m->GetNoParentFolder()->m_Name), "NoParentFolder");
    // In the stream: record count 2, then the NoParentFolder index 1.
    size_t at = ParseHeader(bytes).end;
    EXPECT_EQ(ReadVarint(bytes, at), 1u);      // devices
    EXPECT_EQ(ReadVarint(bytes, at), kNone);   // parent index
    for (int i = 0; i < 9; ++i) ReadVarint(bytes, at);
    for (int i = 0; i < 2; ++i) at += 2 * ReadVarint(bytes, at);  // show name, volume label
    EXPECT_EQ(ReadVarint(bytes, at), 2u);
    EXPECT_EQ(ReadVarint(bytes, at), 1u);
}

TEST_F(ScanStateTest, ParkedRecordsAreStoredUnderNoParentFolder) {
    BFileManager* m = Catalogue(m_Source.get(), 5);
    AddFolder(m, 10, 5, u"Known");
    // Parent 99 and folder parent 98 are never added, so both records are parked instead of
    // joining the tree.
    AddRunFile(m, 30, 99, u"orphan.bin", 512, {{60, 1}});  // parent 99 never seen: parked
    AddFolder(m, 40, 98, u"lost folder");                     // parked folder
    ASSERT_EQ(m->m_ParkedFiles.Count(), 1u);
    ASSERT_EQ(m->m_ParkedFolders.Count(), 1u);

    const std::vector<u8> first = SaveBytes(m_Source.get());
    DevicePtr loaded = LoadBytes(first, m_Source.get());
    ASSERT_TRUE(loaded) << Err();
    BFileManager* lm = loaded->GetFileManager();
    std::set<std::string> underNpf;
    // Collects the names of NoParentFolder's direct children through the brother links.
    for (BFileInfor* c = lm->GetNoParentFolder()->m_Child; c; c = c->m_Brother) underNpf.insert(Utf8(c->m_Name));
    EXPECT_EQ(underNpf, (std::set<std::string>{"orphan.bin", "lost folder"}));
    EXPECT_EQ(lm->m_ParkedFiles.Count(), 0u);

    // Once in the tree they stay where they are: the next round trip is stable.
    const std::vector<u8> second = SaveBytes(loaded.get());
    DevicePtr again = LoadBytes(second, m_Source.get());
    ASSERT_TRUE(again) << Err();
    EXPECT_EQ(SaveBytes(again.get()), second);
    EXPECT_EQ(Describe(again.get()), Describe(loaded.get()));
}

TEST_F(ScanStateTest, ResidentDataOfACompressedRecordRoundTrips) {
    // A small file in a compressed folder: compressed flag, data resident in the record.
    BFileManager* m = Catalogue(m_Source.get(), 5);
    // A compressed attribute on a resident run, a combination that must not be stored as a normal
    // run.
    AddResidentFile(m, 50, 5, u"small.txt", "kept in the record", BFA_COMPRESSED);
    const std::vector<u8> bytes = SaveBytes(m_Source.get());
    DevicePtr loaded = LoadBytes(bytes, m_Source.get());
    ASSERT_TRUE(loaded) << Err();
    EXPECT_EQ(Describe(loaded.get(), false), Describe(m_Source.get(), false));
}

TEST(ScanStateLongRuns, LongRunOfACompressedRecordIsWrittenInLoadablePieces) {
    TempDir dir;
    const std::string path = dir.file("big.img");
    {
        // A sparse 48 MiB image: the first MiB is a pattern, and writing the last byte sets the
        // length without writing what lies between.
        std::ofstream out(path, std::ios::binary);
        const std::vector<u8> head = Pattern(1 << 20, 3);
        out.write(reinterpret_cast<const char*>(head.data()), head.size());
        out.seekp((48 << 20) - 1);
        out.put('\x5A');
    }
    DevicePtr source = OpenImage(path);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->GetClusterSize(), 512u);
    BFileManager* m = Catalogue(source.get(), 5);
    // 40 MiB stored contiguously (incompressible data in a compressed file), then a hole.
    const u64 clusters = (40u << 20) / 512;
    AddRunFile(m, 60, 5, u"movie.mkv", (40u << 20) + 8192, {{16, clusters}, {0, 16}}, BFA_COMPRESSED);

    const std::vector<u8> bytes = SaveBytes(source.get());
    DevicePtr loaded = LoadBytes(bytes, source.get());
    ASSERT_TRUE(loaded) << Err();
    BFileInfor* r = loaded->GetFileManager()->Find(loaded->GetFileManager()->m_Root, 60);
    ASSERT_NE(r, nullptr);
    // The 81920 clusters are split into pieces of at most 32768 clusters (16 MiB at 512 bytes),
    // each starting where the last ended: 16 + 32768 = 32784, + 32768 = 65552, with 16384 left;
    // the hole stays as 0:16.
    EXPECT_EQ(Runs(r->m_RunList), "16:32768;32784:32768;65552:16384;0:16;");
    EXPECT_EQ(KXRunList::GetNormalRunListClusterCount(r->m_RunList), clusters + 16);
    // The same clusters in the same order: every byte reads as before.
    BFileInfor* original = m->Find(m->m_Root, 60);
    EXPECT_EQ(ContentHash(loaded->GetFileManager(), r), ContentHash(m, original));
    EXPECT_NE(ContentHash(m, original), "!");
    // Loading and saving again gives the same stream.
    EXPECT_EQ(SaveBytes(loaded.get()), bytes);
}

TEST_F(ScanStateTest, SourceOfLessThanOneSampleIsHashedWhole) {
    // 3000 bytes is smaller than one sample, so the fingerprint covers the whole source and a
    // flipped byte at the start, middle or end is refused.
    DevicePtr small = MemorySource(Pattern(3000));
    ASSERT_TRUE(small);
    const std::vector<u8> bytes = SaveBytes(small.get());
    // 7 is the mask a fully readable source gets.
    EXPECT_EQ(ParseHeader(bytes).mask, 7u);
    for (size_t at : {size_t(0), size_t(1500), size_t(2999)}) {
        std::vector<u8> altered = Pattern(3000);
        altered[at] ^= 1;
        DevicePtr other = MemorySource(altered);
        MemoryFile stream(bytes, false);
        stream.Open(ACCESS_READ, BDT_UNKNOWN);
        EXPECT_FALSE(KXScanState::MatchesSource(&stream, other.get())) << at;
        EXPECT_EQ(Err(), "原始源校验不匹配");
    }
    DevicePtr loaded = LoadBytes(bytes, small.get());
    EXPECT_TRUE(loaded) << Err();
}

// ---------------------------------------------------------------------------------------------------
// Source check

class SourceMatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is taken before the fixture check so it can be stored once the check passes.
        const std::string image = korvel::test::fixturePath("fat16.img");
        KORVEL_REQUIRE_FIXTURE("fat16.img");
        m_Image = image;
        DevicePtr source = OpenImage(image);
        ASSERT_TRUE(source);
        m_Size = source->GetSize();
        m_Stream = SaveBytes(source.get());
        ASSERT_FALSE(m_Stream.empty());
    }
    // A copy of the image with one byte changed (or cut short), opened as a device.
    DevicePtr AlteredCopy(std::optional<u64> flipAt, u64 cut = 0) {
        // Each call overwrites the same copy, so only one alteration is present at a time.
        const std::string copy = m_Dir.file("copy.img");
        std::filesystem::copy_file(m_Image, copy, std::filesystem::copy_options::overwrite_existing);
        if (flipAt) {
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(*flipAt);
            // XOR 0x40 changes exactly one bit of the chosen byte.
            const char c = static_cast<char>(f.get() ^ 0x40);
            f.seekp(*flipAt);
            f.put(c);
        }
        // Shortens the copy by cut bytes, giving a device 512 bytes smaller than the saved size.
        if (cut) std::filesystem::resize_file(copy, m_Size - cut);
        return OpenImage(copy);
    }
    bool Matches(KXDevice* source) {
        MemoryFile stream(m_Stream, false);
        stream.Open(ACCESS_READ, BDT_UNKNOWN);
        // MatchesSource reads from the stream's current position, so the stream is opened fresh
        // for each call.
        const bool ok = KXScanState::MatchesSource(&stream, source);
        if (ok) {
            EXPECT_EQ(stream.Tell(), ParseHeader(m_Stream).end);  // left after the fingerprint
        }
        return ok;
    }
    TempDir m_Dir;
    std::string m_Image;
    u64 m_Size = 0;
    std::vector<u8> m_Stream;
};

TEST_F(SourceMatchTest, AcceptsTheSourceAndRefusesAChangedSampleOrSize) {
    DevicePtr same = AlteredCopy(std::nullopt);
    EXPECT_TRUE(Matches(same.get())) << Err();
    EXPECT_EQ(Err(), "");

    // The cases place changes inside 4096-byte windows at the start, the middle (rounded down to a
    // 512-byte multiple) and the end, and one at a quarter of the size, outside all three.
    const u64 n = 4096;
    struct Case {
        const char* region;
        u64 offset;
        bool refused;
    } cases[] = {
        {"start sample", 100, true},
        {"middle sample", (m_Size - n) / 2 / 512 * 512 + 4000, true},
        {"end sample", m_Size - n + 17, true},
        {"between samples", m_Size / 4, false},  // the fingerprint only samples the source
    };
    for (const Case& c : cases) {
        DevicePtr altered = AlteredCopy(c.offset);
        EXPECT_EQ(Matches(altered.get()), !c.refused) << c.region;
        if (c.refused) {
            EXPECT_EQ(Err(), "原始源校验不匹配") << c.region;
            // Load reports the same mismatch with its own, different text.
            EXPECT_EQ(LoadError(m_Stream, altered.get()), "所选原始源校验不匹配") << c.region;
        }
    }
    // A copy cut short still claims the volume's size in its boot sector, but its device ends where
    // the file ends: a source of another size.
    DevicePtr shorter = AlteredCopy(std::nullopt, 512);
    EXPECT_FALSE(Matches(shorter.get()));
    EXPECT_EQ(Err(), "原始源大小不匹配");
}

TEST_F(ScanStateTest, SourceOfAnotherSizeIsRefused) {
    const std::vector<u8> bytes = SaveBytes(m_Source.get());
    // One size 512 bytes smaller and one 512 bytes larger than the saved 1 MiB.
    for (size_t size : {size_t(1 << 20) - 512, size_t(1 << 20) + 512}) {
        std::vector<u8> other = Pattern(size);
        DevicePtr resized = MemorySource(other);
        MemoryFile stream(bytes, false);
        stream.Open(ACCESS_READ, BDT_UNKNOWN);
        EXPECT_FALSE(KXScanState::MatchesSource(&stream, resized.get()));
        EXPECT_EQ(Err(), "原始源大小不匹配");
        EXPECT_EQ(LoadError(bytes, resized.get()), "所选原始源大小不匹配");
    }
}

TEST_F(ScanStateTest, MatchesSourceNeverOpensTheStream) {
    const std::vector<u8> bytes = SaveBytes(m_Source.get());
    MemoryFile closed(bytes, false);
    // Given a stream that is not open, MatchesSource refuses with the structure text and leaves it
    // closed.
    EXPECT_FALSE(KXScanState::MatchesSource(&closed, m_Source.get()));
    EXPECT_EQ(Err(), kStructure);
    EXPECT_FALSE(closed.IsOpen());
}

// A source whose bytes from `from` on cannot be read (a dying disk, a device gone offline).
class FailingTail : public MemoryFile {
public:
    // The bytes are shared, so every clone made through CreateObj reads the same buffer with the
    // same cut-off.
    FailingTail(std::shared_ptr<std::vector<u8>> bytes, u64 from)
        : MemoryFile(bytes, false, BString("tail.img")), m_Shared(bytes), m_From(from) {}
    using MemoryFile::Read;
    u32 Read(char* buffer, u32 length, u64 offset) override {
        // A read fails when any byte of it lies past m_From: with m_From 524288, 4096 bytes at
        // 522240 end at 526336 and return 0.
        if (offset + length > m_From) return 0;
        return MemoryFile::Read(buffer, length, offset);
    }
    // Clones keep the cut-off, so a device that reopens its file still fails at the same place.
    IBFile* CreateObj() override { return new FailingTail(m_Shared, m_From); }

private:
    std::shared_ptr<std::vector<u8>> m_Shared;
    u64 m_From;
};

// Same shape as MemorySource, with reads failing from the given offset on.
DevicePtr FailingSource(std::vector<u8> bytes, u64 from) {
    FailingTail file(std::make_shared<std::vector<u8>>(std::move(bytes)), from);
    KXDevice* d = KXDevice::GetInstance(BDT_IMAGE);
    if (!d->Open(&file)) {
        d->Release();
        return nullptr;
    }
    return DevicePtr(d);
}

TEST_F(ScanStateTest, UnreadableSamplesAreLeftOutAndNotVerified) {
    const u64 size = 1 << 20;
    struct Case {
        u64 failFrom;
        u64 mask;
    } cases[] = {{size / 2, 1}, {size - 100, 3}};
    for (const Case& c : cases) {
        DevicePtr dying = FailingSource(Pattern(size), c.failFrom);
        ASSERT_TRUE(dying);
        const std::vector<u8> bytes = SaveBytes(dying.get());
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(ParseHeader(bytes).mask, c.mask);
        MemoryFile stream(bytes, false);
        stream.Open(ACCESS_READ, BDT_UNKNOWN);
        EXPECT_TRUE(KXScanState::MatchesSource(&stream, dying.get())) << Err();
        // A healthy copy whose unsampled end differs still matches: only the stored samples count.
        std::vector<u8> other = Pattern(size);
        // Byte size - 10 lies in the end sample, which these streams left out, so the changed copy
        // still loads.
        other[size - 10] ^= 0xFF;
        DevicePtr healthy = MemorySource(other);
        EXPECT_TRUE(LoadBytes(bytes, healthy.get())) << Err();
    }
    // Without its first sample a source cannot be fingerprinted at all.
    DevicePtr dead = FailingSource(Pattern(size), 0);
    ASSERT_TRUE(dead);
    // An empty, already open writable stream, as Save expects.
    MemoryFile stream(std::vector<u8>{}, true);
    EXPECT_FALSE(KXScanState::Save(dead.get(), &stream));
    EXPECT_EQ(Err(), "原始源校验：无法读取原始源的校验样本（设备离线、访问限制或读取失败）");
    // And a stream that names a sample the source can no longer give cannot be verified.
    const std::vector<u8> full = SaveBytes(m_Source.get());
    DevicePtr failing = FailingSource(Pattern(size), size / 2);
    EXPECT_EQ(LoadError(full, failing.get()), "无法读取原始源的校验样本（设备离线、访问限制或读取失败）");
}

// ---------------------------------------------------------------------------------------------------
// Refused streams

TEST_F(ScanStateTest, HandWrittenStreamLoads) {
    const StreamSpec s = BaseSpec(m_Source.get());
    // The root record's id is kNone, so the loaded catalogue's root id is kNone too.
    DevicePtr loaded = LoadBytes(Build(s), m_Source.get());
    ASSERT_TRUE(loaded) << Err();
    BFileManager* m = loaded->GetFileManager();
    BFileInfor* note = m->Find(m->m_Root, 12);
    ASSERT_NE(note, nullptr);
    u8 buffer[512] = {};
    ASSERT_TRUE(m->ReadFile(note, 0, buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "hello");
    EXPECT_EQ(m->GetRootID(), kNone);
    EXPECT_EQ(m->GetRecordCount(), 5u);
}

TEST_F(ScanStateTest, LegacyVersionOneStreamLoadsAndVerifies) {
    StreamSpec s = BaseSpec(m_Source.get());
    s.v1 = true;
    s.magic = "KORSNAP1";
    const std::vector<u8> bytes = Build(s);
    MemoryFile stream(bytes, false);
    stream.Open(ACCESS_READ, BDT_UNKNOWN);
    EXPECT_TRUE(KXScanState::MatchesSource(&stream, m_Source.get())) << Err();
    // Version 1 has no mask: magic, size and fingerprint are 8 bytes each, 24 in all.
    EXPECT_EQ(stream.Tell(), 8u + 8 + 8);
    DevicePtr fromV1 = LoadBytes(bytes, m_Source.get());
    ASSERT_TRUE(fromV1) << Err();
    s.v1 = false;
    s.magic = "KORSNAP2";
    DevicePtr fromV2 = LoadBytes(Build(s), m_Source.get());
    ASSERT_TRUE(fromV2) << Err();
    EXPECT_EQ(Describe(fromV1.get()), Describe(fromV2.get()));
    // A version 1 unit above 0xFFFF or a name above 32,768 units is a structure error.
    StreamSpec bad = BaseSpec(m_Source.get());
    bad.v1 = true;
    bad.magic = "KORSNAP1";
    // 32769 units, one above the version 1 limit on a name.
    bad.devices[0].records[2].name = std::u16string(32769, u'a');
    EXPECT_EQ(LoadError(Build(bad), m_Source.get()), kStructure);
    StreamSpec legacy = BaseSpec(m_Source.get());
    legacy.v1 = true;
    legacy.magic = "KORSNAP1";
    std::vector<u8> wide = Build(legacy);
    // The first unit of the show name (after magic, size, fingerprint, device count, parent index,
    // nine geometry numbers and the name's length, 8 bytes each) becomes 0x10000 + its old value.
    const size_t unitAt = 8 + 8 * (2 + 1 + 1 + 9 + 1);
    wide[unitAt + 2] = 1;
    EXPECT_EQ(LoadError(wide, m_Source.get()), kStructure);
}

struct Malformed {
    const char* name;
    std::function<void(StreamSpec&)> change;
    const char* error;
};

TEST_F(ScanStateTest, MalformedStreamsAreRefusedWithTheirText) {
    const StreamSpec base = BaseSpec(m_Source.get());
    const u64 size = m_Source->GetSize();
    // Appends devices each parented on the one before, so n devices form a chain n - 1 below the
    // source.
    auto chain = [&](StreamSpec& s, u64 devices) {
        for (u64 i = 1; i < devices; ++i) s.devices.push_back(BareDevice(s, i - 1));
    };
    // Keeps the root and NoParentFolder, then adds depth folders, each under the previous record;
    // the first is under the root at index 0.
    auto deepRecords = [](StreamSpec& s, u64 depth) {
        auto& r = s.devices[0].records;
        r.erase(r.begin() + 2, r.end());
        for (u64 i = 0; i < depth; ++i) r.push_back({i == 0 ? 0 : r.size() - 1, u"d", BFA_DIRECTORY, 100 + i});
    };
    // A null error means the case must load; the loading cases sit just inside each limit whose
    // next value is refused, such as 32 and 33 deep or 65520 and 65521 resident bytes.
    const std::vector<Malformed> cases = {
        {"magic of another version", [](StreamSpec& s) { s.magic = "KORSNAP3"; }, "不支持的核心状态版本"},
        {"size of another source", [](StreamSpec& s) { s.size += 512; }, "所选原始源大小不匹配"},
        {"mask 0", [](StreamSpec& s) { s.mask = 0; }, "无效校验样本标记"},
        {"mask 6", [](StreamSpec& s) { s.mask = 6; }, "无效校验样本标记"},
        {"mask 9", [](StreamSpec& s) { s.mask = 9; }, "无效校验样本标记"},
        {"fingerprint of another source", [](StreamSpec& s) { s.fingerprint ^= 1; }, "所选原始源校验不匹配"},
        {"no devices", [](StreamSpec& s) { s.count = 0; }, kStructure},
        {"257 devices", [](StreamSpec& s) { s.count = 257; }, kStructure},
        {"varint whose tenth byte is 2",
         [](StreamSpec& s) { s.countRaw = std::vector<u8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}; },
         "变长整数溢出"},
        {"first device with a parent", [](StreamSpec& s) { s.devices[0].parent = 0; }, kStructure},
        {"device parent pointing forward", [](StreamSpec& s) { s.devices.push_back(BareDevice(s, 1)); }, kStructure},
        {"devices 33 deep", [&](StreamSpec& s) { chain(s, 34); }, kStructure},
        {"devices 32 deep", [&](StreamSpec& s) { chain(s, 33); }, nullptr},
        {"device larger than the source", [&](StreamSpec& s) { s.devices[0].size = size + 1; }, kStructure},
        {"device end past the source", [&](StreamSpec& s) { s.devices[0].end = size + 1; }, kStructure},
        {"device end before its start", [](StreamSpec& s) { s.devices[0].start = 4096; s.devices[0].end = 1024; }, kStructure},
        {"device size past end minus start", [](StreamSpec& s) { s.devices[0].start = 512; }, kStructure},
        {"source block smaller than the source", [](StreamSpec& s) { s.devices[0].size -= 512; s.devices[0].end -= 512; }, kStructure},
        {"source block of another sector size", [](StreamSpec& s) { s.devices[0].sector = 4096; }, kStructure},
        {"child block inside the source", [&](StreamSpec& s) { DeviceSpec d = BareDevice(s, 0); d.start = 4096; d.size = size - 8192; d.end = size - 4096; d.sector = 4096; s.devices.push_back(d); }, nullptr},
        {"child block past the source end", [&](StreamSpec& s) { DeviceSpec d = BareDevice(s, 0); d.start = 4096; d.end = size + 1; s.devices.push_back(d); }, kStructure},
        {"first-cluster offset past the size", [&](StreamSpec& s) { s.devices[0].fco = size + 1; }, kStructure},
        {"cluster size 0", [](StreamSpec& s) { s.devices[0].cluster = 0; }, kStructure},
        {"cluster size above 16 MiB", [](StreamSpec& s) { s.devices[0].cluster = (16 << 20) + 1; }, kStructure},
        {"sector size 0", [](StreamSpec& s) { s.devices[0].sector = 0; }, kStructure},
        {"sector size above 64 KiB", [](StreamSpec& s) { s.devices[0].sector = 65537; }, kStructure},
        {"root cluster above 32 bits", [](StreamSpec& s) { s.devices[0].rootCluster = u64(1) << 32; }, kStructure},
        {"node size above 16 MiB", [](StreamSpec& s) { s.devices[0].node = (16 << 20) + 1; }, kStructure},
        {"file system 6", [](StreamSpec& s) { s.devices[0].fs = 6; }, kStructure},
        {"name of 65,537 units", [](StreamSpec& s) { s.devices[0].show = std::u16string(65537, u'x'); }, "名称过长"},
        {"name of 40,000 units", [](StreamSpec& s) { s.devices[0].records[3].name = std::u16string(40000, u'x'); }, nullptr},
        {"no records", [](StreamSpec& s) { s.devices[0].count = 0; }, kStructure},
        {"3,000,001 records", [](StreamSpec& s) { s.devices[0].count = 3000001; }, kStructure},
        {"3,000,000 records in a short stream", [](StreamSpec& s) { s.devices[0].count = 3000000; }, kStructure},
        {"NoParentFolder index past the records", [](StreamSpec& s) { s.devices[0].npf = 5; }, kStructure},
        {"NoParentFolder index naming a file", [](StreamSpec& s) { s.devices[0].npf = 3; }, kStructure},
        {"first record with a parent", [](StreamSpec& s) { s.devices[0].records[0].parent = 0; }, kStructure},
        {"record parent pointing forward", [](StreamSpec& s) { s.devices[0].records[3].parent = 3; }, kStructure},
        {"record under a file", [](StreamSpec& s) { s.devices[0].records[4].parent = 3; }, kStructure},
        {"root that is a file", [](StreamSpec& s) { s.devices[0].records.erase(s.devices[0].records.begin() + 1, s.devices[0].records.end()); s.devices[0].records[0].attributes = BFA_FILE; s.devices[0].npf = kNone; }, kStructure},
        {"records 257 deep", [&](StreamSpec& s) { deepRecords(s, 257); }, kStructure},
        {"records 256 deep", [&](StreamSpec& s) { deepRecords(s, 256); }, nullptr},
        {"attributes above 32 bits", [](StreamSpec& s) { s.devices[0].records[3].attributes = u64(1) << 32; }, kStructure},
        {"run type 3", [](StreamSpec& s) { s.devices[0].records[3].runs = {{3}}; }, kStructure},
        {"resident then normal", [](StreamSpec& s) { s.devices[0].records[4].runs.push_back({1, 1, 1}); }, kStructure},
        {"normal then resident", [](StreamSpec& s) { s.devices[0].records[3].runs.push_back({2, 2, 0, "ab"}); }, kStructure},
        {"resident data of 65,521 bytes", [](StreamSpec& s) { s.devices[0].records[4].runs = {{2, 65521, 0, std::string(65521, 'r')}}; }, kStructure},
        {"resident data of 65,520 bytes", [](StreamSpec& s) { s.devices[0].records[4].runs = {{2, 65520, 0, std::string(65520, 'r')}}; }, nullptr},
        {"resident data past the stream end", [](StreamSpec& s) { s.devices[0].records[4].runs = {{2, 100, 0, "short"}}; }, kStructure},
        {"run address beyond 64 bits", [](StreamSpec& s) { s.devices[0].records[3].runs = {{1, u64(1) << 56, 1}}; }, kStructure},
        {"run end beyond 64 bits", [](StreamSpec& s) { s.devices[0].records[3].runs = {{1, 1, (u64(1) << 55) - 1}}; }, kStructure},
        {"record total beyond 64 bits", [](StreamSpec& s) { s.devices[0].records[3].runs = {{1, 0, u64(1) << 54}, {1, 0, u64(1) << 54}}; }, kStructure},
        {"compressed run of 16 MiB + 1 cluster",
         [](StreamSpec& s) { auto& r = s.devices[0].records[3]; r.attributes |= BFA_COMPRESSED; r.runs = {{1, 1, 32769}}; }, kStructure},
        {"compressed run of 16 MiB",
         [](StreamSpec& s) { auto& r = s.devices[0].records[3]; r.attributes |= BFA_COMPRESSED; r.runs = {{1, 1, 32768}}; }, nullptr},
        {"wrong end tag", [](StreamSpec& s) { s.endTag ^= 1; }, kStructure},
        {"a byte after the end tag", [](StreamSpec& s) { s.trailing = {0}; }, kStructure},
    };
    for (const Malformed& c : cases) {
        StreamSpec s = base;
        c.change(s);
        // Each case starts from a copy of base, so changes never carry over to the next case.
        EXPECT_EQ(LoadError(Build(s), m_Source.get()), c.error ? c.error : "<loaded>") << c.name;
    }
}

TEST_F(ScanStateTest, DuplicateIdsLoadBothAndTheIndexKeepsTheFirst) {
    StreamSpec s = BaseSpec(m_Source.get());
    // twin.bin reuses id 11 of data.bin under the same folder.
    s.devices[0].records.push_back({2, u"twin.bin", BFA_FILE, 11, 512, {{1, 9, 1}}});
    DevicePtr loaded = LoadBytes(Build(s), m_Source.get());
    ASSERT_TRUE(loaded) << Err();
    BFileManager* m = loaded->GetFileManager();
    // The id index keeps the first record of id 11, while the folder holds both records.
    EXPECT_EQ(Utf8(m->m_IDIndex.Find(11)->m_Name), "data.bin");
    int twins = 0;
    for (BFileInfor* c = m->Find(m->m_Root, 10)->m_Child; c; c = c->m_Brother) twins += c->m_ID == 11;
    EXPECT_EQ(twins, 2);
}

TEST_F(ScanStateTest, TooManyRunsAreRefused) {
    StreamSpec s = BaseSpec(m_Source.get());
    // 1048576 runs load; a single run more is refused.
    s.devices[0].records[3].runs.assign(1048576, RunSpec{1, 1, 1});
    EXPECT_EQ(LoadError(Build(s), m_Source.get()), "<loaded>");
    s.devices[0].records[3].runs.push_back(RunSpec{1, 1, 1});
    EXPECT_EQ(LoadError(Build(s), m_Source.get()), kStructure);
}

TEST_F(ScanStateTest, EveryTruncationIsRefused) {
    Populate(m_Source.get());
    const std::vector<u8> bytes = SaveBytes(m_Source.get());
    ASSERT_GT(bytes.size(), 100u);
    // Every prefix, including the empty one, must give the structure text and not a partial tree.
    for (size_t n = 0; n < bytes.size(); ++n) {
        const std::vector<u8> cut(bytes.begin(), bytes.begin() + n);
        ASSERT_EQ(LoadError(cut, m_Source.get()), kStructure) << "cut at " << n;
    }
}

TEST_F(ScanStateTest, EveryFlippedByteIsRefusedCleanlyOrLoadsASoundTree) {
    Populate(m_Source.get());
    const std::vector<u8> bytes = SaveBytes(m_Source.get());
    const std::set<std::string> texts = {kStructure, "状态文件读写不完整", "变长整数溢出", "名称过长",
                                         "不支持的核心状态版本", "所选原始源大小不匹配", "无效校验样本标记",
                                         "所选原始源校验不匹配"};
    size_t refused = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // One low bit, the varint continuation bit, and all bits are flipped at each position.
        for (u8 flip : {u8(0x01), u8(0x80), u8(0xFF)}) {
            std::vector<u8> changed = bytes;
            changed[i] ^= flip;
            DevicePtr loaded = LoadBytes(changed, m_Source.get());
            if (!loaded) {
                ++refused;
                ASSERT_TRUE(texts.count(Err())) << "byte " << i << ": " << Err();
                continue;
            }
            // What loads is a tree the engine can save and load again.
            const std::vector<u8> again = SaveBytes(loaded.get());
            ASSERT_FALSE(again.empty()) << "byte " << i;
            // Whatever loads must save and load again, so a flipped byte never yields a tree the
            // engine cannot write back.
            ASSERT_TRUE(LoadBytes(again, m_Source.get())) << "byte " << i << ": " << Err();
        }
    }
    // More refusals than bytes means most positions refuse at least one of their three flips.
    EXPECT_GT(refused, bytes.size());
}

// ---------------------------------------------------------------------------------------------------
// Save failures

TEST_F(ScanStateTest, SaveRefusesWhatItCannotWriteSoundly) {
    {
        // A stream that already holds bytes is refused before anything is written.
        MemoryFile used(std::vector<u8>{1, 2, 3}, true);
        EXPECT_FALSE(KXScanState::Save(m_Source.get(), &used));
        EXPECT_EQ(Err(), "初始化：结构或范围校验失败");
        EXPECT_EQ(used.Bytes().size(), 3u);  // nothing written
    }
    {
        BFileManager* m = Catalogue(m_Source.get(), 5);
        AddResidentFile(m, 20, 5, u"x", "y");
        BFileInfor* r = m->Find(m->m_Root, 20);
        // A run from MakeRunList(5, 4) is put in front of the resident run; Save refuses its type
        // after part of the stream is written.
        KXRunList* odd = KXRunList::MakeRunList(5, 4);
        odd->m_Next = r->m_RunList;
        r->m_RunList = odd;
        MemoryFile stream(std::vector<u8>{}, true);
        EXPECT_FALSE(KXScanState::Save(m_Source.get(), &stream));
        EXPECT_EQ(Err(), "文件数据区段：未知数据区段类型");
        EXPECT_FALSE(stream.Bytes().empty());  // what was written stays; the caller discards it
        // All blocks share the fixture's source, so each one clears its records before the next.
        m->ClearFile();
    }
    {
        BFileManager* m = Catalogue(m_Source.get(), 5);
        AddRunFile(m, 20, 5, u"n", 512, {{1, 1}});
        m->Find(m->m_Root, 20)->m_Name = BString(std::u16string(32769, u'n').c_str());
        MemoryFile stream(std::vector<u8>{}, true);
        EXPECT_FALSE(KXScanState::Save(m_Source.get(), &stream));
        EXPECT_EQ(Err(), "文件名称和元数据：名称过长");
        m->ClearFile();
    }
    {
        // A run chain that loops back on itself.
        BFileManager* m = Catalogue(m_Source.get(), 5);
        BFileInfor* r = AddRunFile(m, 20, 5, u"loop.bin", 1024, {{1, 1}, {3, 1}});
        // The third link points back to the first, so walking the chain would not end without a
        // check.
        r->m_RunList->m_Next->m_Next = r->m_RunList;
        MemoryFile stream(std::vector<u8>{}, true);
        EXPECT_FALSE(KXScanState::Save(m_Source.get(), &stream));
        EXPECT_EQ(Err(), "文件数据区段：结构或范围校验失败");
        // The loop is cut before ClearFile, which then walks a chain that ends.
        r->m_RunList->m_Next->m_Next = nullptr;
        m->ClearFile();
    }
    {
        // Parked records with no "NoParentFolder" to put them under.
        BFileManager* m = Catalogue(m_Source.get(), 5);
        // Without NoParentFolder, a parked record has nowhere to be saved.
        m->FreeTree(m->GetNoParentFolder());
        ASSERT_EQ(m->GetNoParentFolder(), nullptr);
        AddRunFile(m, 30, 99, u"orphan.bin", 512, {{60, 1}});
        ASSERT_EQ(m->m_ParkedFiles.Count(), 1u);
        MemoryFile stream(std::vector<u8>{}, true);
        EXPECT_FALSE(KXScanState::Save(m_Source.get(), &stream));
        EXPECT_EQ(Err(), "设备与目录结构：结构或范围校验失败");
        m->ClearNoParentList();
        m->ClearFile();
    }
    {
        // Folders nested 257 deep.
        BFileManager* m = Catalogue(m_Source.get(), 5);
        // Folder 100 is under 5 and each later folder under the one before (i = 1 gives parent
        // 100), so 256 folders nest under the root; the 257th is refused.
        for (u64 i = 0; i < 256; ++i) AddFolder(m, 100 + i, i == 0 ? 5 : 99 + i, u"d");
        MemoryFile ok(std::vector<u8>{}, true);
        EXPECT_TRUE(KXScanState::Save(m_Source.get(), &ok)) << Err();
        AddFolder(m, 356, 355, u"d");
        MemoryFile stream(std::vector<u8>{}, true);
        EXPECT_FALSE(KXScanState::Save(m_Source.get(), &stream));
        EXPECT_EQ(Err(), "设备与目录结构：结构或范围校验失败");
        m->ClearFile();
    }
}

// The back end translates the stage and the reason of a failure one by one: the parts must be exactly
// the texts LastError() joins, the stage empty where there is none, and a success clears both.
TEST_F(ScanStateTest, FailureTextComesInItsTwoParts) {
    // Stage and reason joined with a bar, so an empty stage shows as a leading bar.
    auto parts = [] { return std::string(KXScanState::LastErrorStage()) + "|" + KXScanState::LastErrorReason(); };

    BFileManager* m = Catalogue(m_Source.get(), 5);
    AddRunFile(m, 20, 5, u"n", 512, {{1, 1}});
    m->Find(m->m_Root, 20)->m_Name = BString(std::u16string(32769, u'n').c_str());
    MemoryFile stream(std::vector<u8>{}, true);
    EXPECT_FALSE(KXScanState::Save(m_Source.get(), &stream));
    EXPECT_EQ(Err(), "文件名称和元数据：名称过长");
    EXPECT_EQ(parts(), "文件名称和元数据|名称过长");
    m->ClearFile();

    const std::vector<u8> bytes = SaveBytes(m_Source.get());
    // A successful save clears both parts.
    EXPECT_EQ(parts(), "|");
    DevicePtr resized = MemorySource(Pattern((1 << 20) + 512));
    EXPECT_EQ(LoadError(bytes, resized.get()), "所选原始源大小不匹配");
    // A load failure carries only a reason, with the stage left empty.
    EXPECT_EQ(parts(), "|所选原始源大小不匹配");
    MemoryFile open(bytes, false);
    open.Open(ACCESS_READ, BDT_UNKNOWN);
    EXPECT_FALSE(KXScanState::MatchesSource(&open, resized.get()));
    EXPECT_EQ(parts(), "|原始源大小不匹配");
}

TEST_F(ScanStateTest, SaveRefusesDeviceTreesALoadWouldRefuse) {
    // 256 devices save; a 257th does not.
    for (int i = 0; i < 255; ++i) ASSERT_NE(m_Source->CreateChild(0, 4096, 512, 0, BFS_UNKNOWN), nullptr);
    MemoryFile ok(std::vector<u8>{}, true);
    EXPECT_TRUE(KXScanState::Save(m_Source.get(), &ok)) << Err();
    m_Source->CreateChild(0, 4096, 512, 0, BFS_UNKNOWN);
    MemoryFile stream(std::vector<u8>{}, true);
    EXPECT_FALSE(KXScanState::Save(m_Source.get(), &stream));
    EXPECT_EQ(Err(), "原始源校验：结构或范围校验失败");

    // Devices nested 33 deep.
    DevicePtr nested = MemorySource(Pattern(1 << 20));
    IBDevice* d = nested.get();
    // Each child is created under the previous one, giving a chain 32 deep below the source.
    for (int i = 0; i < 32; ++i) d = d->CreateChild(0, 1 << 20, 512, 0, BFS_UNKNOWN);
    MemoryFile deep32(std::vector<u8>{}, true);
    EXPECT_TRUE(KXScanState::Save(nested.get(), &deep32)) << Err();
    d->CreateChild(0, 1 << 20, 512, 0, BFS_UNKNOWN);
    MemoryFile deep33(std::vector<u8>{}, true);
    EXPECT_FALSE(KXScanState::Save(nested.get(), &deep33));
    EXPECT_EQ(Err(), "原始源校验：结构或范围校验失败");
}

TEST_F(ScanStateTest, LastErrorBelongsToTheCallingThread) {
    EXPECT_EQ(LoadError({1, 2, 3}, m_Source.get()), kStructure);
    std::string other;
    std::thread worker([&] {
        // The worker reads the text before doing anything; it starts empty although the main
        // thread has just failed.
        other = KXScanState::LastError();
        DevicePtr loaded = LoadBytes(SaveBytes(m_Source.get()), m_Source.get());
        EXPECT_TRUE(loaded);
    });
    worker.join();
    EXPECT_EQ(other, "");
    // The worker's successful load did not clear the main thread's error.
    EXPECT_EQ(Err(), kStructure);
}

// ---------------------------------------------------------------------------------------------------
// Catalogues built on real file-system images

struct ImageCase {
    const char* image;
};

class FixtureRoundTrip : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FixtureRoundTrip, CataloguesOfRealImagesRoundTripWithTheirContent) {
    const std::string image = GetParam().image;
    KORVEL_REQUIRE_FIXTURE(image);
    KORVEL_REQUIRE_FULL_CONTENT(image);
    const std::string path = korvel::test::fixturePath(image);
    korvel::test::SourceGuard guard(path);
    const korvel::test::Manifest manifest = korvel::test::readManifest(path);
    ASSERT_TRUE(manifest.valid) << manifest.error;
    DevicePtr root = OpenImage(path);
    ASSERT_TRUE(root);

    // A rebuild child addressed in 512-byte clusters from the volume start, holding every manifest
    // entry; the "Deep" child holds the same files as numbered results.
    const u64 volumeStart = manifest.factNumber("partition_offset");
    IBDevice* rebuilt = root->CreateChild(volumeStart, root->GetSize(), 512, 0, root->GetFileSystemType());
    ASSERT_NE(rebuilt, nullptr);
    BFileManager* m = Catalogue(rebuilt, 5);
    KXDevice* deep = AddDeepChild(root.get());
    BFileManager* dm = Catalogue(deep, kNone);
    std::map<std::string, u64> folderIds{{"", 5}};
    u64 nextId = 100;
    std::map<u64, std::string> expected;  // id -> manifest sha of live, contiguous files
    for (const auto& e : manifest.entries) {
        const size_t slash = e.path.rfind('/');
        const std::string parentPath = slash == std::string::npos ? "" : e.path.substr(0, slash);
        const std::string name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
        // A parent path missing from the folders seen so far gets id 99999, which is never added,
        // so the record is parked.
        const u64 parent = folderIds.count(parentPath) ? folderIds[parentPath] : 99999;
        const u64 id = nextId++;
        const std::u16string uname = platform::Utf8ToUtf16(name);
        if (e.directory) {
            folderIds[e.path] = id;
            AddFolder(m, id, parent, uname);
        } else if (e.size && *e.size > 0 && e.startSector) {
            // Rounds up to whole clusters: 1000 bytes take 2.
            const u64 clusters = (*e.size + 511) / 512;
            AddRunFile(m, id, parent, uname, *e.size, {{*e.startSector, clusters}}, e.deleted ? u32(BFA_DELETED) : 0u);
            // Deep is addressed in sectors from the device start, so the volume's start in sectors
            // is added to the start sector.
            AddRunFile(dm, id, kNone, uname, *e.size, {{volumeStart / 512 + *e.startSector, clusters}});
            // Deleted files are catalogued but not hashed, since their clusters may have been
            // reused.
            if (!e.deleted) expected[id] = e.sha256;
        }
    }
    m->ProcessNoParentFolder();

    const std::vector<u8> first = SaveBytes(root.get());
    DevicePtr fresh = OpenImage(path);
    ASSERT_TRUE(fresh);
    DevicePtr loaded = LoadBytes(first, fresh.get());
    ASSERT_TRUE(loaded) << Err();
    const std::vector<std::string> before = Describe(root.get());
    EXPECT_EQ(before, Describe(loaded.get()));
    EXPECT_EQ(SaveBytes(loaded.get()), first);

    // Files stored in one piece read back exactly the bytes the manifest names.
    BFileManager* lm = static_cast<KXDevice*>(loaded->GetChild())->GetFileManager();
    size_t same = 0;
    for (const auto& [id, sha] : expected) same += ContentHash(lm, lm->Find(lm->m_Root, id)) == sha;
    EXPECT_EQ(same, expected.size());
    // More than five files must be compared, so a manifest with almost nothing to check fails.
    EXPECT_GT(expected.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Images, FixtureRoundTrip,
                         ::testing::Values(ImageCase{"ntfs512.img"}, ImageCase{"fat32.img"}, ImageCase{"fat16.img"}),
                         [](const auto& info) {
                             std::string n = info.param.image;
                             // Test names take the image name up to its first dot, such as
                             // "ntfs512".
                             return n.substr(0, n.find('.'));
                         });

}  // namespace
