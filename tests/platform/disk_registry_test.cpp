// Disk register rules over fake sysfs trees, then (root only) over real loop devices.
#include "disk_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "loop_device.h"
#include "partition_table.h"

namespace {

namespace fs = std::filesystem;
using korvel::test::LoopDevice;
using korvel::test::runCommand;
using korvel::test::TempDir;

// Writes one sysfs-style attribute file, creating its parent folders first, with a trailing
// newline as kernel attribute files have.
void writeAttr(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}

// Tests fill this positionally in the order name, size, backing, partition, serial, logical, so
// reordering the fields changes every case.
struct FakeDisk {
    std::string name;
    std::string size;      // 512-byte units
    std::string backing;   // loop/backing_file ("" = none)
    bool partition = false;
    std::string serial;
    std::string logical = "512";
};

// Builds root/block/<name> with size, queue block sizes, removable, ro and dev. The physical block
// size is always 4096, which is why sda's physicalSectorSize is 4096 below.
void addFake(const fs::path& root, const FakeDisk& d) {
    const fs::path dir = root / "block" / d.name;
    fs::create_directories(dir);
    writeAttr(dir / "size", d.size);
    writeAttr(dir / "queue" / "logical_block_size", d.logical);
    writeAttr(dir / "queue" / "physical_block_size", "4096");
    writeAttr(dir / "removable", "0");
    writeAttr(dir / "ro", "0");
    writeAttr(dir / "dev", "8:0");
    if (d.partition) writeAttr(dir / "partition", "1");
    // rfind from position 0 is a prefix test, so loop0, loop1 and loop2 all get a loop folder,
    // even without a backing file.
    if (d.name.rfind("loop", 0) == 0) fs::create_directories(dir / "loop");
    if (!d.backing.empty()) writeAttr(dir / "loop" / "backing_file", d.backing);
    if (!d.serial.empty()) writeAttr(dir / "device" / "serial", d.serial);
}

// Reduces a listing to sysName in listed order, so whole listings, sort order included, can be
// compared.
std::vector<std::string> names(const std::vector<platform::DiskInfo>& disks) {
    std::vector<std::string> out;
    for (const auto& d : disks) out.push_back(d.sysName);
    return out;
}

// Each test points the registry at its own temporary tree; TearDown resets the root with an empty
// path after every test.
class FakeSys : public ::testing::Test {
protected:
    void TearDown() override { platform::setSysRootForTesting({}); }
    TempDir dir;
};

TEST_F(FakeSys, OnlyWholeDisksWithSizeCountAndAreSorted) {
    const fs::path root = dir.path();
    // Of these ten devices only loop0, nvme0n1, sda and sdb are expected. sda1 is marked as a
    // partition, ram0 and zram0 are ram disks, loop1 and sr0 have size 0, and loop2 has no backing
    // file.
    for (const FakeDisk& d : std::vector<FakeDisk>{
             {"sdb", "2048", "", false, "B"},
             {"sda", "4096", "", false, "A", "4096"},
             {"sda1", "2048", "", true},           // a partition placed at top level
             {"ram0", "8192"},                      // ram disks never count
             {"zram0", "8192"},
             {"loop0", "1024", "/images/a.img"},
             {"loop1", "0"},                        // unused loop device
             {"loop2", "1024", ""},                 // loop without backing file
             {"sr0", "0"},                          // drive without medium
             {"nvme0n1", "8192", "", false, "N"},
         })
        addFake(root, d);
    platform::setSysRootForTesting(root);
    const auto disks = platform::enumerateDisks();
    // The expected order is plain string order of sysName.
    EXPECT_EQ(names(disks), (std::vector<std::string>{"loop0", "nvme0n1", "sda", "sdb"}));
    std::set<int> numbers;
    for (const auto& d : disks) numbers.insert(d.number);
    EXPECT_EQ(numbers.size(), disks.size()) << "numbers must be distinct";
    const auto sda = std::find_if(disks.begin(), disks.end(), [](auto& d) { return d.sysName == "sda"; });
    ASSERT_NE(sda, disks.end());
    EXPECT_EQ(sda->devicePath, "/dev/sda");
    // Size is the sysfs count of 512-byte units whatever the logical sector size, so 4096 × 512 =
    // 2,097,152 bytes even though sda's logical size is 4096.
    EXPECT_EQ(sda->sizeBytes, 4096u * 512);
    EXPECT_EQ(sda->logicalSectorSize, 4096u);
    EXPECT_EQ(sda->physicalSectorSize, 4096u);
    // front() is loop0 because of the sort.
    EXPECT_EQ(disks.front().backingFile, "/images/a.img");
    EXPECT_EQ(platform::diskNumberOf("/dev/sda"), sda->number);
    ASSERT_TRUE(platform::diskByNumber(sda->number).has_value());
    EXPECT_EQ(platform::diskByNumber(sda->number)->sysName, "sda");
}

// The first pass numbers three devices. Then sdb vanishes, loop0's backing file changes and sdc
// appears. loop0 keeps its name but must get a number unlike any earlier one, and sdb's number
// stays unresolvable while it is absent.
TEST_F(FakeSys, NumbersAreKeptWhilePresentAndNeverGivenToAnotherDevice) {
    const fs::path root = dir.path();
    addFake(root, {"sda", "4096", "", false, "A"});
    addFake(root, {"sdb", "4096", "", false, "B"});
    addFake(root, {"loop0", "1024", "/images/a.img"});
    platform::setSysRootForTesting(root);
    auto first = platform::enumerateDisks();
    ASSERT_EQ(first.size(), 3u);
    auto numberOf = [](const std::vector<platform::DiskInfo>& v, const std::string& n) {
        for (const auto& d : v)
            if (d.sysName == n) return d.number;
        return -1;
    };
    const int loop0 = numberOf(first, "loop0"), sda = numberOf(first, "sda"), sdb = numberOf(first, "sdb");
    // A second pass with nothing changed must give the same names and numbers.
    EXPECT_EQ(names(platform::enumerateDisks()), names(first));
    EXPECT_EQ(numberOf(platform::enumerateDisks(), "sda"), sda);

    // sdb goes away; loop0 is re-attached to another file; a new disk sdc comes.
    fs::remove_all(root / "block" / "sdb");
    writeAttr(root / "block" / "loop0" / "loop" / "backing_file", "/images/b.img");
    addFake(root, {"sdc", "4096", "", false, "C"});
    const auto second = platform::enumerateDisks();
    EXPECT_EQ(names(second), (std::vector<std::string>{"loop0", "sda", "sdc"}));
    EXPECT_EQ(numberOf(second, "sda"), sda);
    const int newLoop = numberOf(second, "loop0"), sdc = numberOf(second, "sdc");
    for (const int old : {loop0, sda, sdb}) {
        EXPECT_NE(newLoop, old) << "a different device at loop0 must not inherit a number";
        EXPECT_NE(sdc, old);
    }
    EXPECT_FALSE(platform::diskByNumber(sdb).has_value());

    // Another disk appears at sdb's path: a new number; the old sdb itself coming back keeps its own.
    addFake(root, {"sdb", "4096", "", false, "OTHER"});
    // Same name sdb but serial OTHER, so it counts as another device and gets its own number.
    const int otherAtSdb = numberOf(platform::enumerateDisks(), "sdb");
    EXPECT_NE(otherAtSdb, sdb);
    // Setting the serial back to B on the same name brings back the original number, so a retired
    // number stays bound to its device.
    writeAttr(root / "block" / "sdb" / "device" / "serial", "B");
    EXPECT_EQ(numberOf(platform::enumerateDisks(), "sdb"), sdb);
}

// ---- real loop devices (root) -------------------------------------------------------------------------

bool makeSparse(const std::string& path, const std::string& size) {
    // truncate sets the file length without writing data, making a sparse image; exit code 0 means
    // success.
    return runCommand({"truncate", "-s", size, path}) == 0;
}

bool sfdisk(const std::string& target, const std::string& script, const TempDir& dir) {
    const std::string scriptFile = dir.file("table.sfdisk");
    std::ofstream(scriptFile) << script;
    // The script goes in on stdin. The target and script file are passed as $0 and $1 of sh -c
    // instead of being pasted into the command text, so spaces in paths don't split arguments.
    return runCommand({"sh", "-c", "sfdisk -q \"$0\" < \"$1\" >/dev/null 2>&1", target, scriptFile}) == 0;
}

// In 512-byte sectors the second entry spans 10240–30719 and the last two lie inside it
// (12288–16383 and 18432–22527). The third ends at 32768 + 8192 = 40960 sectors, i.e. 20 MiB of
// the 24 MiB image.
const char* kMbr =
    "label: dos\nlabel-id: 0x0badcafe\n"
    "start=2048, size=8192, type=83\nstart=10240, size=20480, type=5\nstart=32768, size=8192, type=7\n"
    "start=12288, size=4096, type=83\nstart=18432, size=4096, type=c\n";

// Being a bare if statement with GTEST_SKIP, this must be used as a whole statement at the start
// of a test.
#define SKIP_WITHOUT_LOOP()                                                                       \
    if (!LoopDevice::available()) GTEST_SKIP() << "needs root and /dev/loop-control for loop devices"

TEST(DiskRegistryLoop, LoopDisksListedOnceStableAndNeverRenumbered) {
    SKIP_WITHOUT_LOOP();
    TempDir dir;
    const std::string a = dir.file("a.img"), b = dir.file("b.img"), c = dir.file("c.img");
    ASSERT_TRUE(makeSparse(a, "24M") && makeSparse(b, "8M") && makeSparse(c, "8M"));
    ASSERT_TRUE(sfdisk(a, kMbr, dir));
    LoopDevice la(a, true), lb(b);
    ASSERT_TRUE(la.ok() && lb.ok()) << "losetup failed";

    auto find = [](const std::vector<platform::DiskInfo>& v, const std::string& path) {
        std::vector<platform::DiskInfo> hits;
        for (const auto& d : v)
            if (d.devicePath == path) hits.push_back(d);
        return hits;
    };
    // Two passes back to back: each loop device must appear once in each and keep its number
    // between them.
    const auto first = platform::enumerateDisks();
    const auto second = platform::enumerateDisks();
    for (const auto* loop : {&la, &lb}) {
        const auto h1 = find(first, loop->path()), h2 = find(second, loop->path());
        ASSERT_EQ(h1.size(), 1u) << loop->path() << " must be listed exactly once";
        ASSERT_EQ(h2.size(), 1u);
        EXPECT_EQ(h1[0].number, h2[0].number);
        EXPECT_EQ(platform::diskNumberOf(loop->path()), h1[0].number);
    }
    // truncate's 24M is 24 × 1024 × 1024 bytes, so the disk size equals the image file size.
    EXPECT_EQ(find(first, la.path())[0].sizeBytes, 24u * 1024 * 1024);
    EXPECT_EQ(find(first, la.path())[0].backingFile, a);
    // Partition nodes of la are named after it with a p and a number; none may show up as a disk.
    for (const auto& d : first) EXPECT_EQ(d.sysName.find(la.sysName() + "p"), std::string::npos) << "partition listed";

    // Every number handed out so far, so a later device can be checked against reuse.
    std::set<int> seen;
    for (const auto& d : first) seen.insert(d.number);
    const int bNumber = find(first, lb.path())[0].number;
    const std::string bPath = lb.path();
    // After detach the path must leave the listing and its old number must no longer resolve.
    lb.detach();
    EXPECT_TRUE(find(platform::enumerateDisks(), bPath).empty()) << "a detached loop device is no disk";
    EXPECT_FALSE(platform::diskByNumber(bNumber).has_value());

    LoopDevice lc(c);  // very likely takes b's device path
    ASSERT_TRUE(lc.ok());
    const auto hc = find(platform::enumerateDisks(), lc.path());
    ASSERT_EQ(hc.size(), 1u);
    // Even at a reused device path the new disk needs a number outside seen.
    EXPECT_EQ(seen.count(hc[0].number), 0u) << "number " << hc[0].number << " was handed out before";
}

TEST(DiskRegistryLoop, SectorSize4096AndSysfsPartitionsAgreeWithTable) {
    SKIP_WITHOUT_LOOP();
    TempDir dir;
    const std::string big = dir.file("4k.img");
    ASSERT_TRUE(makeSparse(big, "16M"));
    {
        // sfdisk writes the table through a 4096-byte-sector device so its units are 4 KiB.
        LoopDevice raw(big, false, 4096);
        ASSERT_TRUE(raw.ok());
        // GPT starts and sizes here are in 4096-byte units: 256 × 4096 = 1 MiB start, and each
        // partition is 1024 × 4096 = 4 MiB.
        ASSERT_TRUE(sfdisk(raw.path(), "label: gpt\nstart=256, size=1024, name=\"one\"\nstart=1280, size=1024\n", dir));
    }
    // raw is destroyed at the closing brace above, before l4 attaches the same file.
    LoopDevice l4(big, true, 4096);
    ASSERT_TRUE(l4.ok());
    const auto n = platform::diskNumberOf(l4.path());
    ASSERT_TRUE(n.has_value());
    const auto disk = platform::diskByNumber(*n);
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(disk->logicalSectorSize, 4096u);

    const auto table = platform::readPartitionTableFromFile(l4.path());
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->sectorSize, 4096u);
    ASSERT_EQ(table->entries.size(), 2u);
    // The table reports bytes: 256 sectors × 4096 = 1,048,576.
    EXPECT_EQ(table->entries[0].startBytes, 256u * 4096);
    EXPECT_EQ(table->entries[0].gptName, "one");
    // sysfs partitions must agree field by field, and in the same order, with the table parsed
    // from the device.
    const auto parts = platform::sysfsPartitions(*disk);
    ASSERT_EQ(parts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(parts[i].number, table->entries[i].number);
        EXPECT_EQ(parts[i].startBytes, table->entries[i].startBytes);
        EXPECT_EQ(parts[i].lengthBytes, table->entries[i].lengthBytes);
        EXPECT_EQ(parts[i].gptPartGuid, table->entries[i].gptPartGuid);
        EXPECT_EQ(parts[i].scheme, "gpt");
    }

