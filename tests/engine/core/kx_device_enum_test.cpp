#include "kx_device_enum.h"

#include "disk_registry.h"
#include "fixtures.h"
#include "loop_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using korvel::test::SourceGuard;
using korvel::test::TempDir;

std::string Utf8(BString s) { return std::string(s.ToStr()); }

void WriteZeros(const std::string& path, std::size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(n, '\0');
}

std::vector<IBDevice*> Devices(KXDeviceEnum& e) {
    BList<IBDevice*>* list = nullptr;
    EXPECT_TRUE(e.GetDeivceList(&list));
    std::vector<IBDevice*> out;
    for (u32 i = 0; list && i < list->m_Count; ++i) out.push_back(list->m_Index[i]->m_Data);
    return out;
}

std::vector<IBDevice*> Named(KXDeviceEnum& e, const std::string& name) {
    std::vector<IBDevice*> out;
    for (IBDevice* d : Devices(e))
        if (Utf8(d->GetName()) == name) out.push_back(d);
    return out;
}

TEST(KXDeviceEnumImages, AddDeviceReplacesOrKeepsAndOrdersTheList) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("a"));
    std::filesystem::create_directory(dir.file("b"));
    const std::string first = dir.file("a/disk.img");
    const std::string second = dir.file("b/disk.img");
    WriteZeros(first, 64 * 1024);
    WriteZeros(second, 128 * 1024);
    SourceGuard g1(first), g2(second);

    KXDeviceEnum e;
    BList<IBDevice*>* none = nullptr;
    EXPECT_FALSE(e.GetDeivceList(nullptr));
    EXPECT_TRUE(e.GetDeivceList(&none));
    EXPECT_EQ(none->m_Count, 0u);

    BFile f1(BString(first.c_str()));
    IBDevice* d1 = e.AddDevice(&f1, BDT_IMAGE, false);
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(Utf8(d1->GetShowName()), "disk");  // the file name without its extension
    EXPECT_TRUE(f1.IsOpen());
    EXPECT_TRUE(e.IsImgDeviceExist(&e.m_ImageList, BString("DISK.IMG")));

    // Same name, keep = false: replaces the first image.
    BFile f2(BString(second.c_str()));
    IBDevice* d2 = e.AddDevice(&f2, BDT_IMAGE, false);
    ASSERT_NE(d2, nullptr);
    std::vector<IBDevice*> list = Devices(e);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], d2);
    EXPECT_EQ(d2->GetSize(), 128u * 1024);

    // keep = true: both stay, in order.
    BFile f3(BString(first.c_str()));
    IBDevice* d3 = e.AddDevice(&f3, BDT_IMAGE, true);
    ASSERT_NE(d3, nullptr);
    list = Devices(e);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], d2);
    EXPECT_EQ(list[1], d3);

    // Non-image kind: refused without opening the file.
    BFile f4(BString(first.c_str()));
    EXPECT_EQ(e.AddDevice(&f4, BDT_VOLUME, false), nullptr);
    EXPECT_FALSE(f4.IsOpen());
    // An empty file holds no device.
    const std::string empty = dir.file("empty.img");
    WriteZeros(empty, 0);
    BFile f5(BString(empty.c_str()));
    EXPECT_EQ(e.AddDevice(&f5, BDT_IMAGE, false), nullptr);
    EXPECT_FALSE(f5.IsOpen());
    EXPECT_EQ(Devices(e).size(), 2u);

    // Moving a device no list holds changes nothing; moving a listed one hands it to the caller.
    KXDevice* stranger = KXDevice::GetInstance(BDT_DISK);
    e.MoveDevice(stranger);
    EXPECT_EQ(Devices(e).size(), 2u);
    stranger->Release();
    // The last snapshot loses the moved device at once, before any new GetDeivceList: the caller
    // releases it right away, and a host still walking that snapshot must not meet it.
    BList<IBDevice*>* before = nullptr;
    ASSERT_TRUE(e.GetDeivceList(&before));
    ASSERT_EQ(before->m_Count, 2u);
    e.MoveDevice(d3);
    ASSERT_EQ(before->m_Count, 1u);
    EXPECT_EQ(before->m_Index[0]->m_Data, d2);
    d3->Release();
    EXPECT_EQ(Devices(e), std::vector<IBDevice*>{d2});

    // Deleting an image also takes it out of the last snapshot.
    BList<IBDevice*>* snapshot = nullptr;
    ASSERT_TRUE(e.GetDeivceList(&snapshot));
    ASSERT_EQ(snapshot->m_Count, 1u);
    e.DeleteImgDevice(BString("disk.img"));
    EXPECT_EQ(snapshot->m_Count, 0u);

    void* manager = &e;
    EXPECT_FALSE(KXDeviceEnum::GetFileManagerFromFileID(nullptr, &manager));
    EXPECT_EQ(manager, nullptr);
    EXPECT_TRUE(KXDeviceEnum::IsImgDevice(BDT_VOLUME_IMAGE));
    EXPECT_FALSE(KXDeviceEnum::IsImgDevice(BDT_VOLUME));
}

