/*
 * Exercises KXDevice over real files, in-memory files and loop devices: detecting disk versus
 * volume images, the geometry of FAT, NTFS and exFAT volumes checked against fsstat, bounded
 * reads, child partitions, cloning, unreadable sectors, names, image trailers and CreateImg. Each
 * test opens a device through OpenDevice, which pairs KXDevice::GetInstance with Open and hands
 * back a DevicePtr that calls Release when it goes out of scope. Fixture images and external tools
 * are optional: tests that need them skip when they are absent. A SourceGuard around a source file
 * checks that its bytes are left unchanged.
 */
#include "kx_device.h"

#include "disk_registry.h"
#include "fixtures.h"
#include "kx_file.h"
#include "kx_image_trailer.h"
#include "loop_device.h"
#include "memory_file.h"
#include "raw_file.h"
#include "sha256.h"
#include "tsk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using korvel::test::MemoryFile;
using korvel::test::SourceGuard;
using korvel::test::TempDir;

// gtest can compare and print std::string but not BString, so names go through ToStr first.
std::string Utf8(BString s) { return std::string(s.ToStr()); }

// Lets std::unique_ptr give a device back through Release instead of delete, and ignores null.
struct DeviceDeleter {
    void operator()(IBDevice* d) const {
        if (d) d->Release();
    }
};
using DevicePtr = std::unique_ptr<IBDevice, DeviceDeleter>;

// A failed Open still leaves an instance from GetInstance, so it is released here and null is
// returned. Callers can then ASSERT_TRUE on the pointer and leak nothing.
DevicePtr OpenDevice(IBFile& file, BDeviceType kind) {
    KXDevice* device = KXDevice::GetInstance(kind);
    if (!device->Open(&file)) {
        device->Release();
        return nullptr;
    }
    return DevicePtr(device);
}

// Byte i is (i/512*31 + i) & 0xFF, so each 512-byte sector is shifted by 31 times its index. For
// example, byte 1 is 1 but byte 513 is (31 + 513) & 0xFF = 32. Since 31 is odd, equal offsets in
// sectors fewer than 256 apart always differ, so a read from the wrong sector shows up in a
// compare.
std::vector<u8> Pattern(std::size_t n) {
    std::vector<u8> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>((i / 512 * 31 + i) & 0xFF);
    return v;
}

