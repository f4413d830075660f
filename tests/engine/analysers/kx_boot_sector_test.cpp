// The boot-sector probes of the analysers, run on devices: volumes formatted here with the Debian tools
// (and an HFS+ header written with python3), opened as volume devices of 512- and 4096-byte sectors.
// Each volume is claimed by exactly its own probe, and the device's own probe agrees.
#include "kx_exfat.h"
#include "kx_fat16.h"
#include "kx_fat32.h"
#include "kx_hfsp.h"
#include "kx_ntfs.h"

#include "fixtures.h"
#include "kx_device.h"
#include "memory_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using korvel::test::haveProgram;
using korvel::test::MemoryFile;
using korvel::test::runCommand;
using korvel::test::shellQuote;

using Probe = bool (*)(IBDevice*, u32&, u64&, u64&);

struct NamedProbe {
    BFileSystemType fs;
    Probe probe;
};

const NamedProbe kProbes[] = {
    {BFS_NTFS, &KXCNTFS::AnalyzeDbr}, {BFS_FAT32, &KXFAT32::AnalyzeDbr}, {BFS_EXFAT, &KXExFat::AnalyzeDbr},
    {BFS_HFSP, &KXHFSP::AnalyzeDbr},  {BFS_FAT16, &KXFAT16::AnalyzeDbr},
};

struct Volume {
    const char* name;
    const char* tool;
    const char* command;  // shell command; $IMG is the image path
    BFileSystemType fs;
    u32 cluster;
    u64 size;
};

// Sizes as each tool writes them: mkntfs leaves the last sector for the backup boot sector, mkfs.fat
// rounds the FAT32 volume down to whole tracks (fsstat: sectors 0 - 614375).
const Volume kVolumes[] = {
    {"fat16", "mkfs.fat", "truncate -s 20M $IMG && mkfs.fat -F 16 -s 4 $IMG", BFS_FAT16, 2048, 20u << 20},
    {"fat32", "mkfs.fat", "truncate -s 300M $IMG && mkfs.fat -F 32 -s 8 $IMG", BFS_FAT32, 4096, 614376ull * 512},
    {"ntfs", "mkntfs", "truncate -s 64M $IMG && mkntfs -F -Q -q -c 4096 $IMG", BFS_NTFS, 4096, (64u << 20) - 512},
    {"exfat", "mkfs.exfat", "truncate -s 64M $IMG && mkfs.exfat -c 32K $IMG", BFS_EXFAT, 32768, 64u << 20},
    {"hfsplus", "python3",
     "python3 -c 'import struct,sys; h=bytearray(512); h[0:2]=b\"H+\"; h[8:12]=b\"HFSJ\"; "
     "struct.pack_into(\">II\",h,40,4096,2560); open(sys.argv[1],\"wb\").write(bytes(1024)+h+bytes(6656))' $IMG",
     BFS_HFSP, 4096, 10u << 20},
};

void PrintTo(const Volume& volume, std::ostream* os)
{
    *os << volume.name;
}

// The first 64 KiB of a freshly made volume: every probe reads within it.
std::vector<u8> MakeVolumeHead(const Volume& volume, std::string& error)
{
    char pattern[] = "/tmp/kx_boot_sector_XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) {
        error = "no scratch folder";
        return {};
    }
    const std::string image = std::string(dir) + "/volume.img";
    std::string command = volume.command;
    for (std::size_t at; (at = command.find("$IMG")) != std::string::npos;)
        command.replace(at, 4, shellQuote(image));
    int status = -1;
    runCommand(command + " >/dev/null 2>&1", &status);
    std::vector<u8> bytes(64 * 1024);
    std::ifstream in(image, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (status != 0 || bytes.size() < 4096)
        error = std::string("making the volume failed: ") + volume.command;
    return bytes;
}

struct DeviceDeleter {
    void operator()(KXDevice* device) const
    {
        if (device != nullptr)
            device->Release();
    }
};

class BootSectorProbeTest : public ::testing::TestWithParam<Volume> {};

TEST_P(BootSectorProbeTest, OnlyItsOwnProbeClaimsTheVolume)
{
    const Volume& volume = GetParam();
    if (!haveProgram(volume.tool) || !haveProgram("truncate"))
        GTEST_SKIP() << volume.tool << " or truncate is not installed";
    std::string error;
    const std::vector<u8> head = MakeVolumeHead(volume, error);
    ASSERT_TRUE(error.empty()) << error;

    for (u32 sectorSize : {512u, 4096u}) {
        SCOPED_TRACE("device sector size " + std::to_string(sectorSize));
        MemoryFile file(head, false, u"volume.img");
        file.SetSectorSize(sectorSize);
        std::unique_ptr<KXDevice, DeviceDeleter> device(KXDevice::GetInstance(BDT_VOLUME));
        ASSERT_TRUE(device && device->Open(&file));
        ASSERT_EQ(device->GetSectorSize(), sectorSize);

        // Opening the volume ran the device's probe in table order.
        EXPECT_EQ(device->GetFileSystemType(), volume.fs);
        EXPECT_EQ(device->GetClusterSize(), volume.cluster);
        // The device holds what is present (the head of the volume), not what its boot sector claims.
        EXPECT_EQ(device->GetSize(), std::min<u64>(volume.size, head.size()));

        for (const NamedProbe& probe : kProbes) {
            u32 cluster = 11;
            u64 first = 22;
            u64 size = 33;
            const bool claimed = probe.probe(device.get(), cluster, first, size);
            EXPECT_EQ(claimed, probe.fs == volume.fs) << "probe of file system " << probe.fs;
            if (claimed) {
                EXPECT_EQ(cluster, volume.cluster);
                EXPECT_EQ(first, device->GetFirstClusterOffset());
                EXPECT_EQ(size, volume.size);
            } else {
                EXPECT_EQ(cluster, 11u) << "outputs written although not recognised";
                EXPECT_EQ(first, 22u);
                EXPECT_EQ(size, 33u);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formatted, BootSectorProbeTest, ::testing::ValuesIn(kVolumes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BootSectorProbe, NullDeviceAndBlankVolumeAreRefused)
{
    MemoryFile file(std::vector<u8>(64 * 1024, 0), false, u"blank.img");
    std::unique_ptr<KXDevice, DeviceDeleter> device(KXDevice::GetInstance(BDT_VOLUME));
    ASSERT_TRUE(device && device->Open(&file));
    EXPECT_EQ(device->GetFileSystemType(), BFS_UNKNOWN);
    for (const NamedProbe& probe : kProbes) {
        u32 cluster = 1;
        u64 first = 2;
        u64 size = 3;
        EXPECT_FALSE(probe.probe(nullptr, cluster, first, size));
        EXPECT_FALSE(probe.probe(device.get(), cluster, first, size));
        EXPECT_EQ(cluster, 1u);
        EXPECT_EQ(first, 2u);
        EXPECT_EQ(size, 3u);
    }
}

}  // namespace
