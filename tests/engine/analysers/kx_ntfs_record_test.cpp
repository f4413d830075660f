// MFT records, run lists and the two geometry checks, from bytes built here and from real volumes.
#include "kx_ntfs_record.h"

#include "kx_ntfs_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace korvel::test;

namespace {

using Bytes = std::vector<u8>;

// Writes v little-endian, low byte first, the byte order every header field below is read back in.
void Put16(Bytes& b, size_t at, u16 v) { b[at] = u8(v); b[at + 1] = u8(v >> 8); }
void Put32(Bytes& b, size_t at, u32 v) { for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i)); }
void Put64(Bytes& b, size_t at, u64 v) { for (int i = 0; i < 8; ++i) b[at + i] = u8(v >> (8 * i)); }
// Rounds up to the next multiple of 8, e.g. 61 becomes 64 and 64 stays 64, so each attribute and
// each value starts 8-aligned.
size_t Align8(size_t n) { return (n + 7) / 8 * 8; }

// Lays out a resident attribute header: type at 0, total length at 4, name length at 9, name
// offset at 10, value length at 16 and value offset at 20. The name starts at 24 and the value at
// the next 8-aligned offset. For the name "notes" and 20 bytes of value, valueAt is Align8(34) =
// 40 and the attribute is Align8(60) = 64 bytes.
Bytes Resident(u32 type, const Bytes& value, const std::u16string& name = u"") {
    const size_t nameAt = 24, valueAt = Align8(nameAt + 2 * name.size());
    Bytes a(Align8(valueAt + value.size()), 0);
    Put32(a, 0, type);
    Put32(a, 4, u32(a.size()));
    a[9] = u8(name.size());
    Put16(a, 10, u16(nameAt));
    for (size_t i = 0; i < name.size(); ++i) Put16(a, nameAt + 2 * i, name[i]);
    Put32(a, 16, u32(value.size()));
    Put16(a, 20, u16(valueAt));
    std::memcpy(a.data() + valueAt, value.data(), value.size());
    return a;
}

// Sets byte 8 to 1 and writes the run offset at 32, the allocated size at 40 and the data size at
// 48. Flags go at 12 and any name at 64. One extra zeroed byte after the runs ends the run list,
// so callers pass runs without their own terminator.
Bytes NonResident(u32 type, const Bytes& runs, u64 allocated, u64 dataSize, u16 flags = 0,
                  const std::u16string& name = u"") {
    const size_t nameAt = 64, runsAt = Align8(nameAt + 2 * name.size());
    Bytes a(Align8(runsAt + runs.size() + 1), 0);
    Put32(a, 0, type);
    Put32(a, 4, u32(a.size()));
    a[8] = 1;
    a[9] = u8(name.size());
    Put16(a, 10, u16(nameAt));
    Put16(a, 12, flags);
    for (size_t i = 0; i < name.size(); ++i) Put16(a, nameAt + 2 * i, name[i]);
    Put16(a, 32, u16(runsAt));
    Put64(a, 40, allocated);
    Put64(a, 48, dataSize);
    std::memcpy(a.data() + runsAt, runs.data(), runs.size());
    return a;
}

// Writes only the low 32 bits of the parent reference, two fixed timestamps, the size at 48 and
// the flags at 56. The name length is one byte at 64 and the UTF-16 name starts at 66, so the
// value is 66 + 2n bytes long, and it is wrapped as a resident type 0x30 attribute.
Bytes FileName(u32 parent, const std::u16string& name, u64 size = 0, u32 flags = 0) {
    Bytes v(66 + 2 * name.size(), 0);
    Put32(v, 0, parent);
    Put64(v, 8, 132000000000000000ull);   // 2019
    Put64(v, 16, 132100000000000000ull);
    Put64(v, 48, size);
    Put32(v, 56, flags);
    v[64] = u8(name.size());
    for (size_t i = 0; i < name.size(); ++i) Put16(v, 66 + 2 * i, name[i]);
    return Resident(0x30, v);
}

Bytes StdInfo() { return Resident(0x10, Bytes(48, 0)); }

