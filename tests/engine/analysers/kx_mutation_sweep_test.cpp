// The mutation sweep: real images with bytes changed in their metadata (boot sectors and their
// backups, FAT, allocation bitmap, up-case table and MFT sectors, directory entries and index records,
// partition tables and their backups) or cut short, each scanned with every scan type under the
// sanitizers. A scan must end within a generous multiple of the clean scan's time (a hang guard, not
// a speed check), never read past the image's end, keep its device and progress within the image,
// and raise no sanitizer report. A failure names the image and the mutant's seed, and describes the
// changes; set KORVEL_MUTATION_SEED to that seed and KORVEL_MUTANTS to 1 to run that mutant alone
// (KORVEL_MUTANTS also sets how many mutants each image gets).
#include "damaged_image_support.h"
#include "fixtures.h"
#include "kx_carving_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace korvel::test;
using namespace korvel::test::damaged;

// Mutants per image, and the first seed; the defaults keep the sweep within CI's time.
constexpr int kDefaultMutants = 32;
constexpr u64 kDefaultSeed = 20240611;

u64 EnvNumber(const char* name, u64 fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end && *end == '\0' ? value : fallback;
}

// ---- Where the metadata lies, read from the formats (not from the engine) ----

struct Region {
    u64 offset;
    u64 length;
    std::string what;
};

class Regions {
public:
    explicit Regions(const std::vector<u8>& image) : m_Image(image) {}

    std::vector<Region> Find()
    {
        if (!Volume(0))
            PartitionTable();
        std::vector<Region> out;
        for (Region& r : m_Found) {
            if (r.offset >= m_Image.size())
                continue;
            r.length = std::min<u64>(r.length, m_Image.size() - r.offset);
            if (r.length)
                out.push_back(r);
        }
        return out;
    }

private:
    u64 Le(u64 at, int width) const
    {
        u64 v = 0;
        if (at > m_Image.size() || m_Image.size() - at < u64(width))
            return 0;
        for (int i = width - 1; i >= 0; --i)
            v = (v << 8) | m_Image[at + i];
        return v;
    }
    bool Text(u64 at, const char* text) const
    {
        const size_t n = std::strlen(text);
        return at + n <= m_Image.size() && std::memcmp(m_Image.data() + at, text, n) == 0;
    }
    void Add(u64 offset, u64 length, const std::string& what) { m_Found.push_back({offset, length, what}); }

    // Sectors in [from, to) whose bytes satisfy test, at most limit of them.
    template <typename Test>
    void Scan(u64 from, u64 to, u64 step, u64 length, const std::string& what, Test test, int limit = 64)
    {
        to = std::min<u64>(to, m_Image.size());
        for (u64 at = from; at + step <= to && limit > 0; at += step) {
            if (test(at)) {
                Add(at, length, what);
                --limit;
            }
        }
    }

    bool Volume(u64 base)
    {
        if (Le(base + 510, 2) != 0xAA55)
            return false;
        if (Text(base + 3, "NTFS    "))
            return Ntfs(base), true;
        if (Text(base + 3, "EXFAT   "))
            return ExFat(base), true;
        if (Text(base + 82, "FAT32") || Text(base + 54, "FAT16") || Text(base + 54, "FAT12"))
            return Fat(base), true;
        return false;
    }

    void Fat(u64 base)
    {
        const u64 bps = Le(base + 11, 2), spc = Le(base + 13, 1), reserved = Le(base + 14, 2);
        const u64 fats = Le(base + 16, 1), rootEntries = Le(base + 17, 2);
        const bool fat32 = Le(base + 22, 2) == 0;
        const u64 fatSectors = fat32 ? Le(base + 36, 4) : Le(base + 22, 2);
        u64 total = Le(base + 19, 2);
        if (total == 0)
            total = Le(base + 32, 4);
        if (bps < 512 || spc == 0)
            return;
        Add(base, bps, "boot sector");
        if (fat32) {
            Add(base + Le(base + 48, 2) * bps, bps, "FSInfo sector");
            Add(base + Le(base + 50, 2) * bps, bps, "backup boot sector");
        }
        for (u64 f = 0; f < fats; ++f)
            Add(base + (reserved + f * fatSectors) * bps, std::min<u64>(fatSectors, 8) * bps, "FAT");
        const u64 rootSectors = (rootEntries * 32 + bps - 1) / bps;
        const u64 rootStart = base + (reserved + fats * fatSectors) * bps;
        const u64 data = rootStart + rootSectors * bps;
        const u64 cluster = bps * spc;
        if (fat32)
            Add(data + (Le(base + 44, 4) - 2) * cluster, std::min<u64>(cluster, 4 * bps), "root folder");
        else
            Add(rootStart, std::min<u64>(rootSectors, 8) * bps, "root folder");
        // Sub-folders begin with their "." entry.
        Scan(data, base + total * bps, bps, bps, "folder entries", [&](u64 at) {
            return Text(at, ".          ") && (m_Image[at + 11] & 0x10) && Text(at + 32, "..         ");
        });
    }