// Truncates and writes the whole vector, without checking the stream.
void WriteFile(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns the file's bytes, or an empty vector if the file cannot be opened.
std::vector<u8> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------------------------------------------
// Real volume images, compared with fsstat.

struct FixtureCase {
    // Fixture file name, resolved through fixturePath and compared with GetImgName.
    const char* image;
    // File system type the device is expected to detect.
    BFileSystemType fs;
};

// Geometry as fsstat reports it: cluster size, volume size and the offset of cluster 0.
struct TskGeometry {
    u64 clusterSize = 0;
    u64 size = 0;
    // Where cluster 0 would sit. On FAT and exFAT this lies two clusters before the data area,
    // because data clusters are numbered from 2.
    u64 firstClusterOffset = 0;
};

// Looks only at the first match of key and reads the rest of that line. With lastOfRange it keeps
// the text after the first '-'. For example, "Total Range: 0 - 16383" gives " 16383", which stoull
// reads as 16383, skipping the leading space. Returns nullopt when the key or the dash is missing.
std::optional<u64> FirstNumberAfter(const std::string& text, const std::string& key, bool lastOfRange) {
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    const auto lineEnd = text.find('\n', at);
    std::string line = text.substr(at + key.size(), lineEnd - at - key.size());
    if (lastOfRange) {
        const auto dash = line.find('-');
        if (dash == std::string::npos) return std::nullopt;
        line = line.substr(dash + 1);
    }
    return std::stoull(line);
}

// Runs fsstat at offset 0 and turns its text into bytes. Size is (last sector of the range + 1)
// times the sector size, so a range ending at 16383 with 512-byte sectors gives 8 MiB. Missing
// keys count as 0 through value_or, which is why the caller asserts a nonzero cluster size.
TskGeometry FsstatGeometry(const std::string& image, BFileSystemType fs) {
    const std::string text = korvel::test::tsk::fsstat(image, 0);
    TskGeometry g;
    const u64 sector = FirstNumberAfter(text, "Sector Size:", false).value_or(0);
    g.clusterSize = FirstNumberAfter(text, "Cluster Size:", false).value_or(0);
    // NTFS numbers clusters from the start of the volume, so cluster 0 is at offset 0.
    if (fs == BFS_NTFS) {
        g.size = (FirstNumberAfter(text, "Total Sector Range:", true).value_or(0) + 1) * sector;
        g.firstClusterOffset = 0;
    } else if (fs == BFS_EXFAT) {
        g.size = (FirstNumberAfter(text, "Range:", true).value_or(0) + 1) * sector;
        // Example: a cluster heap at sector 100 with 512-byte sectors and 4096-byte clusters gives
        // 51200 - 8192 = 43008.
        g.firstClusterOffset = FirstNumberAfter(text, "** Cluster Heap:", false).value_or(0) * sector - 2 * g.clusterSize;
    } else {
        g.size = (FirstNumberAfter(text, "Total Range:", true).value_or(0) + 1) * sector;
        g.firstClusterOffset = FirstNumberAfter(text, "** Cluster Area:", false).value_or(0) * sector - 2 * g.clusterSize;
    }
    return g;
}

// Each fixture present is opened as a generic image and must come back as a volume image whose
// type, cluster size, first-cluster offset, size and names match what fsstat reports. Fixtures
// that are absent are skipped one by one. OptionalFixtures remembers which were present for the
// final KORVEL_SKIP_IF_PARTIAL.
TEST(KXDeviceImages, VolumeImagesOpenWithTheGeometryFsstatSees) {
    if (!korvel::test::tsk::available()) GTEST_SKIP() << "The Sleuth Kit is not installed";
    const FixtureCase cases[] = {
        {"fat16.img", BFS_FAT16}, {"fat32.img", BFS_FAT32}, {"ntfs512.img", BFS_NTFS},
        {"ntfs4k.img", BFS_NTFS}, {"exfat.img", BFS_EXFAT},
    };
    korvel::test::OptionalFixtures optional;
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.image);
        if (!optional.Have(c.image)) continue;
        const std::string path = korvel::test::fixturePath(c.image);
        SourceGuard guard(path);
        const TskGeometry want = FsstatGeometry(path, c.fs);
        // A zero here means fsstat's output lacked the key, and every later compare would be
        // meaningless.
        ASSERT_NE(want.clusterSize, 0u);
        BFile file(BString(path.c_str()));
        DevicePtr device = OpenDevice(file, BDT_IMAGE);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetType(), BDT_VOLUME_IMAGE);
        EXPECT_EQ(device->GetFileSystemType(), c.fs);
        EXPECT_EQ(device->GetSectorSize(), 512u);
        EXPECT_EQ(device->GetClusterSize(), want.clusterSize);
        EXPECT_EQ(device->GetFirstClusterOffset(), want.firstClusterOffset);
        if (c.fs == BFS_NTFS) {
            // The boot sector counts the volume without the backup boot sector after it.
            EXPECT_GE(device->GetSize(), want.size);
            EXPECT_LE(device->GetSize(), want.size + 512);
        } else {
            EXPECT_EQ(device->GetSize(), want.size);
        }
        // Called with BFS_UNKNOWN, GetFileSystemName returns the name of the detected system, so
        // this shows the name is built from it.
        EXPECT_EQ(Utf8(device->GetShowName()), "PartitionImg(" + Utf8(device->GetFileSystemName(BFS_UNKNOWN)) + ")");
        EXPECT_EQ(Utf8(device->GetName()), "NoName");
        EXPECT_EQ(Utf8(device->GetImgName()), c.image);

        // Cluster-addressed reads land where fsstat puts the data area.
        std::vector<u8> viaDevice(device->GetClusterSize());
        // ReadEx addresses bytes from the first-cluster offset, so 2 × cluster size is cluster 2,
        // the first data cluster. The raw file holds the same bytes at firstClusterOffset + 2 ×
        // clusterSize.
        ASSERT_TRUE(device->ReadEx(2 * u64(device->GetClusterSize()), viaDevice.data(), device->GetClusterSize()));
        const std::vector<u8> whole = ReadWhole(path);
        const u64 at = want.firstClusterOffset + 2 * want.clusterSize;
        ASSERT_LE(at + want.clusterSize, whole.size());
        EXPECT_EQ(0, std::memcmp(viaDevice.data(), whole.data() + at, want.clusterSize));
    }
    KORVEL_SKIP_IF_PARTIAL(optional);
}