// A record as a volume stores it: update sequence applied (the saved stride ends in the array).
Bytes Record(u16 flags, u32 number, const std::vector<Bytes>& attributes, u32 size = 1024) {
    // One update sequence entry plus one saved word per 512-byte stride: a 1024-byte record gets 3
    // entries. The first attribute is then max(56, Align8(54)) = 56, the base every offset
    // computed in the tests below adds to. A 4096-byte record gets 9 entries and its first
    // attribute at 72.
    Bytes r(size, 0);
    std::memcpy(r.data(), "FILE", 4);
    const u16 count = u16(size / 512 + 1);
    Put16(r, 4, 48);
    Put16(r, 6, count);
    const size_t firstAttribute = std::max<size_t>(56, Align8(48 + 2 * size_t(count)));
    Put16(r, 20, u16(firstAttribute));
    Put16(r, 22, flags);
    Put32(r, 24, 0);
    Put32(r, 28, size);
    Put32(r, 44, number);
    size_t at = firstAttribute;
    for (const Bytes& a : attributes) {
        std::memcpy(r.data() + at, a.data(), a.size());
        at += a.size();
    }
    // A record whose attributes end within four bytes of its size keeps no terminator, because it
    // would not fit.
    if (at + 4 <= size)
        Put32(r, at, 0xFFFFFFFF);  // a record filled to its end needs no end marker
    const u16 usn = 0x0007;
    Put16(r, 48, usn);
    // Mimics how a volume stores the record: the last two bytes of each stride move into the array
    // and are replaced by the sequence number. For stride 1 that is bytes 510..511 into slot 50;
    // for stride 2 it is bytes 1022..1023 into slot 52.
    for (u16 i = 1; i < count; ++i) {
        const size_t end = size_t(i) * 512 - 2;
        r[48 + 2 * i] = r[end];
        r[48 + 2 * i + 1] = r[end + 1];
        Put16(r, end, usn);
    }
    return r;
}

// Undoes the fixups in place with a 512-byte sector, then parses. The caller owns any returned
// record and frees it with FreeFileInfor. ok reports AnalyzeMFT's own result, which the tests need
// because some inputs return true with no record.
BFileInfor* Parse(Bytes& r, bool* ok = nullptr) {
    KXMFTHead head(r.data(), u32(r.size()));
    KXCNTFSRecord::ChangeUpdateArray(&head, 512);
    BFileInfor* out = nullptr;
    const bool result = KXCNTFSRecord::AnalyzeMFT(&head, &out, 0);
    if (ok) *ok = result;
    return out;
}

struct RunSpec { u64 first, count; };
// Flattens the linked run list into (first cluster, count) pairs through GetNormal, so a null list
// gives an empty vector, which the table reads as refused.
std::vector<RunSpec> Runs(const KXRunList* n) {
    std::vector<RunSpec> out;
    for (; n; n = n->m_Next) {
        RunSpec s{};
        n->GetNormal(s.first, s.count);
        out.push_back(s);
    }
    return out;
}

}  // namespace

// A header byte's low nibble sizes the length field and its high nibble sizes the offset field. In
// the third case, 0x31 gives length 5 at offset 0x1000 = 4096. Next, 0x01 has no offset, so it is
// a hole of 15. Last, 0x11 adds 0x10 to 4096, not to the hole, giving 4112.
TEST(KXNtfsRunListTest, DecodesAndRefusesByTable) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<RunSpec> runs;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"one run", {0x31, 0x05, 0x00, 0x10, 0x00, 0x00}, {{4096, 5}}},
        {"sparse run after it", {0x31, 0x05, 0x00, 0x10, 0x00, 0x01, 0x0F, 0x00}, {{4096, 5}, {0, 15}}},
        {"run placed relative to the one before the hole",
         {0x31, 0x05, 0x00, 0x10, 0x00, 0x01, 0x0F, 0x11, 0x02, 0x10, 0x00}, {{4096, 5}, {0, 15}, {4112, 2}}},
        {"negative offset", {0x21, 0x04, 0x00, 0x10, 0x11, 0x02, 0xF0, 0x00}, {{4096, 4}, {4080, 2}}},
        {"length field of 9 bytes", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x00}, {}},
        {"offset field of 9 bytes", {0x91, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, {}},
        {"zero length", {0x11, 0x00, 0x10, 0x00}, {}},
        {"no length bytes", {0x10, 0x10, 0x00}, {}},
        {"negative length", {0x18, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x10, 0x00}, {}},
        {"run before cluster 1", {0x11, 0x02, 0x10, 0x11, 0x02, 0xF0, 0x00}, {}},
        {"fields past the bound", {0x31, 0x05, 0x00}, {}},
        {"empty", {0x00}, {}},
    };
    for (const Case& c : cases) {
        KXRunList* list = KXCNTFSRecord::AnalyzeRnListData(c.bytes.data(), u32(c.bytes.size()));
        const std::vector<RunSpec> got = Runs(list);
        ASSERT_EQ(got.size(), c.runs.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.runs[i].first) << c.what << " run " << i;
            EXPECT_EQ(got[i].count, c.runs[i].count) << c.what << " run " << i;
        }
        // Refused inputs yield a null list and still pass through FreeAllNode.
        KXRunList::FreeAllNode(list);
    }
}

