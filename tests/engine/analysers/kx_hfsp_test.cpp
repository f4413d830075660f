// HFS+ recognition: the volume-header probe over hand-built headers (every accepted signature and
// last-mounted version, and near misses), the strict check with its B-tree header nodes on the
// hand-made fixture volumes, and a lost volume found by the sweep.
#include "fat_test_support.h"
#include "fixtures.h"
#include "kx_deep.h"
#include "kx_hfsp.h"
#include "kx_hfsp_format.h"
#include "memory_file.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace korvel::test;
using namespace korvel::test::fat;

// Big-endian writers for the hand-built volume header fields.
void PutBe16(std::vector<u8>& b, size_t at, u16 v) { b[at] = u8(v >> 8); b[at + 1] = u8(v); }
void PutBe32(std::vector<u8>& b, size_t at, u32 v) { for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (24 - 8 * i)); }

// A 64 KiB image with only a volume header at byte 1024.
DevicePtr HeaderImage(u16 signature, u32 mountedBy, u32 blockSize, u32 totalBlocks, MemoryFile*& holder)
{
    // The signature goes at +0, a fixed value at +2, the last-mounted version at +8, the block
    // size at +40 and the total block count at +44, all relative to 1024.
    std::vector<u8> bytes(64 * 1024, 0);
    PutBe16(bytes, 1024 + 0, signature);
    PutBe16(bytes, 1024 + 2, 4);
    PutBe32(bytes, 1024 + 8, mountedBy);
    PutBe32(bytes, 1024 + 40, blockSize);
    PutBe32(bytes, 1024 + 44, totalBlocks);
    // The caller owns holder and must delete it only after the device is gone.
    holder = new MemoryFile(std::move(bytes));
    KXDevice* device = KXDevice::GetInstance(BDT_VOLUME_IMAGE);
    // If the device cannot open the image, it is released and null is returned; holder is still
    // the caller's to delete.
    if (!device->Open(holder)) {
        device->Release();
        return nullptr;
    }
    return DevicePtr(device);
}

TEST(KXHfspProbeTest, SignaturesAndLastMountedVersions)
{
    struct Row {
        u16 signature;
        u32 mountedBy;
        bool recognised;
    } rows[] = {
        {0x482B, 0x31302E30, true},  {0x482B, 0x4846534A, true},  {0x482B, 0x46534B21, true},
        {0x4858, 0x31302E30, true},  {0x4858, 0x4846534A, true},  {0x4858, 0x46534B21, true},
        {0x4244, 0x31302E30, true},  {0x4244, 0x4846534A, true},  {0x4244, 0x46534B21, true},
        {0x482B, 0x41424344, false}, {0x482B, 0x31302E31, false}, {0x2B48, 0x31302E30, false},
        {0x0000, 0x31302E30, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.signature << " " << row.mountedBy);
        MemoryFile* file = nullptr;
        DevicePtr device = HeaderImage(row.signature, row.mountedBy, 4096, 1000000, file);
        ASSERT_TRUE(device);
        // The outputs are preset to 7, so that a rejection that leaves them untouched can be seen.
        u32 cluster = 7;
        u64 first = 7, size = 7;
        ASSERT_EQ(KXHFSP::AnalyzeDbr(device.get(), cluster, first, size), row.recognised);
        if (row.recognised) {
            EXPECT_EQ(cluster, 4096u);
            EXPECT_EQ(first, 0u);
            // Size is block size times total blocks: 4096 × 1000000 = 4096000000. The volume
            // starts at 0 because the header sits at 1024 of this image.
            EXPECT_EQ(size, 4096000000ull);
        } else {
            EXPECT_EQ(cluster, 7u) << "outputs untouched";
            EXPECT_EQ(size, 7u);
        }
        // The field check gives the same verdict on every row, so each probe result here comes
        // from these two fields alone.
        EXPECT_EQ(KXHfspCheck::SignatureAndLastMountedVersion(row.signature, row.mountedBy), row.recognised);
        // The device is dropped before its backing file is deleted.
        device.reset();
        delete file;
    }
}