// Without fixtures: a FAT16 volume made here with mkfs.fat opens through every image kind.
TEST(KXDeviceImages, MkfsFatImageAsDiskImageBecomesVolume) {
    // Builds an 8 MiB FAT16 volume with 2 sectors per cluster, so clusters are 2 × 512 = 1024
    // bytes. Whichever image kind is requested, the boot sector makes it a volume image labelled
    // "Partition".
    if (!korvel::test::haveProgram("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_EQ(korvel::test::runCommand({"truncate", "-s", "8M", path}), 0);
    ASSERT_EQ(korvel::test::runCommand({"mkfs.fat", "-F", "16", "-s", "2", path}), 0);
    SourceGuard guard(path);
    for (BDeviceType kind : {BDT_IMAGE, BDT_DISK_IMAGE, BDT_VOLUME_IMAGE}) {
        BFile file(BString(path.c_str()));
        DevicePtr device = OpenDevice(file, kind);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetType(), BDT_VOLUME_IMAGE);
        EXPECT_EQ(device->GetFileSystemType(), BFS_FAT16);
        EXPECT_EQ(device->GetClusterSize(), 1024u);
        EXPECT_EQ(Utf8(device->GetShowName()), "PartitionImg(FAT16)");
        EXPECT_EQ(Utf8(device->GetVolumeLabel()), "Partition");
    }
}

// ---------------------------------------------------------------------------------------------------
// Reads, extents and children over an in-memory disk.

TEST(KXDeviceReads, BoundedReadsStopAtTheExtent) {
    // A 10 MiB pattern with no trailer and no boot sector stays a plain disk image whose size is
    // the whole buffer.
    MemoryFile file(Pattern(10 << 20), false, u"disk.bin");
    DevicePtr device = OpenDevice(file, BDT_DISK_IMAGE);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->GetType(), BDT_DISK_IMAGE);
    const u64 size = device->GetSize();
    ASSERT_EQ(size, 10u << 20);
    std::vector<u8> buf(4096, 0xCC);
    // A bounded read starting exactly at the end fails outright.
    EXPECT_FALSE(device->Read(size, buf.data(), 4096, true));
    // A bounded read that starts 512 bytes before the end succeeds: it returns those 512 real
    // bytes and zero-fills the remaining 3584.
    ASSERT_TRUE(device->Read(size - 512, buf.data(), 4096, true));
    EXPECT_EQ(0, std::memcmp(buf.data(), file.Bytes().data() + size - 512, 512));
    EXPECT_TRUE(std::all_of(buf.begin() + 512, buf.end(), [](u8 b) { return b == 0; }));
    // Unbounded reads past the source are short and therefore fail, leaving no stale bytes.
    std::fill(buf.begin(), buf.end(), 0xCC);
    EXPECT_FALSE(device->Read(size - 512, buf.data(), 4096, false));
    EXPECT_TRUE(std::all_of(buf.begin() + 512, buf.end(), [](u8 b) { return b == 0; }));
    // Devices are never written.
    EXPECT_FALSE(device->Write(0, buf.data(), 512, true));
    EXPECT_EQ(0, std::memcmp(file.Bytes().data(), Pattern(512).data(), 512));
}