TEST(KXNtfsRecordTest, NumbersNamesAndStatesFollowTheirTables) {
    const u8 bytes[] = {0xFE, 0xFF, 0x7F, 0x80};
    u64 u = 1;
    i64 s = 1;
    // bytes FE FF read as 0xFFFE unsigned and as -2 signed, so the signed form extends the top
    // bit. With three bytes the top byte 0x7F has its high bit clear, giving 0x7FFFFE. Zero bytes
    // resets a previous value of 1 to 0.
    KXCNTFSRecord::CopyNumber(u, bytes, 2);
    KXCNTFSRecord::CopyNumber(s, bytes, 2);
    EXPECT_EQ(u, 0xFFFEu);
    EXPECT_EQ(s, -2);
    KXCNTFSRecord::CopyNumber(s, bytes, 3);
    EXPECT_EQ(s, 0x7FFFFE);
    KXCNTFSRecord::CopyNumber(s, bytes, 0);
    EXPECT_EQ(s, 0);

    struct NameCase { const char16_t *first, *second, *chosen; };
    // In the table, a tilde alias or an empty name loses to the other name. Between two names that
    // are not aliases, the first wins.
    for (const NameCase& c : {NameCase{u"PROGRA~1", u"Program Files", u"Program Files"},
                              NameCase{u"A.TXT", u"B~1.TXT", u"A.TXT"},
                              NameCase{u"ABCDEFGHIJKLM", u"X", u"ABCDEFGHIJKLM"},
                              NameCase{u"", u"second", u"second"},
                              NameCase{u"ABC~1.TXT", u"", u"ABC~1.TXT"}})
        EXPECT_TRUE(KXCNTFSRecord::SelectLongName(BString(c.first), BString(c.second)) == BString(c.chosen));

    EXPECT_EQ(KXCNTFSRecord::GetFileState(0), 0x30u);
    EXPECT_EQ(KXCNTFSRecord::GetFileState(1), 0x01u);
    EXPECT_EQ(KXCNTFSRecord::GetFileState(2), 0xA0u);
    EXPECT_EQ(KXCNTFSRecord::GetFileState(3), 0x80u);
    EXPECT_EQ(KXCNTFSRecord::GetFileState(9), 0x10u);
    EXPECT_EQ(KXCNTFSRecord::GetFileAttribute(0x0800 | 0x4000 | 0x0200), 0x0Eu);
}

TEST(KXNtfsRecordTest, ParsesFilesAndFoldersAndRejectsWhatTheRulesReject) {
    // A deleted file with resident data.
    Bytes file = Record(0, 70, {StdInfo(), FileName(64, u"note.txt", 0), Resident(0x80, Bytes(300, 'x'))});
    BFileInfor* info = Parse(file);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->m_Name == BString(u"note.txt"));
    EXPECT_EQ(info->m_ID, 70u);
    EXPECT_EQ(info->m_ParentID, 64u);
    EXPECT_EQ(info->m_Size, 300u);
    EXPECT_EQ(info->m_Attributes, 0x30u);
    EXPECT_NE(info->m_ModifyTime, 0u);
    const u8* data = nullptr;
    u16 length = 0;
    ASSERT_TRUE(info->m_RunList && info->m_RunList->GetResident(data, length));
    EXPECT_EQ(length, 300);
    BFileInfor::FreeFileInfor(info);

    // A folder without $DATA: accepted with size 0.
    Bytes folder = Record(3, 64, {StdInfo(), FileName(5, u"Docs", 4096)});
    info = Parse(folder);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_Attributes, 0x80u);
    EXPECT_EQ(info->m_Size, 0u);
    EXPECT_EQ(info->m_RunList, nullptr);
    BFileInfor::FreeFileInfor(info);

    bool ok = false;
    // Only an empty name: true, no result.
    Bytes noName = Record(1, 71, {StdInfo(), FileName(5, u""), Resident(0x80, Bytes(10, 'y'))});
    EXPECT_EQ(Parse(noName, &ok), nullptr);
    EXPECT_TRUE(ok);
    // A file without data, or of size 0: rejected.
    Bytes noData = Record(1, 72, {StdInfo(), FileName(5, u"nodata.bin", 10)});
    EXPECT_EQ(Parse(noData, &ok), nullptr);
    EXPECT_FALSE(ok);
    // The second attribute is an attribute list: not a record the checks accept.
    Bytes listed = Record(1, 73, {StdInfo(), Resident(0x20, Bytes(32, 0)), FileName(5, u"a.txt"),
                                  Resident(0x80, Bytes(4, 1))});
    EXPECT_EQ(Parse(listed, &ok), nullptr);
    EXPECT_FALSE(ok);
    // A resident value as long as the record: rejected.
    Bytes huge = Record(1, 74, {StdInfo(), FileName(5, u"h.bin"), Resident(0x80, Bytes(16, 0))});
    // The offset is the start of the third attribute plus 16, that is the data attribute's
    // value-length field, set here to the record size.
    Put32(huge, 56 + StdInfo().size() + FileName(5, u"h.bin").size() + 16, 1024);
    EXPECT_EQ(Parse(huge, &ok), nullptr);
    EXPECT_FALSE(ok);
}