    void ExFat(u64 base)
    {
        const u64 bps = u64(1) << std::min<u64>(Le(base + 108, 1), 12);
        const u64 cluster = bps << std::min<u64>(Le(base + 109, 1), 13);
        const u64 fat = base + Le(base + 80, 4) * bps;
        const u64 heap = base + Le(base + 88, 4) * bps;
        const u64 root = Le(base + 96, 4);
        const u64 length = Le(base + 72, 8) * bps;
        Add(base, 12 * bps, "boot region");
        Add(base + 12 * bps, 12 * bps, "backup boot region");
        Add(fat, std::min<u64>(Le(base + 84, 4), 4) * bps, "FAT");
        const auto clusterAt = [&](u64 c) { return heap + (c - 2) * cluster; };
        const u64 rootAt = clusterAt(root);
        Add(rootAt, std::min<u64>(cluster, 4 * bps), "root folder");
        for (u64 e = 0; e < 16; ++e) {
            const u64 at = rootAt + 32 * e;
            const u64 type = Le(at, 1);
            if (type == 0x81)
                Add(clusterAt(Le(at + 20, 4)), bps, "allocation bitmap");
            else if (type == 0x82)
                Add(clusterAt(Le(at + 20, 4)), bps, "up-case table");
        }
        // Folders: a file entry (live or deleted) followed by its stream extension.
        Scan(heap, base + length, bps, bps, "folder entries", [&](u64 at) {
            const u64 first = Le(at, 1), second = Le(at + 32, 1);
            return (first == 0x85 || first == 0x05) && (second == 0xC0 || second == 0x40);
        });
    }

    void Ntfs(u64 base)
    {
        const u64 bps = Le(base + 11, 2), spc = Le(base + 13, 1);
        if (bps < 512 || spc == 0)
            return;
        const u64 cluster = bps * (spc <= 128 ? spc : u64(1) << (256 - spc));
        const i64 perRecord = i64(int8_t(Le(base + 64, 1)));
        const u64 record = perRecord > 0 ? u64(perRecord) * cluster : u64(1) << (-perRecord);
        Add(base, bps, "boot sector");
        Add(base + Le(base + 40, 8) * bps, bps, "backup boot sector");
        const u64 mft = base + Le(base + 48, 8) * cluster;
        for (u64 r = 0; r < 40; ++r)
            Add(mft + r * record, record, "MFT record " + std::to_string(r));
        Add(base + Le(base + 56, 8) * cluster, 4 * record, "MFT mirror");
        Scan(base, m_Image.size(), bps, 4096, "index record", [&](u64 at) { return Text(at, "INDX"); });
    }

    void PartitionTable()
    {
        Add(446, 66, "partition table");
        const bool gpt = Le(446 + 4, 1) == 0xEE;
        if (gpt) {
            Add(512, 512, "GPT header");
            Add(1024, 32 * 512, "GPT entries");
            Add(m_Image.size() - 33 * 512, 33 * 512, "backup GPT");
            for (u64 e = 0; e < 128; ++e) {
                const u64 first = Le(1024 + 128 * e + 32, 8);
                if (first != 0)
                    Volume(first * 512);
            }
            return;
        }
        for (u64 e = 0; e < 4; ++e) {
            const u64 at = 446 + 16 * e;
            const u64 type = Le(at + 4, 1), start = Le(at + 8, 4) * 512;
            if (type == 0x05 || type == 0x0F) {
                // The logical partitions, chained through their extended boot records.
                u64 ebr = start;
                for (int hops = 0; hops < 16 && ebr && Le(ebr + 510, 2) == 0xAA55; ++hops) {
                    Add(ebr + 446, 66, "extended boot record");
                    Volume(ebr + Le(ebr + 446 + 8, 4) * 512);
                    const u64 next = Le(ebr + 446 + 16 + 8, 4);
                    ebr = next ? start + next * 512 : 0;
                }
            } else if (type != 0) {
                Volume(start);
            }
        }
    }

    const std::vector<u8>& m_Image;
    std::vector<Region> m_Found;
};

// ---- Mutants ----

// One mutant, made in place in the image's bytes (a copy of a 40 MiB image per mutant costs more than
// its scans); Undo puts the clean bytes back.
struct Mutant {
    u64 seed = 0;
    u64 size = 0;  // the bytes the scans see: shorter than the image when it is cut
    std::string description;
    std::vector<std::pair<u64, u8>> undo;  // (offset, clean byte), in the order they were changed

    void Set(std::vector<u8>& bytes, u64 at, u8 value)
    {
        undo.emplace_back(at, bytes[at]);
        bytes[at] = value;
    }
    void Undo(std::vector<u8>& bytes)
    {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it)
            bytes[it->first] = it->second;
        undo.clear();
    }
};