// CreateChild takes a start and end offset on the parent, then cluster size, first-cluster offset
// and file system. A child's size is end minus start, clipped to the parent. Children are numbered
// PartitionN in creation order and chained through GetChild and GetBrother.
TEST(KXDeviceReads, ChildExtentsClippingNamingAndResume) {
    MemoryFile file(Pattern(10 << 20), false, u"disk.bin");
    DevicePtr disk = OpenDevice(file, BDT_DISK_IMAGE);
    ASSERT_TRUE(disk);
    // GetChildCount and EnableResumeMerge are used through KXDevice rather than the IBDevice
    // interface.
    auto* parent = static_cast<KXDevice*>(disk.get());
    const u64 MiB = 1 << 20;

    IBDevice* child = disk->CreateChild(MiB, 2 * MiB, 4096, 0, BFS_NTFS);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetType(), BDT_VOLUME_IMAGE);
    EXPECT_EQ(child->GetSize(), MiB);
    EXPECT_EQ(child->GetParent(), disk.get());
    std::vector<u8> buf(512);
    // Child offsets are relative to the child's start, so offset MiB is its end and the read
    // fails, while offset 0 reads the parent's bytes at MiB.
    EXPECT_FALSE(child->Read(MiB, buf.data(), 512, true));
    ASSERT_TRUE(child->Read(0, buf.data(), 512, true));
    EXPECT_EQ(0, std::memcmp(buf.data(), file.Bytes().data() + MiB, 512));

    IBDevice* second = disk->CreateChild(3 * MiB, 4 * MiB, 4096, 0, BFS_NTFS);
    // This range asks for 8–64 MiB of a 10 MiB disk and is clipped to 8–10 MiB, so the child is 2
    // MiB.
    IBDevice* clipped = disk->CreateChild(8 * MiB, 64 * MiB, 4096, 0, BFS_NTFS);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(clipped, nullptr);
    EXPECT_EQ(clipped->GetSize(), 2 * MiB);
    EXPECT_EQ(Utf8(child->GetShowName()), "Partition1(NTFS)");
    EXPECT_EQ(Utf8(second->GetShowName()), "Partition2(NTFS)");
    EXPECT_EQ(Utf8(clipped->GetShowName()), "Partition3(NTFS)");
    EXPECT_EQ(parent->GetChildCount(), 3u);
    EXPECT_EQ(disk->GetChild(), child);
    EXPECT_EQ(child->GetBrother(), second);
    EXPECT_EQ(second->GetBrother(), clipped);

    // An empty or inverted range makes no child.
    EXPECT_EQ(disk->CreateChild(5 * MiB, 5 * MiB, 4096, 0, BFS_NTFS), nullptr);
    // Starts past the 10 MiB end, so nothing remains after clipping.
    EXPECT_EQ(disk->CreateChild(20 * MiB, 30 * MiB, 4096, 0, BFS_NTFS), nullptr);

    IBDevice* deep = disk->CreateChild(0, 10 * MiB, 512, 0, BFS_UNKNOWN);
    ASSERT_NE(deep, nullptr);
    deep->SetShowName(BString("Deep"));

    // Resume mode reuses equal children (the clipped one too), never "Deep".
    parent->EnableResumeMerge();
    EXPECT_EQ(disk->CreateChild(MiB, 2 * MiB, 4096, 0, BFS_NTFS), child);
    EXPECT_EQ(disk->CreateChild(8 * MiB, 64 * MiB, 4096, 0, BFS_NTFS), clipped);
    IBDevice* deepAgain = disk->CreateChild(0, 10 * MiB, 512, 0, BFS_UNKNOWN);
    EXPECT_NE(deepAgain, deep);
    EXPECT_NE(deepAgain, nullptr);
    EXPECT_EQ(parent->GetChildCount(), 5u);

    // ClearFile drops the children and resume mode.
    disk->ClearFile();
    EXPECT_EQ(disk->GetChild(), nullptr);
    // Numbering restarts at 1 once ClearFile has dropped the old children.
    IBDevice* fresh = disk->CreateChild(MiB, 2 * MiB, 4096, 0, BFS_FAT32);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Utf8(fresh->GetShowName()), "Partition1(FAT32)");
    EXPECT_EQ(parent->GetChildCount(), 1u);
}

// A clone has the same size and show name as the original but no parent, and reads the same bytes
// through its own handle.
TEST(KXDeviceReads, CloneReadsTheSameSourceIndependently) {
    MemoryFile file(Pattern(1 << 20), false, u"disk.bin");
    DevicePtr disk = OpenDevice(file, BDT_DISK_IMAGE);
    ASSERT_TRUE(disk);
    DevicePtr clone(disk->Clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetSize(), disk->GetSize());
    EXPECT_EQ(Utf8(clone->GetShowName()), Utf8(disk->GetShowName()));
    EXPECT_EQ(clone->GetParent(), nullptr);
    std::vector<u8> a(512), b(512);
    ASSERT_TRUE(disk->Read(4096, a.data(), 512, true));
    ASSERT_TRUE(clone->Read(4096, b.data(), 512, true));
    EXPECT_EQ(a, b);
}

// Sector 100 of a 1 MiB file is made to fail through the platform fault hook. A 64 KiB read from
// sector 64 spans sectors 64–191. It succeeds, with sector 100 zero-filled and every other byte
// matching the pattern.
TEST(KXDeviceReads, UnreadableSectorCostsOnlyThatSector) {
    TempDir dir;
    const std::string path = dir.file("bad.img");
    const auto bytes = Pattern(1 << 20);
    WriteFile(path, bytes);
    ASSERT_TRUE(platform::setFaultSectors(path, 512, {100}));
    {
        SourceGuard guard(path);
        BFile file(BString(path.c_str()));
        DevicePtr device = OpenDevice(file, BDT_DISK_IMAGE);
        ASSERT_TRUE(device);
        std::vector<u8> buf(64 * 1024, 0xCC);
        ASSERT_TRUE(device->Read(64 * 512, buf.data(), static_cast<u32>(buf.size()), true));
        for (std::size_t i = 0; i < buf.size(); ++i) {
            const std::size_t abs = 64 * 512 + i;
            ASSERT_EQ(buf[i], abs / 512 == 100 ? 0 : bytes[abs]) << abs;
        }
    }
    platform::clearFaultSectors();
}