TEST(KXHfspProbeTest, NodeTailAndCatalogRecords)
{
    // Four tail bytes pass only with a length of 4; shorter lengths and a null buffer fail.
    const u8 tail[] = {1, 2, 0x00, 0x0E};
    EXPECT_TRUE(KXHFSP::IsValidNodeTail(tail, 4));
    EXPECT_FALSE(KXHFSP::IsValidNodeTail(tail, 3));
    EXPECT_FALSE(KXHFSP::IsValidNodeTail(tail, 1));
    EXPECT_FALSE(KXHFSP::IsValidNodeTail(nullptr, 4));
    std::vector<u8> node(512, 0);
    node[510] = 0x00;
    node[511] = 0x0E;
    // A non-null sentinel, so the expectation below shows that AnalyzeNode clears the output.
    BFileInfor* record = reinterpret_cast<BFileInfor*>(&node);
    EXPECT_FALSE(KXHFSP::AnalyzeNode(node.data(), 512, 0, nullptr, &record, nullptr));
    EXPECT_EQ(record, nullptr) << "no catalog record ever becomes a result";
}

// The hand-made fixture volumes: recognised with block size and size; a wrong last-mounted version is
// not; the strict check finds the same start from the primary header and from its copy near the end,
// and refuses a catalog whose node size is not whole sectors.
TEST(KXHfspVolumeTest, FixtureVolumes)
{
    // The expected probe and strict-check results for each fixture volume.
    struct Row {
        const char* image;
        bool probe;
        bool strict;
    } rows[] = {{"hfsplus.img", true, true},
                {"hfsx.img", true, true},
                {"hfsplus_badversion.img", false, false},
                {"hfsplus_badnode.img", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        KORVEL_REQUIRE_FIXTURE(row.image);
        // The manifest beside each image supplies the expected geometry.
        const Manifest manifest = readManifest(fixturePath(row.image));
        DevicePtr device = OpenImage(fixturePath(row.image), BDT_VOLUME_IMAGE);
        ASSERT_TRUE(device);
        u32 cluster = 0;
        u64 first = 0, size = 0;
        ASSERT_EQ(KXHFSP::AnalyzeDbr(device.get(), cluster, first, size), row.probe);
        if (row.probe) {
            EXPECT_EQ(cluster, manifest.factNumber("block_size"));
            EXPECT_EQ(size, manifest.factNumber("volume_size"));
        }
        // Opening as a volume image runs recognition, so a volume that passes the strict check
        // reports BFS_HFSP.
        if (row.strict)
            EXPECT_EQ(device->GetFileSystemType(), BFS_HFSP);
        const u64 volumeSize = manifest.factNumber("volume_size");
        // The primary header at 1024 and its copy 1024 bytes before the end must both give start 0
        // and the full size. Rows that fail the strict check must fail from both headers.
        for (u64 at : {u64(1024), volumeSize - 1024}) {
            std::vector<u8> header(512);
            ASSERT_TRUE(device->Read(at, header.data(), 512, true));
            BVolumeBrief brief;
            ASSERT_EQ(KXHFSP::StrictAnalyzeDbr(device.get(), at, header.data(), 512, brief), row.strict) << at;
            if (!row.strict)
                continue;
            EXPECT_EQ(brief.m_Start, 0u);
            EXPECT_EQ(brief.m_Size, volumeSize);
            EXPECT_EQ(brief.m_End, volumeSize);
            EXPECT_EQ(brief.m_ClusterSize, manifest.factNumber("block_size"));
            EXPECT_EQ(brief.m_NodeSize, manifest.factNumber("catalog_node_size"));
            EXPECT_EQ(brief.m_FileSystemType, u32(BFS_HFSP));
        }
        if (row.strict) {
            // The catalog's byte offset is its start block times the block size.
            const u64 catalog = manifest.factNumber("catalog_start_block") * manifest.factNumber("block_size");
            EXPECT_TRUE(KXHFSP::Check_B_Tree(device.get(), catalog));
            EXPECT_FALSE(KXHFSP::Check_B_Tree(device.get(), 0)) << "boot blocks are not a header node";
            u32 nodeSize = 0;
            EXPECT_TRUE(KXHFSP::GetNodeSize(device.get(), catalog, nodeSize));
            EXPECT_EQ(nodeSize, manifest.factNumber("catalog_node_size"));
        }
    }
}

// children are raw pointers taken from device, so they stay valid only while device is held.
struct Sweep {
    DevicePtr device;
    std::vector<KXDevice*> children;
};

// The image is opened as a disk, swept with only the HFS+ parser, and the volumes it found are
// collected. If the image cannot be opened, the result has a null device and no children.
Sweep SweepWithHfsParser(const std::string& image)
{
    Sweep out;
    out.device = OpenImage(fixturePath(image), BDT_DISK_IMAGE);
    if (!out.device)
        return out;
    Host host;
    auto* sweep = new KXDeep(out.device.get(), &host);
    BList<KXParserType> kinds;
    kinds.Add(PARSER_HFSP);
    sweep->InitParser(kinds);
    sweep->Scan();
    // The sweep is released after Scan; the volumes it found stay attached to the device.
    sweep->Release();
    out.children = Children(out.device.get());
    return out;
}

TEST(KXHfspSweepTest, ALostVolumeIsFoundOnce)
{
    KORVEL_REQUIRE_FIXTURE("hfsplus_at_1m.img");
    SourceGuard guard(fixturePath("hfsplus_at_1m.img"));
    const Manifest manifest = readManifest(fixturePath("hfsplus_at_1m.img"));
    Sweep sweep = SweepWithHfsParser("hfsplus_at_1m.img");
    ASSERT_TRUE(sweep.device);
    // Primary header and its copy near the end both lead to one volume.
    ASSERT_EQ(sweep.children.size(), 1u);
    KXDevice* child = sweep.children[0];
    EXPECT_EQ(child->GetFileSystemType(), BFS_HFSP);
    // The child starts at the partition's offset from the manifest, not at the image start.
    EXPECT_EQ(child->GetStart(), manifest.factNumber("partition_offset"));
    EXPECT_EQ(child->GetSize(), manifest.factNumber("volume_size"));
    EXPECT_EQ(child->GetClusterSize(), manifest.factNumber("block_size"));
    // The child's file manager reports 2 as the root folder ID.
    EXPECT_EQ(child->GetFileManager()->GetRootID(), 2u);
}

TEST(KXHfspSweepTest, AHeaderWithAWrongVersionMakesNoChild)
{
    // (The bad-node volume's header passes the probe, so a sweep of it works on its own geometry; its
    // refusal by the strict check is shown in FixtureVolumes.)
    KORVEL_REQUIRE_FIXTURE("hfsplus_badversion.img");
    Sweep sweep = SweepWithHfsParser("hfsplus_badversion.img");
    ASSERT_TRUE(sweep.device);
    // A header the probe rejects produces no child volume.
    EXPECT_TRUE(sweep.children.empty());
}

TEST(KXHfspSweepTest, AnHfsVolumeScannedDirectlyIsItsOnlyChild)
{
    KORVEL_REQUIRE_FIXTURE("hfsplus.img");
    DevicePtr device = OpenImage(fixturePath("hfsplus.img"), BDT_VOLUME_IMAGE);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->GetFileSystemType(), BFS_HFSP);
    Host host;
    auto* sweep = new KXDeep(device.get(), &host);
    BList<KXParserType> kinds;
    kinds.Add(PARSER_HFSP);
    sweep->InitParser(kinds);
    sweep->Scan();
    sweep->Release();
    const auto children = Children(device.get());
    ASSERT_EQ(children.size(), 1u);
    // Scanning a recognised volume image yields one child covering the whole device.
    EXPECT_EQ(children[0]->GetSize(), device->GetSize());
    EXPECT_EQ(children[0]->GetFileManager()->GetRootID(), 2u);
}

}  // namespace