TEST(KXDeviceEnumLocal, LoopDisksAreListedOnceKeptAndReleasedWhenGone) {
    if (!korvel::test::LoopDevice::available()) GTEST_SKIP() << "needs root and loop devices";
    TempDir dir;
    const std::string a = dir.file("a.img");
    const std::string b = dir.file("b.img");
    WriteZeros(a, 4 << 20);
    WriteZeros(b, 8 << 20);
    SourceGuard ga(a), gb(b);
    korvel::test::LoopDevice loopA(a);
    korvel::test::LoopDevice loopB(b, false, 4096);
    ASSERT_TRUE(loopA.ok());
    ASSERT_TRUE(loopB.ok());

    KXDeviceEnum e;
    ASSERT_TRUE(e.EnumLocalDevice());
    // Other tests may attach loop devices meanwhile, so only these two are compared.
    IBDevice* const deviceA = Named(e, loopA.path()).at(0);
    IBDevice* const deviceB = Named(e, loopB.path()).at(0);
    for (const auto* loop : {&loopA, &loopB}) {
        SCOPED_TRACE(loop->path());
        const std::vector<IBDevice*> found = Named(e, loop->path());
        ASSERT_EQ(found.size(), 1u);  // each whole disk once
        EXPECT_EQ(found[0]->GetType(), BDT_DISK);
        const auto number = platform::diskNumberOf(loop->path());
        ASSERT_TRUE(number.has_value());
        EXPECT_EQ(Utf8(found[0]->GetShowName()), "Disk " + std::to_string(*number));
    }
    EXPECT_EQ(Named(e, loopB.path())[0]->GetSectorSize(), 4096u);
    EXPECT_EQ(Named(e, loopB.path())[0]->GetSize(), 8u << 20);
    EXPECT_TRUE(e.IsDeviceExist(BString(loopA.path().c_str())));

    // A second refresh keeps the same objects.
    ASSERT_TRUE(e.EnumLocalDevice());
    EXPECT_EQ(Named(e, loopA.path()), std::vector<IBDevice*>{deviceA});
    EXPECT_EQ(Named(e, loopB.path()), std::vector<IBDevice*>{deviceB});

    // A detached device disappears (and is released: the sanitizer's leak check would see it otherwise).
    loopA.detach();
    ASSERT_TRUE(e.EnumLocalDevice());
    EXPECT_TRUE(Named(e, loopA.path()).empty());
    EXPECT_EQ(Named(e, loopB.path()), std::vector<IBDevice*>{deviceB});
}

TEST(KXDeviceEnumLocal, MountedVolumeIsListedWithItsFileSystem) {
    if (!korvel::test::LoopDevice::available()) GTEST_SKIP() << "needs root and loop devices";
    TempDir dir;
    const std::string mnt = dir.file("mnt");
    std::filesystem::create_directory(mnt);
    // vfat where the kernel mounts it (recognised as FAT16), else ext2 (a volume of unknown type).
    for (const char* type : {"vfat", "ext2"}) {
        SCOPED_TRACE(type);
        const bool fat = std::string(type) == "vfat";
        const std::string tool = fat ? "mkfs.fat" : "mkfs.ext2";
        if (!korvel::test::haveProgram(tool)) continue;
        const std::string image = dir.file(std::string(type) + ".img");
        ASSERT_EQ(korvel::test::runCommand({"truncate", "-s", "16M", image}), 0);
        const std::vector<std::string> mkfs = fat ? std::vector<std::string>{tool, "-F", "16", "-s", "4", "-n", "KXVOL", image}
                                                  : std::vector<std::string>{tool, "-q", "-L", "KXVOL", image};
        ASSERT_EQ(korvel::test::runCommand(mkfs), 0);
        korvel::test::LoopDevice loop(image);
        ASSERT_TRUE(loop.ok());
        korvel::test::ScopedMount mount(loop.path(), mnt, type, "ro");
        if (!mount.ok()) continue;

        KXDeviceEnum e;
        ASSERT_TRUE(e.EnumLocalDevice());
        const std::vector<IBDevice*> found = Named(e, loop.path());
        // The whole loop device is a disk and, being mounted, also a volume: two separate devices.
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0]->GetType(), BDT_DISK);
        EXPECT_EQ(found[1]->GetType(), BDT_VOLUME);
        EXPECT_EQ(found[1]->GetFileSystemType(), fat ? BFS_FAT16 : BFS_UNKNOWN);
        EXPECT_EQ(found[1]->GetClusterSize(), fat ? 2048u : 512u);
        EXPECT_EQ(Utf8(found[1]->GetShowName()), "KXVOL");
        // A second refresh adds nothing.
        ASSERT_TRUE(e.EnumLocalDevice());
        EXPECT_EQ(Named(e, loop.path()), found);
        return;
    }
    GTEST_SKIP() << "neither vfat nor ext2 can be mounted here";
}

}  // namespace