// 64 KiB of 0x5A holds no boot sector, so a requested volume image stays a volume with Unknown
// file system and default names. The table then checks the name for each type, where a value with
// no name here gives an empty string.
TEST(KXDeviceNames, FileSystemNamesAndUnrecognisedVolumeImage) {
    MemoryFile file(std::vector<u8>(64 * 1024, 0x5A), false, u"blank.img");
    DevicePtr device = OpenDevice(file, BDT_VOLUME_IMAGE);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetType(), BDT_VOLUME_IMAGE);
    EXPECT_EQ(Utf8(device->GetName()), "NoName");
    EXPECT_EQ(Utf8(device->GetShowName()), "PartitionImg(Unknown)");
    EXPECT_EQ(device->GetSectorSize(), 512u);
    const std::pair<BFileSystemType, const char*> names[] = {
        {BFS_NTFS, "NTFS"}, {BFS_FAT32, "FAT32"}, {BFS_FAT16, "FAT16"}, {BFS_EXFAT, "ExFAT"},
        {BFS_HFSP, "HFSP"}, {static_cast<BFileSystemType>(7), ""}, {BFS_UNKNOWN, "Unknown"},
    };
    for (const auto& [fs, name] : names) EXPECT_EQ(Utf8(device->GetFileSystemName(fs)), name) << fs;

    // An all-zero buffer opened as a generic image is not recognised as a volume, so it becomes a
    // disk image named "DiskImg" with label "Disk".
    MemoryFile diskFile(std::vector<u8>(64 * 1024, 0), false, u"blank.img");
    DevicePtr disk = OpenDevice(diskFile, BDT_IMAGE);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->GetType(), BDT_DISK_IMAGE);
    EXPECT_EQ(Utf8(disk->GetShowName()), "DiskImg");
    EXPECT_EQ(Utf8(disk->GetVolumeLabel()), "Disk");
}

// A boot sector at offset 0 makes even a requested disk image become an NTFS volume image.
TEST(KXDeviceNames, NtfsBootSectorInADiskImageMakesAVolume) {
    KORVEL_REQUIRE_FIXTURE("ntfs512.img");
    std::vector<u8> bytes = ReadWhole(korvel::test::fixturePath("ntfs512.img"));
    ASSERT_GT(bytes.size(), 4096u);
    MemoryFile file(bytes, false, u"ntfs.img");
    DevicePtr device = OpenDevice(file, BDT_DISK_IMAGE);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetType(), BDT_VOLUME_IMAGE);
    EXPECT_EQ(device->GetFileSystemType(), BFS_NTFS);
    EXPECT_EQ(Utf8(device->GetShowName()), "PartitionImg(NTFS)");
    EXPECT_EQ(Utf8(device->GetFileSystemName(BFS_UNKNOWN)), "NTFS");
}

// ---------------------------------------------------------------------------------------------------
// Image trailers.

std::vector<u8> Trailer(u32 kind, u64 size, u32 sectorSize, u32 clusterSize, u64 firstCluster, u32 fs) {
    // Fills only the fields under test and serialises them with the name "/dev/sdz" and show name
    // "Show" into kImgTrailerSize bytes.
    BImgFileFlag t;
    t.m_Type = kind;
    t.m_Size = size;
    t.m_SectorSize = sectorSize;
    t.m_ClusterSize = clusterSize;
    t.m_FirstClusterOffset = firstCluster;
    t.m_FileSystemType = fs;
    u8 out[kImgTrailerSize];
    KXBuildImgTrailer(t, u"/dev/sdz", u"Show", out);
    return std::vector<u8>(out, out + kImgTrailerSize);
}

