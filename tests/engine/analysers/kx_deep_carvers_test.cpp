// The typed carvers (JPEG, BMP, Word, Excel) over small images made here, and the whole signature scan
// over the carving fixtures: real files of many types planted at known sectors in random filler and on
// a reformatted FAT volume, found at their start sectors with their bytes intact, within MAX and the
// device end; and a scan stopped midway and resumed finds what an uninterrupted one finds, once.
#include "kx_deep_doc.h"
#include "kx_deep_size.h"
#include "kx_feature.h"
#include "kx_deep_jpg.h"

#include "fixtures.h"
#include "kx_carving_test_support.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace carving;

const std::vector<u8> kJfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
const std::vector<u8> kExif = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0x00, 0x00};
constexpr u32 kJpgMax = 1891994;
constexpr u32 kBmpMax = 2880108;

class TypedCarverTest : public ::testing::Test {
protected:
    void SetUp() override { DataFolder::Get().UseFeatures(); }
};

std::vector<u8> Bmp(u32 size, u32 dataOffset, char a = 'B', char b = 'M') {
    std::vector<u8> h(54, 0);
    h[0] = u8(a);
    h[1] = u8(b);
    for (int i = 0; i < 4; ++i) {
        h[2 + i] = u8(size >> (8 * i));
        h[10 + i] = u8(dataOffset >> (8 * i));
    }
    h[14] = 40;
    return h;
}

TEST_F(TypedCarverTest, JpegTakesJfifOnlyAndFindsItsTail) {
    std::vector<u8> bytes = Filler(8 << 20);
    // A: followed 3 MiB later by another JFIF head; a sector before that ends in 11 zero bytes.
    const u64 a = 64, b = a + 6144;
    Put(bytes, a * 512, kJfif);
    Put(bytes, b * 512, kJfif);
    const u64 zeroSector = b - 5;
    std::memset(bytes.data() + zeroSector * 512 + 512 - 11, 0, 11);
    // B (at b): FF D9 in the window before the next head, 40 KiB later.
    const u64 c = b + 80;
    bytes[(c - 3) * 512 + 100] = 0xFF;
    bytes[(c - 3) * 512 + 101] = 0xD9;
    Put(bytes, c * 512, kJfif);  // C: nothing decides its end but the sweep's end: MAX/2, no tail found
    // D: an Exif JPEG, left to the feature table.
    const u64 d = 20;
    Put(bytes, d * 512, kExif);
    Image image(bytes);
    Host host;
    image.Scan(host);
    const auto results = image.Results();
    ASSERT_NE(At(results, a), nullptr);
    // Closed 3 MiB later, bounded by MAX first; no tail in the last 16 sectors before MAX: MAX bytes.
    EXPECT_EQ(At(results, a)->size, u64(kJpgMax));
    EXPECT_EQ(At(results, a)->folder, "jpg");
    ASSERT_NE(At(results, b), nullptr);
    EXPECT_EQ(At(results, b)->size, (c - 3 - b) * 512 + 102);
    ASSERT_NE(At(results, c), nullptr);
    EXPECT_EQ(At(results, c)->size, u64(kJpgMax / 2));
    ASSERT_NE(At(results, d), nullptr);
    EXPECT_GT(At(results, d)->folderId, At(results, a)->folderId);  // a folder of the feature table
    EXPECT_EQ(At(results, d)->ext(), "jpg");

    // The zero-run rule: the file at a, closed where the run begins when the window holds it.
    std::vector<u8> near = Filler(1 << 20);
    Put(near, 0, kJfif);
    std::memset(near.data() + 30 * 512 + 512 - 20, 0, 20);
    Put(near, 40 * 512, kJfif);
    Image second(near);
    Host host2;
    second.Scan(host2);
    EXPECT_EQ(At(second.Results(), 0)->size, 31u * 512 - 20);
}

TEST_F(TypedCarverTest, BitmapSizesComeFromTheHeaderWithinBounds) {
    std::vector<u8> bytes = Filler(8 << 20);
    Put(bytes, 10 * 512, Bmp(1440054, 54));
    Put(bytes, 4000 * 512, Bmp(1440054, 3000000));   // data offset beyond the table's MAX: not a bitmap
    Put(bytes, 5000 * 512, Bmp(40000000, 54));       // size beyond MAX: bounded to MAX
    Put(bytes, 12000 * 512, Bmp(100, 300));          // pixel data past its own end: not a bitmap
    Put(bytes, (16384 - 4) * 512, Bmp(1000000, 54)); // runs past the device end: bounded to it
    Image image(bytes);
    Host host;
    image.Scan(host);
    const auto results = image.Results();
    ASSERT_NE(At(results, 10), nullptr);
    EXPECT_EQ(At(results, 10)->size, 1440054u);
    EXPECT_EQ(At(results, 10)->folder, "bmp");
    const u64 typed = At(results, 10)->folderId;
    EXPECT_TRUE(!At(results, 4000) || At(results, 4000)->folderId != typed);
    ASSERT_NE(At(results, 5000), nullptr);
    EXPECT_EQ(At(results, 5000)->size, u64(kBmpMax));
    EXPECT_TRUE(!At(results, 12000) || At(results, 12000)->folderId != typed);
    ASSERT_NE(At(results, 16380), nullptr);
    EXPECT_EQ(At(results, 16380)->size, 4u * 512);
}