    // The MBR disk: primaries, the extended container (short in sysfs) and logicals 5 and 6.
    const std::string mbr = dir.file("mbr.img");
    ASSERT_TRUE(makeSparse(mbr, "24M") && sfdisk(mbr, kMbr, dir));
    LoopDevice lm(mbr, true);
    ASSERT_TRUE(lm.ok());
    // If the number lookup fails, value_or(-1) still makes a diskByNumber call, and the assert
    // below fails when no disk is returned.
    const auto md = platform::diskByNumber(platform::diskNumberOf(lm.path()).value_or(-1));
    ASSERT_TRUE(md.has_value());
    const auto mparts = platform::sysfsPartitions(*md);
    // The table is read from the image file, while sysfs describes the attached loop device, so
    // the two views are compared.
    const auto mtable = platform::readPartitionTableFromFile(mbr);
    ASSERT_TRUE(mtable.has_value());
    ASSERT_EQ(mparts.size(), mtable->entries.size());
    for (size_t i = 0; i < mparts.size(); ++i) {
        SCOPED_TRACE("partition " + std::to_string(mtable->entries[i].number));
        EXPECT_EQ(mparts[i].number, mtable->entries[i].number);
        EXPECT_EQ(mparts[i].startBytes, mtable->entries[i].startBytes);
        EXPECT_EQ(mparts[i].mbrType, mtable->entries[i].mbrType);
        EXPECT_EQ(mparts[i].mbrSignature, 0x0badcafeu);
        EXPECT_EQ(mparts[i].extendedContainer, mtable->entries[i].extendedContainer);
        // Length is compared only for entries that are not the extended container.
        if (!mparts[i].extendedContainer) EXPECT_EQ(mparts[i].lengthBytes, mtable->entries[i].lengthBytes);
    }
}

}  // namespace