// Every case appends a trailer to 64 KiB of zeros. A believed trailer sets the type, sector size
// and names. Otherwise the whole file, trailer included, is a 512-byte-sector disk image named
// "NoName". In this table the size must equal the bytes before the trailer exactly. Sector sizes
// 0, 3, 1536 and 65536, clusters of 3000 or 1 GiB, kind 2, file system 9 and a first cluster past
// the end are all refused. A first cluster that wraps below zero on FAT is accepted.
TEST(KXDeviceTrailer, OnlySoundTrailersAreBelieved) {
    const u64 data = 64 * 1024;
    struct Case {
        const char* what;
        u32 kind;
        u64 size;
        u32 sectorSize;
        u32 clusterSize;
        u64 firstCluster;
        u32 fs;
        bool believed;
    };
    const Case cases[] = {
        {"sound volume", 9, data, 512, 4096, 8192, BFS_NTFS, true},
        {"sound disk, 4K sectors", 8, data, 4096, 4096, 0, BFS_UNKNOWN, true},
        {"FAT cluster 0 before the start", 9, data, 512, 2048, u64(0) - 1024, BFS_FAT16, true},
        {"sector size 0", 9, data, 0, 4096, 0, BFS_NTFS, false},
        {"sector size 3", 9, data, 3, 4096, 0, BFS_NTFS, false},
        {"sector size 65536", 9, data, 65536, 65536, 0, BFS_NTFS, false},
        {"sector size 1024+512", 9, data, 1536, 4096, 0, BFS_NTFS, false},
        {"size beyond the file", 9, data * 4, 512, 4096, 0, BFS_NTFS, false},
        {"size short of the file", 9, data - 512, 512, 4096, 0, BFS_NTFS, false},
        {"size near 2^64", 9, ~u64(0) - 100, 512, 4096, 0, BFS_NTFS, false},
        {"kind 2", 2, data, 512, 4096, 0, BFS_NTFS, false},
        {"cluster not a power of two", 9, data, 512, 3000, 0, BFS_NTFS, false},
        {"cluster 1 GiB", 9, data, 512, 1u << 30, 0, BFS_NTFS, false},
        {"first cluster past the end", 9, data, 512, 4096, data * 2, BFS_NTFS, false},
        {"file system 9", 9, data, 512, 4096, 0, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bytes(data, 0);
        const auto t = Trailer(c.kind, c.size, c.sectorSize, c.clusterSize, c.firstCluster, c.fs);
        bytes.insert(bytes.end(), t.begin(), t.end());
        MemoryFile file(bytes, false, u"t.img");
        BImgFileFlag parsed;
        // GetImgInfor on its own must agree with what Open decides for the same file.
        EXPECT_EQ(KXDevice::GetImgInfor(&file, parsed), c.believed);
        DevicePtr device = OpenDevice(file, BDT_IMAGE);
        ASSERT_TRUE(device);
        if (c.believed) {
            EXPECT_EQ(device->GetType(), c.kind);
            EXPECT_EQ(device->GetSectorSize(), c.sectorSize);
            EXPECT_EQ(Utf8(device->GetName()), "/dev/sdz");
            EXPECT_EQ(Utf8(device->GetShowName()), "Show");
        } else {
            // No trailer: the whole file is a disk image of 512-byte sectors.
            EXPECT_EQ(device->GetType(), BDT_DISK_IMAGE);
            EXPECT_EQ(device->GetSectorSize(), 512u);
            EXPECT_EQ(device->GetSize(), bytes.size());
            EXPECT_EQ(Utf8(device->GetName()), "NoName");
        }
        std::vector<u8> buf(4096);
        // At exactly GetSize a bounded read fails. For a believed trailer, this shows the
        // trailer's bytes are not part of the device.
        EXPECT_FALSE(device->Read(device->GetSize(), buf.data(), 4096, true));
    }
}

// Covers inputs that must not yield a trailer or must fail cleanly: a file that is nothing but a
// trailer, an empty file, a truncated volume, a file shorter than a sector, and a path that cannot
// be opened.
TEST(KXDeviceTrailer, BadFilesFailClearly) {
    // Exactly 4,096 bytes holding a perfect trailer: never taken as one.
    {
        const auto t = Trailer(9, 0, 512, 4096, 0, BFS_NTFS);
        MemoryFile file(t, false, u"t.img");
        BImgFileFlag parsed;
        EXPECT_FALSE(KXDevice::GetImgInfor(&file, parsed));
    }
    // Zero-length file: no device.
    {
        MemoryFile file(std::vector<u8>{}, false, u"empty.img");
        EXPECT_FALSE(OpenDevice(file, BDT_IMAGE));
        EXPECT_FALSE(OpenDevice(file, BDT_VOLUME_IMAGE));
    }
    // A truncated FAT image: still a FAT16 volume, but the device ends where the file ends (the boot
    // sector's 16 MiB is a claim), and reads past what is present fail.
    korvel::test::OptionalFixtures optional;
    if (optional.Have("fat16.img")) {
        std::vector<u8> bytes = ReadWhole(korvel::test::fixturePath("fat16.img"));
        // Cuts the image to 300 KiB, well short of the size its boot sector claims. The device
        // size follows the file instead.
        bytes.resize(300 * 1024);
        MemoryFile file(bytes, false, u"cut.img");
        DevicePtr device = OpenDevice(file, BDT_IMAGE);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetFileSystemType(), BFS_FAT16);
        EXPECT_EQ(device->GetSize(), 300u * 1024);
        std::vector<u8> buf(4096, 0xCC);
        EXPECT_TRUE(device->Read(0, buf.data(), 4096, true));
        EXPECT_FALSE(device->Read(1 << 20, buf.data(), 4096, true));
        // A read across the end brings what is there and zeros for the rest.
        std::fill(buf.begin(), buf.end(), 0xCC);
        EXPECT_TRUE(device->Read(300 * 1024 - 512, buf.data(), 4096, true));
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512, bytes.end() - 512));
        EXPECT_TRUE(std::all_of(buf.begin() + 512, buf.end(), [](u8 b) { return b == 0; }));
    }
    // Smaller than a sector.
    {
        // 100 bytes: the device size is the file size, and a sector read returns those 100 bytes
        // followed by zeros.
        MemoryFile file(std::vector<u8>(100, 0xEB), false, u"tiny.img");
        DevicePtr device = OpenDevice(file, BDT_IMAGE);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetSize(), 100u);
        std::vector<u8> buf(512, 0xCC);
        EXPECT_TRUE(device->Read(0, buf.data(), 512, true));
        EXPECT_TRUE(std::all_of(buf.begin() + 100, buf.end(), [](u8 b) { return b == 0; }));
    }
    // A path that cannot be opened, as every kind.
    for (BDeviceType kind : {BDT_DISK, BDT_VOLUME, BDT_IMAGE}) {
        BFile file(BString("/nonexistent/korvel/disk"));
        EXPECT_FALSE(OpenDevice(file, kind));
    }
    KORVEL_SKIP_IF_PARTIAL(optional);
}