TEST(KXNtfsRecordTest, TakesTheMainStreamWhenANamedStreamFollowsIt) {
    // Unnamed $DATA first, a named stream after it: the content is the unnamed one.
    const Bytes runs = {0x21, 0x03, 0x00, 0x02, 0x00};
    Bytes r = Record(0, 80, {StdInfo(), FileName(5, u"with stream.txt"), NonResident(0x80, runs, 12288, 9000),
                             Resident(0x80, Bytes(20, 's'), u"notes")});
    BFileInfor* info = Parse(r);
    ASSERT_NE(info, nullptr);
    const std::vector<RunSpec> got = Runs(info->m_RunList);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 512u);
    EXPECT_EQ(got[0].count, 3u);
    EXPECT_EQ(info->m_Size, 9000u);
    BFileInfor::FreeFileInfor(info);

    // A compressed attribute that is also sparse is still read as compressed.
    Bytes packed = Record(0, 81, {StdInfo(), FileName(5, u"p.bin"), NonResident(0x80, runs, 12288, 9000, 0x8001)});
    info = Parse(packed);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->m_Attributes & BFA_COMPRESSED);
    BFileInfor::FreeFileInfor(info);
}

TEST(KXNtfsRecordTest, FixUpsRestoreEveryStride) {
    // A name long enough to cross the end of the first 512-byte stride.
    std::u16string longName(200, u'n');
    longName[199] = u'Z';
    // The data attribute fills the record to its last byte, across the end of the second stride.
    Bytes r = Record(0, 90, {StdInfo(), FileName(5, longName), Resident(0x80, Bytes(376, 'd'))});
    Bytes stored = r;
    BFileInfor* info = Parse(r);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->m_Name == BString(longName.c_str()));
    // The resident data reads right at bytes 1022 and 1023 only when the second stride is restored too.
    const u8* data = nullptr;
    u16 length = 0;
    ASSERT_TRUE(info->m_RunList->GetResident(data, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), std::string(376, 'd'));
    BFileInfor::FreeFileInfor(info);

    // Twice undoes once.
    KXMFTHead head(stored.data(), 1024);
    Bytes copy = stored;
    // The pass exchanges array and stride words rather than copying one way, so a second call puts
    // back exactly the stored bytes.
    KXCNTFSRecord::ChangeUpdateArray(&head, 512);
    KXCNTFSRecord::ChangeUpdateArray(&head, 512);
    EXPECT_EQ(stored, copy);

    // A 4096-byte record (volumes on 4096-byte sectors) keeps the 512-byte stride.
    Bytes big = Record(0, 91, {StdInfo(), FileName(5, u"four k.bin"), Resident(0x80, Bytes(3000, 'q'))}, 4096);
    KXMFTHead bigHead(big.data(), 4096);
    // The record is built with nine update-sequence slots at a 512-byte stride, so the 3000-byte
    // value crosses several stride ends that must all be restored.
    KXCNTFSRecord::ChangeUpdateArray(&bigHead, 4096);
    BFileInfor* out = nullptr;
    ASSERT_TRUE(KXCNTFSRecord::AnalyzeMFT(&bigHead, &out, 0));
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->m_RunList->GetResident(data, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), std::string(3000, 'q'));
    BFileInfor::FreeFileInfor(out);
}