// A compound file with one directory sector naming a stream, and given bytes right after the header.
std::vector<u8> Compound(const char* stream, std::vector<u8> firstStream, u32 dirSector = 1) {
    std::vector<u8> f(6 * 512, 0);
    const u8 sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(f.data(), sig, 8);
    f[24] = 0x3E; f[26] = 3; f[28] = 0xFE; f[29] = 0xFF; f[30] = 9; f[32] = 6;
    f[44] = 1;               // one FAT sector
    f[48] = u8(dirSector);   // first directory sector
    f[57] = 0x10;
    std::memset(f.data() + 76, 0xFF, 436);
    f[76] = 0; f[77] = 0; f[78] = 0; f[79] = 0;  // the FAT lives in sector 0
    std::memcpy(f.data() + 512, firstStream.data(), firstStream.size());
    // FAT sector 0: the directory chain ends at once.
    std::memset(f.data() + 512 + 8, 0xFF, 504 - 8 + 8);
    std::memcpy(f.data() + 512, firstStream.data(), firstStream.size());
    u8* dir = f.data() + (dirSector + 1) * 512;
    const char* root = "Root Entry";
    for (u32 i = 0; root[i]; ++i)
        dir[2 * i] = u8(root[i]);
    dir[64] = u8((std::strlen(root) + 1) * 2);
    dir[66] = 5;
    if (stream) {
        u8* e = dir + 128;
        for (u32 i = 0; stream[i]; ++i)
            e[2 * i] = u8(stream[i]);
        e[64] = u8((std::strlen(stream) + 1) * 2);
        e[66] = 2;
    }
    return f;
}