// Records m_Done from each image-progress event. IsStop turns true once the number of recorded
// events reaches m_StopAfter, so 0 stops before any progress and the default -1 never stops.
class ProgressCallback : public BICallback {
public:
    void Callback(IBDevice*, BCallbackType kind, void* argument) override {
        if (kind == CALLBACK_IMAGE_PROGRESS) m_Done.push_back(static_cast<BImgProgress*>(argument)->m_Done);
    }
    bool IsStop() override { return m_StopAfter >= 0 && static_cast<int>(m_Done.size()) >= m_StopAfter; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
    int m_StopAfter = -1;
    std::vector<u64> m_Done;
};

// CreateImg copies the device's bytes and appends a trailer. Writing to the source itself is
// refused, and a stopped copy leaves no file. A finished copy reopens as a volume image with the
// same geometry, named after the source file and carrying the show name set here.
TEST(KXDeviceTrailer, CreateImgRoundTripAndNeverWritesTheSource) {
    KORVEL_REQUIRE_FIXTURE("fat32.img");
    const std::string source = korvel::test::fixturePath("fat32.img");
    SourceGuard guard(source);
    TempDir dir;
    BFile file(BString(source.c_str()));
    DevicePtr device = OpenDevice(file, BDT_IMAGE);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->GetFileSystemType(), BFS_FAT32);
    // The show name goes into the trailer, so the reopened image can be checked for it.
    device->SetShowName(BString("My volume"));