Mutant MakeMutant(std::vector<u8>& bytes, const std::vector<Region>& regions, const std::string& image, u64 seed)
{
    Mutant m;
    m.seed = seed;
    m.size = bytes.size();
    std::mt19937_64 random(seed ^ std::hash<std::string>()(image));
    const auto below = [&](u64 n) { return n ? u64(random() % n) : 0; };
    std::ostringstream what;
    const Region& cutAt = regions[below(regions.size())];
    // One mutant in six is cut short, often inside a structure and not on a sector boundary.
    if (below(6) == 0) {
        m.size = cutAt.offset + below(cutAt.length);
        what << "cut to " << m.size << " bytes (inside " << cutAt.what << ")";
        m.description = what.str();
        return m;
    }
    const int edits = 1 + int(below(4));
    for (int e = 0; e < edits; ++e) {
        const Region& r = regions[below(regions.size())];
        const u64 at = r.offset + below(r.length);
        what << (e ? "; " : "") << r.what << " at " << at << ": ";
        switch (below(5)) {
        case 0: {  // flipped bits
            const int bits = 1 + int(below(3));
            for (int b = 0; b < bits; ++b)
                m.Set(bytes, at, u8(bytes[at] ^ (1u << below(8))));
            what << bits << " bit(s) flipped";
            break;
        }
        case 1: {  // random bytes
            const u64 n = std::min<u64>(1 + below(8), r.offset + r.length - at);
            for (u64 i = 0; i < n; ++i)
                m.Set(bytes, at + i, u8(random()));
            what << n << " random byte(s)";
            break;
        }
        case 2: {  // an aligned field made extreme: a size, a count, a cluster or a pointer
            const u64 width = u64(2) << below(3);
            const u64 field = std::max(r.offset, at - at % width);
            const int kind = int(below(3));
            if (field + width > bytes.size())
                break;
            for (u64 i = 0; i < width; ++i) {
                const u8 b = bytes[field + i];
                m.Set(bytes, field + i, kind == 0 ? 0x00 : kind == 1 ? 0xFF : (i + 1 == width ? u8(b | 0x80) : b));
            }
            what << width << "-byte field set to " << (kind == 0 ? "zero" : kind == 1 ? "all ones" : "its high bit");
            break;
        }
        case 3: {  // a small value near the byte's own (an off-by-some count or link)
            m.Set(bytes, at, u8(bytes[at] + 1 + below(3)));
            what << "byte raised";
            break;
        }
        default: {  // the whole sector blanked
            const u64 sector = at - at % 512;
            const u8 fill = below(2) ? 0x00 : 0xFF;
            for (u64 i = sector; i < std::min<u64>(sector + 512, bytes.size()); ++i)
                m.Set(bytes, i, fill);
            what << "sector " << sector / 512 << " blanked";
            break;
        }
        }
    }
    m.description = what.str();
    return m;
}

// ---- The sweep ----

class MutationSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(MutationSweep, EveryScanOfEveryMutantEndsWithinTheImage)
{
    const std::string image = GetParam();
    KORVEL_REQUIRE_FIXTURE(image);
    carving::DataFolder::Get().UseFeatures();
    // Mutants are made in these bytes and undone after their scans.
    const ImageBytes clean = LoadImage(fixturePath(image));
    ASSERT_TRUE(clean);
    const std::vector<Region> regions = Regions(*clean).Find();
    ASSERT_GE(regions.size(), 4u) << "no metadata found to change";

    // The clean image gives each scan type its time and its listing's size.
    std::map<int, Outcome> reference;
    for (BScanType type : kScanTypes) {
        reference[type] = RunScan(clean, type, 600);
        ASSERT_TRUE(reference[type].opened);
        ASSERT_FALSE(reference[type].overran);
    }

    const u64 first = EnvNumber("KORVEL_MUTATION_SEED", kDefaultSeed);
    const u64 count = EnvNumber("KORVEL_MUTANTS", kDefaultMutants);
    Watchdog watchdog;
    for (u64 seed = first; seed < first + count; ++seed) {
        Mutant mutant = MakeMutant(*clean, regions, image, seed);
        for (BScanType type : kScanTypes) {
            const std::string label = image + ", mutant seed " + std::to_string(seed) + ", scan type " +
                                      std::to_string(type) + " (" + mutant.description + ")";
            SCOPED_TRACE(label);
            // A hang guard: far beyond what the clean image takes.
            const double limit = 25 * reference[type].seconds + 5;
            watchdog.Arm(label, 3 * limit + 30);
            const Outcome out = RunScan(clean, type, limit, 1u << 20, mutant.size);
            watchdog.Disarm();
            EXPECT_FALSE(out.overran) << "still running after " << limit << " s";
            EXPECT_LE(out.deviceSize, mutant.size);
            EXPECT_EQ(out.reads.pastEnd, 0u) << "first read past the end: " << out.reads.firstLength
                                             << " bytes at " << out.reads.firstOffset;
            EXPECT_LE(out.maxProgressDone, out.maxProgressTotal);
            EXPECT_LE(out.maxProgressTotal, std::max<u64>(mutant.size / 512, reference[type].maxProgressTotal));
        }
        mutant.Undo(*clean);
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, MutationSweep,
                         ::testing::Values("exfat.img", "fat16.img", "fat32.img", "ntfs4k.img", "ntfs512.img",
                                           "mbr_disk.img", "gpt_disk.img"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