TEST_F(TypedCarverTest, WordAndExcelAreToldApartByTheirStreams) {
    const std::vector<u8> fibUs = {0xEC, 0xA5, 0xC1, 0x00, 0x5B, 0x80, 0x09, 0x04};
    const std::vector<u8> fibDe = {0xEC, 0xA5, 0xC1, 0x00, 0x5B, 0x80, 0x07, 0x04};
    const std::vector<u8> bof = {0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00};
    const std::vector<u8> none = {0xEC, 0xA5, 0xC1, 0x00, 0x00, 0x80, 0x09, 0x04};
    struct Case {
        const char* what;
        std::vector<u8> file;
        const char* folder;  // "" = neither typed carver
    };
    // The directory decides; when it names no known stream, the stream after the header does.
    const std::vector<Case> cases = {
        {"WordDocument stream", Compound("WordDocument", {0xFD, 0xFF, 0xFF, 0xFF}), "doc"},
        {"Workbook stream", Compound("Workbook", {0xFD, 0xFF, 0xFF, 0xFF}), "xls"},
        {"Book stream (BIFF5)", Compound("Book", {0xFD, 0xFF}), "xls"},
        {"PowerPoint stream", Compound("PowerPoint Document", fibUs), ""},
        {"US Word block after the header", Compound(nullptr, fibUs), "doc"},
        {"German Word block after the header", Compound(nullptr, fibDe), "doc"},
        {"Excel BOF after the header", Compound(nullptr, bof), "xls"},
        {"a Word identifier only", Compound(nullptr, none), "doc"},
        {"nothing known", Compound(nullptr, {1, 2, 3, 4}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bytes = Filler(1 << 20);
        Put(bytes, 11 * 512, c.file);  // an odd sector: every sector start is a candidate
        Image image(bytes);
        Host host;
        image.Scan(host);
        const auto results = image.Results();
        const Carved* r = At(results, 11);
        ASSERT_NE(r, nullptr);
        if (*c.folder) {
            EXPECT_EQ(r->folder, c.folder);
            EXPECT_EQ(r->ext(), c.folder);
        } else {
            EXPECT_NE(r->ext(), "doc");
            EXPECT_NE(r->ext(), "xls");
            EXPECT_EQ(r->folder, r->ext());  // a feature-table folder
        }
    }
}

struct Planted {
    std::string name;
    u64 sector;
    u64 size;
    std::string sha;
};

std::vector<Planted> PlantedFiles(const std::string& image) {
    std::vector<Planted> out;
    const korvel::test::Manifest m = korvel::test::readManifest(image);
    EXPECT_TRUE(m.valid) << m.error;
    for (const auto& e : m.entries)
        if (!e.directory && e.startSector && e.size)
            out.push_back({e.path, *e.startSector, *e.size, e.sha256});
    return out;
}

std::vector<u8> Load(const std::string& path) {
    const std::string s = ReadFile(path);
    return std::vector<u8>(s.begin(), s.end());
}

// The type each sample is carved as: where the first bytes cannot tell a container's type, the first
// node of its family names it (ZIP-based documents are named by their content). Types the scan does not
// find whole are listed apart.
const std::map<std::string, std::string> kCarvedAs = {
    {"letter.doc", "doc"}, {"sheet.xls", "xls"}, {"slides.ppt", "max"}, {"ring.m4r", "m4a"}, {"tone.wma", "wmv"},
    {"pic.jp2", "jpf"}, {"tone.iff", "iff"}};
// ADTS AAC and MPEG audio layer II are runs of self-similar frames, and a frame of the same type that
// happens to start a sector starts a new file there.
const std::set<std::string> kNotWhole = {"tone.aac", "tone.mp2"};

void ExpectPlantedFilesFound(const std::string& name) {
    KORVEL_REQUIRE_FIXTURE(name);
    const std::string path = korvel::test::fixturePath(name);
    const auto planted = PlantedFiles(path);
    ASSERT_GE(planted.size(), 30u);
    Image image(Load(path));
    ASSERT_NE(image.Device(), nullptr);
    Host host;
    image.Scan(host);
    const auto results = image.Results();
    KXMakeFeature table;
    ASSERT_TRUE(table.LoadText(BString(u"Data/Feature.txt")));
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.name);
        const Carved* c = At(results, p.sector);
        if (kNotWhole.count(p.name)) {
            EXPECT_NE(c, nullptr);  // found where it starts, but cut at an inner frame
            continue;
        }
        ASSERT_NE(c, nullptr);
        auto as = kCarvedAs.find(p.name);
        const std::string ext = p.name.substr(p.name.rfind('.') + 1);
        EXPECT_EQ(c->ext(), as != kCarvedAs.end() ? as->second : ext);
        ASSERT_GE(c->size, p.size);
        const std::string bytes = image.ReadBack(*c);
        ASSERT_GE(bytes.size(), p.size);
        EXPECT_EQ(korvel::test::sha256Bytes(bytes.data(), p.size), p.sha);
    }
    // Every result lies within its type's MAX and the device.
    u32 jpgMin = 0, jpgMax = 0;
    for (const Carved& c : results) {
        u32 min = 0, max = 0;
        ASSERT_TRUE(table.GetFileTypeSize(BString(c.ext().c_str()), min, max) ||
                    CDeepFileSize::GetFileTypeSize(BString(c.ext().c_str()), jpgMin, jpgMax));
        if (c.ext() == "jpg" || c.ext() == "bmp" || c.ext() == "doc" || c.ext() == "xls") {
            u32 tmin = 0, tmax = 0;
            CDeepFileSize::GetFileTypeSize(BString(c.ext().c_str()), tmin, tmax);
            max = std::max(max, tmax);
        }
        EXPECT_LE(c.size, max) << c.name;
        EXPECT_LE(c.firstSector * 512 + c.size, image.Device()->GetSize()) << c.name;
    }
}

TEST_F(TypedCarverTest, PlantedFilesInRandomFillerAreFound) { ExpectPlantedFilesFound("carving.img"); }

TEST_F(TypedCarverTest, PlantedFilesOfAReformattedFatVolumeAreFound) { ExpectPlantedFilesFound("carving_fat.img"); }

TEST_F(TypedCarverTest, StoppedAndResumedScanFindsTheSameFilesOnce) {
    KORVEL_REQUIRE_FIXTURE("carving.img");
    const std::vector<u8> bytes = Load(korvel::test::fixturePath("carving.img"));
    const u32 buffer = 64 << 10;
    auto key = [](const Carved& c) { return std::to_string(c.firstSector) + ":" + c.ext() + ":" + std::to_string(c.size); };

    Image whole(bytes);
    Host host;
    whole.Scan(host, buffer);
    std::multiset<std::string> expected;
    for (const Carved& c : whole.Results())
        expected.insert(key(c));
    ASSERT_GE(expected.size(), 40u);

    const u32 buffers = u32((bytes.size() + buffer - 1) / buffer);
    for (u32 stopAt : {3u, buffers / 2 * 8, buffers * 6}) {  // polls: a few per buffer
        SCOPED_TRACE(stopAt);
        Image image(bytes);
        Host first;
        first.m_StopAt = stopAt;
        const u64 restart = image.Scan(first, buffer);
        EXPECT_EQ(restart % buffer, 0u);
        // Resume: the device tree keeps its results and merges what is found again.
        u64 largest = 0;
        for (const Carved& c : image.Results())
            largest = std::max(largest, c.id);
        image.Device()->EnableResumeMerge();
        KXDeep::m_FileIndex = std::max<u64>(largest, 1000);
        Host second;
        image.Scan(second, buffer, restart);
        std::multiset<std::string> got;
        for (const Carved& c : image.Results())
            got.insert(key(c));
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