    // The source itself as output: refused, and the source stays (the guard checks its bytes).
    {
        BFile out(BString(source.c_str()));
        EXPECT_FALSE(device->CreateImg(&out, nullptr));
        EXPECT_TRUE(std::filesystem::exists(source));
    }
    // A stop request deletes the partial image.
    {
        const std::string stopped = dir.file("stopped.img");
        BFile out(BString(stopped.c_str()));
        ProgressCallback cb;
        cb.m_StopAfter = 0;
        // With m_StopAfter 0, IsStop is already true before the first progress event.
        EXPECT_FALSE(device->CreateImg(&out, &cb));
        EXPECT_FALSE(std::filesystem::exists(stopped));
    }
    const std::string imagePath = dir.file("copy.img");
    ProgressCallback cb;
    {
        BFile out(BString(imagePath.c_str()));
        ASSERT_TRUE(device->CreateImg(&out, &cb));
    }
    EXPECT_EQ(cb.m_Done, (std::vector<u64>{0}));  // 40 MiB: one whole 32 MiB chunk
    const std::vector<u8> original = ReadWhole(source);
    const std::vector<u8> copy = ReadWhole(imagePath);
    // The copy is the device's bytes followed by exactly one trailer.
    ASSERT_EQ(copy.size(), device->GetSize() + kImgTrailerSize);
    EXPECT_EQ(0, std::memcmp(copy.data(), original.data(), device->GetSize()));

    BFile again(BString(imagePath.c_str()));
    DevicePtr reopened = OpenDevice(again, BDT_IMAGE);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->GetType(), BDT_VOLUME_IMAGE);
    EXPECT_EQ(reopened->GetSize(), device->GetSize());
    EXPECT_EQ(reopened->GetSectorSize(), device->GetSectorSize());
    EXPECT_EQ(reopened->GetClusterSize(), device->GetClusterSize());
    EXPECT_EQ(reopened->GetFirstClusterOffset(), device->GetFirstClusterOffset());
    EXPECT_EQ(reopened->GetFileSystemType(), BFS_FAT32);
    // The trailer's name is the source file's name, not the "NoName" an untrailed image would get.
    EXPECT_EQ(Utf8(reopened->GetName()), "fat32.img");
    EXPECT_EQ(Utf8(reopened->GetShowName()), "My volume");
}

// ---------------------------------------------------------------------------------------------------
// Loop devices (root).

TEST(KXDeviceLoop, LoopDeviceOpensAsDiskWithKernelGeometry) {
    // For 512- and 4096-byte logical sectors, a loop device over a pattern file opens as a disk
    // with the kernel's sector size and the file's exact size. Its show name is "Disk" plus the
    // platform disk number. 6 MiB + 12 KiB is a multiple of 4096, so both sector sizes divide it.
    if (!korvel::test::LoopDevice::available()) GTEST_SKIP() << "needs root and loop devices";
    TempDir dir;
    for (u32 sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        const std::string path = dir.file("loop" + std::to_string(sectorSize) + ".img");
        const std::vector<u8> bytes = Pattern((6 << 20) + 12 * 1024);  // a size no other test uses
        WriteFile(path, bytes);
        SourceGuard guard(path);
        korvel::test::LoopDevice loop(path, false, sectorSize);
        ASSERT_TRUE(loop.ok());
        BFile file(BString(loop.path().c_str()));
        DevicePtr device = OpenDevice(file, BDT_DISK);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->GetType(), BDT_DISK);
        EXPECT_EQ(device->GetSize(), bytes.size());
        EXPECT_EQ(device->GetSectorSize(), sectorSize);
        EXPECT_EQ(Utf8(device->GetName()), loop.path());
        const auto number = platform::diskNumberOf(loop.path());
        ASSERT_TRUE(number.has_value());
        EXPECT_EQ(Utf8(device->GetShowName()), "Disk " + std::to_string(*number));
        std::vector<u8> buf(sectorSize);
        // Reading the last whole sector shows the size and the sector addressing agree with the
        // backing file.
        ASSERT_TRUE(device->Read(device->GetSize() - sectorSize, buf.data(), sectorSize, true));
        EXPECT_EQ(buf, std::vector<u8>(bytes.end() - sectorSize, bytes.end()));

        // The device node cannot be opened for writing, so it can be no image's output either.
        BFile writer(BString(loop.path().c_str()));
        // Opening the node read-write is expected to fail, and a write through the unopened file
        // returns 0 bytes.
        EXPECT_FALSE(writer.Open(ACCESS_READ_WRITE, BDT_UNKNOWN));
        EXPECT_EQ(writer.Write("x", 1, 0), 0u);
        BFile out(BString(loop.path().c_str()));
        EXPECT_FALSE(device->CreateImg(&out, nullptr));

        EXPECT_TRUE(device->IsDevcieExist());
        // Closed first: a loop device still held open is only detached when its last user closes it.
        EXPECT_TRUE(device->Close());
        loop.detach();
        // Once the loop device is detached, the node no longer answers as an existing device.
        EXPECT_FALSE(device->IsDevcieExist());
    }
}

}  // namespace