TEST(KXNtfsRecordTest, CorruptAttributesEndTheWalkInsideTheRecord) {
    Bytes base = Record(1, 75, {StdInfo(), FileName(5, u"w.txt"), Resident(0x80, Bytes(8, 'w'))});
    // third is the data attribute's header offset. nameLength is the name-length byte: the
    // FileName header starts at 128, its value at 24 past that, and the length sits at 64 within
    // the value.
    const size_t third = 56 + StdInfo().size() + FileName(5, u"w.txt").size();
    const size_t nameLength = 56 + StdInfo().size() + 24 + 64;
    struct Case { const char* what; std::function<void(Bytes&)> damage; };
    const std::vector<Case> cases = {
        {"zero length", [&](Bytes& r) { Put32(r, third + 4, 0); }},
        {"length past the record", [&](Bytes& r) { Put32(r, third + 4, 1000); }},
        {"length of the whole record", [&](Bytes& r) { Put32(r, third + 4, 1023); }},
        {"value offset past the attribute", [&](Bytes& r) { Put16(r, third + 20, 0xFFFF); }},
        {"name length past the value", [&](Bytes& r) { r[nameLength] = 255; }},
    };
    for (const Case& c : cases) {
        Bytes r = base;
        c.damage(r);
        BFileInfor* info = Parse(r);
        EXPECT_EQ(info, nullptr) << c.what;  // nothing usable is left, and nothing was read outside
        BFileInfor::FreeFileInfor(info);
    }
    // A record window smaller than its first attribute's claims is never read past.
    Bytes small(base.begin(), base.begin() + 200);
    // No fixup pass and no Parse: the FileName attribute claims bytes 128..231 but the window ends
    // at 200.
    KXMFTHead head(small.data(), u32(small.size()));
    BFileInfor* out = nullptr;
    EXPECT_FALSE(KXCNTFSRecord::AnalyzeMFT(&head, &out, 0));
}

TEST(KXNtfsGeometryTest, FindsTheVolumeFromEitherBootSectorAndFromItsMftMirror) {
    const std::string image = fixturePath("ntfs512.img");
    KORVEL_REQUIRE_FIXTURE("ntfs512.img");
    ntfs::Device dev;
    ASSERT_TRUE(ntfs::OpenImage(image, dev));
    const Manifest m = readManifest(image);
    const u64 size = m.factNumber("volume_size");

    u8 boot[512];
    ASSERT_TRUE(dev.device->Read(0, boot, 512, true));
    // Offset 40 of the boot sector holds the sector count, taken as 512-byte sectors to give the
    // declared extent in bytes.
    const u64 declared = BByteView(boot, 512).Le64(40) * 512;
    BVolumeBrief brief;
    ASSERT_TRUE(KXCNTFSRecord::StrictAnalyzeDbr(dev.device, 0, boot, 512, brief));
    EXPECT_EQ(brief.m_Start, 0u);
    EXPECT_EQ(brief.m_Size, declared);
    EXPECT_EQ(brief.m_ClusterSize, 512u);
    EXPECT_EQ(brief.m_FileSystemType, u32(BFS_NTFS));
    EXPECT_LE(declared, size);

    // The backup boot sector in the volume's last sector places the volume one volume size earlier.
    u8 backup[512];
    // The backup boot sector is read at the byte right after the declared extent. StrictAnalyzeDbr
    // is given that offset and must still report the volume at 0.
    ASSERT_TRUE(dev.device->Read(declared, backup, 512, false));  // past the declared extent
    ASSERT_TRUE(KXCNTFSRecord::StrictAnalyzeDbr(dev.device, declared, backup, 512, brief));
    EXPECT_EQ(brief.m_Start, 0u);

    // $MFT and $MFTMirr copies both give cluster 0 at the volume start.
    const u64 mft = BByteView(boot, 512).Le64(48) * 512;
    const u64 mirror = BByteView(boot, 512).Le64(56) * 512;
    // The starting values differ from the expected results, so each assertion proves that
    // GetClusterInfor wrote the output.
    u32 cluster = 0;
    u64 first = 1;
    bool isMirror = true;
    ASSERT_TRUE(KXCNTFSRecord::GetClusterInfor(dev.device, mft, cluster, first, isMirror));
    EXPECT_EQ(cluster, 512u);
    EXPECT_EQ(first, 0u);
    EXPECT_FALSE(isMirror);
    ASSERT_TRUE(KXCNTFSRecord::GetClusterInfor(dev.device, mirror, cluster, first, isMirror));
    EXPECT_TRUE(isMirror);
    EXPECT_EQ(first, 0u);
    // A sector that holds no record is not a volume.
    EXPECT_FALSE(KXCNTFSRecord::GetClusterInfor(dev.device, 512, cluster, first, isMirror));
}
