// The sweep driver against image files made here: every sector delivered once, the zero-filled
// tail, stop and restart offsets, progress, refusals, the known-NTFS paths and the "Deep" child.
#include "kx_deep.h"

#include "kx_device.h"
#include "kx_file.h"
#include "kx_file_manager.h"
#include "kx_image_trailer.h"
#include "loop_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sector s of a pattern image starts with the 8-byte value s + 1, so a zero tag is a filled gap.
u64 SectorTag(const u8* sector) {
    u64 v;
    std::memcpy(&v, sector, 8);
    return v;
}

using korvel::test::TempDir;

// Writes an image of `size` bytes tagged per sector (or left sparse), with a trailer giving the sector
// size and file system when asked, and opens it as an engine device.
class ImageDevice {
public:
    ImageDevice(const TempDir& dir, u64 size, u32 sectorSize, BFileSystemType fs, bool trailer, bool sparse = false,
                const char* name = "image.img") {
        m_Path = dir.file(name);
        {
            std::ofstream out(m_Path, std::ios::binary);
            if (!sparse) {
                std::vector<u8> data(size, 0xA5);
                for (u64 s = 0; s * sectorSize < size; ++s) {
                    const u64 tag = s + 1;
                    std::memcpy(data.data() + s * sectorSize, &tag, std::min<u64>(8, size - s * sectorSize));
                }
                out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(size));
            }
        }
        if (sparse)
            fs::resize_file(m_Path, size);
        if (trailer) {
            BImgFileFlag flag;
            flag.m_Magic = kImgTrailerMagic;
            flag.m_Type = BDT_VOLUME_IMAGE;
            flag.m_Size = size;
            flag.m_SectorSize = sectorSize;
            flag.m_ClusterSize = sectorSize;
            flag.m_FileSystemType = fs;
            u8 bytes[kImgTrailerSize];
            KXBuildImgTrailer(flag, u"src", u"volume", bytes);
            std::ofstream out(m_Path, std::ios::binary | std::ios::app);
            out.write(reinterpret_cast<const char*>(bytes), kImgTrailerSize);
        }
        BFile file{BString(m_Path.c_str())};
        m_Device = KXDevice::GetInstance(BDT_IMAGE);
        if (!m_Device->Open(&file)) {
            m_Device->Release();
            m_Device = nullptr;
        }
    }
    ~ImageDevice() {
        if (m_Device)
            m_Device->Release();
    }
    KXDevice* operator->() const { return m_Device; }
    KXDevice* get() const { return m_Device; }

private:
    std::string m_Path;
    KXDevice* m_Device = nullptr;
};

// Host that records progress and stops on request.
class RecordingHost final : public BICallback {
public:
    void Callback(IBDevice*, BCallbackType kind, void* argument) override {
        if (kind == CALLBACK_PROGRESS)
            m_Progress.push_back(*static_cast<BScanProgress*>(argument));
    }
    bool IsStop() override {
        ++m_StopPolls;
        return m_StopAfter != 0 && m_StopPolls >= m_StopAfter;
    }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }

    std::vector<BScanProgress> m_Progress;
    u32 m_StopPolls = 0;
    u32 m_StopAfter = 0;  // IsStop is true from this poll on; 0 = never
};

// Parser that records what it was given. Optionally marks every sector it saw, holds a pending result
// (restart point) or answers allocation queries (NTFS role).
class RecordingParser : public KXIRestartPoint, public KXIAllocationIndex {
public:
    struct Call {
        u64 offset;
        std::vector<u64> tags;          // tag of every unmarked sector, 0 for zero-filled sectors
        std::vector<bool> allZeroFrom;  // per sector: all bytes zero
    };
    bool Analyze(u64 offset, KXIAnalyzeBuffer* buffer) override {
        Call call{offset, {}, {}};
        for (u32 s = 0; s < buffer->GetSecterCount(); ++s) {
            if (buffer->IsScanedSecter(s))
                continue;
            const u8* p = buffer->GetBuffer(s);
            call.tags.push_back(SectorTag(p));
            bool zero = true;
            for (u32 i = 0; i < buffer->GetSecterSize(); ++i)
                zero = zero && p[i] == 0;
            call.allZeroFrom.push_back(zero);
        }
        m_Calls.push_back(std::move(call));
        if (m_MarkAll)
            buffer->SetScanedSecter(0, buffer->GetSecterCount(), true);
        return m_AnalyzeResult;
    }
    bool AnalyzeFinish(bool force) override {
        m_Finish.push_back(force);
        return true;
    }
    void Release() override { ++*m_Released; }
    void Clear() override { ++m_Cleared; }
    u64 SafeRestartOffset(u64 offset) override { return std::min(offset, m_Pending); }

    bool IsRangeFullyAllocated(u64 offset, u64 length) const override {
        return m_FullyAllocated && m_FullyAllocated(offset, length);
    }
    bool GetNextUnallocatedRange(u64& cursor, u64 limit, u64& start, u64& end) const override {
        while (m_NextRange < m_Gaps.size()) {
            auto [s, e] = m_Gaps[m_NextRange++];
            if (s < cursor)
                continue;
            start = s;
            end = std::min(e, limit);
            cursor = end;
            return true;
        }
        return false;
    }
    bool ShouldUseSparseRawScan(u64, u64) const override { return m_Sparse; }
    void MarkAllocatedSectors(u64 offset, KXIAnalyzeBuffer*) override { m_Marked.push_back(offset); }

    std::vector<Call> m_Calls;
    std::vector<bool> m_Finish;
    u32 m_Cleared = 0;
    u32 m_OwnReleased = 0;
    u32* m_Released = &m_OwnReleased;  // point at a counter that outlives the parser
    bool m_MarkAll = false;
    bool m_AnalyzeResult = true;
    u64 m_Pending = ~u64(0);
    bool m_Sparse = false;
    std::vector<std::pair<u64, u64>> m_Gaps;
    mutable size_t m_NextRange = 0;
    std::function<bool(u64, u64)> m_FullyAllocated;
    std::vector<u64> m_Marked;
};

// Parsers handed to a sweep are released by it; the fixture keeps them alive until the sweep is gone and
// only counts the releases.
struct SweepFixture {
    RecordingParser& NewParser() { return parsers.emplace_back(); }
    explicit SweepFixture(IBDevice* device, u32 bufferBytes = KXDeep::kBufferBytes)
        : sweep(new KXDeep(device, &host, bufferBytes)) {}
    ~SweepFixture() {
        if (sweep)
            sweep->Release();
    }
    void Use(std::initializer_list<std::pair<KXParserType, RecordingParser*>> parsers) {
        u32 i = 0;
        for (auto [kind, parser] : parsers) {
            sweep->m_ParserType[i++] = kind;
            parser->m_Released = &released;
            sweep->AddParser(kind, static_cast<KXIRestartPoint*>(parser));
        }
    }
    std::deque<RecordingParser> parsers;
    RecordingHost host;
    KXDeep* sweep;
    u32 released = 0;
};

// Every sector tag of the device, in order, as the parser saw it.
std::vector<u64> DeliveredTags(const RecordingParser& parser, u64 deviceSectors) {
    std::vector<u64> tags;
    for (const auto& call : parser.m_Calls)
        for (u64 t : call.tags)
            if (t != 0 && t <= deviceSectors)
                tags.push_back(t);
    return tags;
}

TEST(KXAnalyzeBufferTest, MarksFollowTheClippingRules) {
    struct Case {
        u32 first, count;
        bool scanned;
        u32 expectCount;
        std::vector<u32> marked;
    };
    // Each case starts from an empty 8-sector buffer.
    const Case cases[] = {
        {2, 3, true, 3, {2, 3, 4}},
        {6, 5, true, 2, {6, 7}},         // passes the end: marks to the end, count by that number
        {8, 3, true, 3, {0, 1, 2}},      // first at the count is taken as 0
        {100, 2, true, 2, {0, 1}},
        {0, 100, true, 8, {0, 1, 2, 3, 4, 5, 6, 7}},  // count clipped to the sector count
        {3, 0, true, 0, {}},
    };
    for (const Case& c : cases) {
        KXAnalyzeBuffer buffer(512, 8);
        buffer.SetScanedSecter(c.first, c.count, c.scanned);
        EXPECT_EQ(buffer.GetScanedSecterCount(), c.expectCount) << c.first << "+" << c.count;
        std::vector<u32> marked;
        for (u32 s = 0; s < 8; ++s)
            if (buffer.GetScanMap()[s])
                marked.push_back(s);
        EXPECT_EQ(marked, c.marked) << c.first << "+" << c.count;
    }
}

TEST(KXAnalyzeBufferTest, CountsMarksNotSectorsAndAnswersPastTheEnd) {
    KXAnalyzeBuffer buffer(512, 4);
    EXPECT_EQ(buffer.GetBufferLen(), 2048u);
    EXPECT_EQ(buffer.GetBuffer(3), buffer.GetBuffer(0) + 1536);
    EXPECT_EQ(buffer.GetBuffer(4), nullptr);
    EXPECT_TRUE(buffer.IsScanedSecter(4));
    EXPECT_FALSE(buffer.IsScanedSecter(0));

    buffer.SetScanedSecter(0, 2, true);
    buffer.SetScanedSecter(0, 2, true);  // the same sectors again count again
    EXPECT_EQ(buffer.GetScanedSecterCount(), 4u);
    EXPECT_TRUE(buffer.IsFinish());
    EXPECT_FALSE(buffer.IsScanedSecter(3));

    buffer.SetScanedSecter(1, 1, false);
    EXPECT_EQ(buffer.GetScanedSecterCount(), 3u);
    buffer.ClearState();
    EXPECT_EQ(buffer.GetScanedSecterCount(), 0u);
    EXPECT_FALSE(buffer.IsScanedSecter(0));
}

TEST(KXDeepStaticsTest, FileHeadsAndResultNumbers) {
    TempDir dir;
    ImageDevice device(dir, 64 * 1024, 512, BFS_UNKNOWN, false);
    ASSERT_TRUE(device.get());
    RecordingHost host;
    KXDeep* sweep = new KXDeep(device.get(), &host);
    EXPECT_EQ(KXDeep::GetFileIndex(), 1u);  // construction resets the counter
    EXPECT_EQ(KXDeep::GetFileIndex(), 2u);
    ASSERT_TRUE(sweep->Scan());  // clears the head lists
    KXDeep::AddFileHead(300);
    KXDeep::AddFileHead(100);
    KXDeep::AddFileHead(200);
    u64 offset = 150;
    EXPECT_TRUE(KXDeep::FindOffset(offset));
    EXPECT_EQ(offset, 200u);
    offset = 300;
    EXPECT_FALSE(KXDeep::FindOffset(offset));
    EXPECT_EQ(offset, 300u);
    KXDeep::AddFileHead(50);  // out of order again: sorted before the next search
    offset = 0;
    EXPECT_TRUE(KXDeep::FindOffset(offset));
    EXPECT_EQ(offset, 50u);
    sweep->Release();

    // A device being resumed keeps the counter.
    device->EnableResumeMerge();
    KXDeep* resumed = new KXDeep(device.get(), &host);
    EXPECT_EQ(KXDeep::GetFileIndex(), 3u);
    resumed->Release();
}

// The sweep over devices of assorted sizes with a small buffer: each sector exactly once, in order,
// the part past the device end zero-filled, progress in sectors.
TEST(KXDeepSweepTest, DeliversEverySectorOnceWithZeroFilledTail) {
    struct Case {
        u64 size;
        u32 sectorSize;
        u32 bufferSectors;
    };
    const Case cases[] = {
        {64 * 512, 512, 8},          // exact multiple of the buffer
        {37 * 512 + 100, 512, 8},    // partial last sector and partial last buffer
        {3 * 512, 512, 8},           // smaller than one buffer
        {512, 512, 8},               // exactly one sector
        {21 * 4096, 4096, 4},        // 4 KiB sectors
        {50 * 512, 512, 1},          // one-sector buffers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " sector " << c.sectorSize);
        TempDir dir;
        ImageDevice device(dir, c.size, c.sectorSize, BFS_UNKNOWN, true);
        ASSERT_TRUE(device.get());
        ASSERT_EQ(device->GetSectorSize(), c.sectorSize);
        SweepFixture f(device.get(), c.bufferSectors * c.sectorSize);
        RecordingParser& parser = f.NewParser();
        f.Use({{PARSER_FAT, &parser}});
        ASSERT_TRUE(f.sweep->Scan());

        const u64 whole = c.size / c.sectorSize;
        const u64 present = (c.size + c.sectorSize - 1) / c.sectorSize;  // the last one may be partial
        std::vector<u64> expected;
        for (u64 s = 1; s <= present; ++s)
            expected.push_back(s);
        EXPECT_EQ(DeliveredTags(parser, present), expected);

        const u64 buffers = (c.size + u64(c.bufferSectors) * c.sectorSize - 1) / (u64(c.bufferSectors) * c.sectorSize);
        ASSERT_EQ(parser.m_Calls.size(), buffers);
        for (size_t i = 0; i < parser.m_Calls.size(); ++i)
            EXPECT_EQ(parser.m_Calls[i].offset, i * c.bufferSectors * c.sectorSize);
        // Sectors of the last buffer past the device end are all zero.
        const auto& last = parser.m_Calls.back();
        for (size_t s = 0; s < last.tags.size(); ++s) {
            const u64 sector = (buffers - 1) * c.bufferSectors + s;
            if (sector >= present) {
                EXPECT_TRUE(last.allZeroFrom[s]) << "sector " << sector;
            }
        }
        EXPECT_EQ(parser.m_Finish, std::vector<bool>{false});
        EXPECT_EQ(parser.m_Cleared, 0u);
        ASSERT_FALSE(f.host.m_Progress.empty());
        for (const BScanProgress& p : f.host.m_Progress) {
            EXPECT_EQ(p.m_Total, whole);
            EXPECT_LE(p.m_Done, p.m_Total);
            EXPECT_EQ(p.m_Phase, u32(PHASE_SCAN));
        }
        EXPECT_EQ(f.host.m_Progress.back().m_Done, whole);
        EXPECT_EQ(f.sweep->m_RestartOffset, 0u);
        f.sweep->Release();
        f.sweep = nullptr;
        EXPECT_EQ(f.released, 1u);
    }
}

TEST(KXDeepSweepTest, ProgressComesWithEverySixthBuffer) {
    TempDir dir;
    ImageDevice device(dir, 100 * 8 * 512, 512, BFS_UNKNOWN, false);
    ASSERT_TRUE(device.get());
    SweepFixture f(device.get(), 8 * 512);
    RecordingParser& parser = f.NewParser();
    f.Use({{PARSER_FAT, &parser}});
    ASSERT_TRUE(f.sweep->Scan());
    std::vector<u64> done;
    for (const BScanProgress& p : f.host.m_Progress)
        done.push_back(p.m_Done);
    std::vector<u64> expected;
    for (u64 b = 6; b <= 100; b += 6)
        expected.push_back(b * 8);
    expected.push_back(800);  // closing report
    EXPECT_EQ(done, expected);
}

TEST(KXDeepSweepTest, LaterParsersSkipABufferThatIsFullyExplained) {
    TempDir dir;
    ImageDevice device(dir, 32 * 512, 512, BFS_UNKNOWN, false);
    ASSERT_TRUE(device.get());
    SweepFixture f(device.get(), 8 * 512);
    RecordingParser& first = f.NewParser();
    RecordingParser& second = f.NewParser();
    first.m_MarkAll = true;
    f.Use({{PARSER_NTFS, &first}, {PARSER_SIGNATURE, &second}});
    ASSERT_TRUE(f.sweep->Scan());
    EXPECT_EQ(first.m_Calls.size(), 4u);
    EXPECT_TRUE(second.m_Calls.empty());
    EXPECT_EQ(second.m_Finish.size(), 1u);  // every parser still finishes
}

// A stop is seen at the top of a buffer: parsers are cleared, then finished; the closing report
// tells how far a restart must go back.
TEST(KXDeepSweepTest, StopClearsThenFinishesAndReportsTheRestartPoint) {
    TempDir dir;
    const u32 bufferBytes = 8 * 512;
    ImageDevice device(dir, 40 * bufferBytes, 512, BFS_UNKNOWN, false);
    ASSERT_TRUE(device.get());
    SweepFixture f(device.get(), bufferBytes);
    RecordingParser& signature = f.NewParser();
    signature.m_Pending = 5 * bufferBytes + 1000;  // a result still open since buffer 5
    f.Use({{PARSER_SIGNATURE, &signature}});
    f.host.m_StopAfter = 10;  // stop seen at the top of the tenth buffer
    ASSERT_TRUE(f.sweep->Scan());
    EXPECT_EQ(signature.m_Calls.size(), 9u);
    EXPECT_EQ(signature.m_Cleared, 1u);
    EXPECT_EQ(signature.m_Finish, std::vector<bool>{false});
    EXPECT_EQ(f.sweep->m_RestartOffset, 5u * bufferBytes);  // not above the pending result, on a buffer boundary
    EXPECT_EQ(f.host.m_Progress.back().m_Done, 5u * 8);
    EXPECT_EQ(f.host.m_Progress.back().m_Total, 320u);
}

TEST(KXDeepSweepTest, RestartOffsetIsKeptOnlyForTheSignatureParserAlone) {
    TempDir dir;
    const u32 bufferBytes = 8 * 512;
    ImageDevice device(dir, 20 * bufferBytes, 512, BFS_UNKNOWN, false);
    ASSERT_TRUE(device.get());
    SweepFixture f(device.get(), bufferBytes);
    RecordingParser& ntfs = f.NewParser();
    RecordingParser& signature = f.NewParser();
    signature.m_Pending = 3 * bufferBytes;
    f.Use({{PARSER_NTFS, &ntfs}, {PARSER_SIGNATURE, &signature}});
    f.sweep->m_RestartOffset = 12345;
    f.host.m_StopAfter = 10;
    ASSERT_TRUE(f.sweep->Scan());
    EXPECT_EQ(f.sweep->m_RestartOffset, 0u);
    EXPECT_EQ(ntfs.m_Cleared, 1u);
    EXPECT_EQ(signature.m_Cleared, 1u);
    EXPECT_EQ(f.host.m_Progress.back().m_Done, 0u);
}

TEST(KXDeepSweepTest, StartsAtTheRestartSectorAndSweepsNothingPastTheEnd) {
    TempDir dir;
    const u32 bufferBytes = 8 * 512;
    ImageDevice device(dir, 10 * bufferBytes, 512, BFS_UNKNOWN, false);
    ASSERT_TRUE(device.get());
    {
        SweepFixture f(device.get(), bufferBytes);
        RecordingParser& parser = f.NewParser();
        f.Use({{PARSER_SIGNATURE, &parser}});
        f.sweep->m_Part = 7 * 8;
        ASSERT_TRUE(f.sweep->Scan());
        ASSERT_EQ(parser.m_Calls.size(), 3u);
        EXPECT_EQ(parser.m_Calls[0].offset, 7u * bufferBytes);
        EXPECT_EQ(parser.m_Calls[0].tags.front(), 7u * 8 + 1);
        EXPECT_EQ(f.sweep->m_Part, 80u);
    }
    for (u64 part : {u64(81), u64(1) << 62, ~u64(0)}) {
        SweepFixture f(device.get(), bufferBytes);
        RecordingParser& parser = f.NewParser();
        f.Use({{PARSER_SIGNATURE, &parser}});
        f.sweep->m_Part = part;
        ASSERT_TRUE(f.sweep->Scan());
        EXPECT_TRUE(parser.m_Calls.empty());
        EXPECT_EQ(parser.m_Finish, std::vector<bool>{false});
        ASSERT_EQ(f.host.m_Progress.size(), 1u);
        EXPECT_EQ(f.host.m_Progress[0].m_Done, 80u);
        EXPECT_EQ(f.host.m_Progress[0].m_Total, 80u);
    }
}

TEST(KXDeepSweepTest, RefusesAZeroSectorSizeAndADeviceShorterThanASector) {
    RecordingHost host;
    KXDevice* unopened = KXDevice::GetInstance(BDT_VOLUME);  // no geometry: sector size 0
    KXDeep* sweep = new KXDeep(unopened, &host);
    EXPECT_FALSE(sweep->Scan());
    sweep->Release();
    unopened->Release();

    TempDir dir;
    ImageDevice tiny(dir, 100, 512, BFS_UNKNOWN, false);
    ASSERT_TRUE(tiny.get());
    ASSERT_EQ(tiny->GetSize(), 100u);
    SweepFixture f(tiny.get(), 8 * 512);
    RecordingParser& parser = f.NewParser();
    f.Use({{PARSER_SIGNATURE, &parser}});
    EXPECT_FALSE(f.sweep->Scan());
    EXPECT_TRUE(parser.m_Calls.empty());
    EXPECT_TRUE(f.host.m_Progress.empty());
    EXPECT_EQ(f.host.m_StopPolls, 0u);

    // A buffer smaller than one sector cannot be made: refused, not looped over.
    SweepFixture g(tiny.get(), 100);
    EXPECT_FALSE(g.sweep->Scan());
}

// The real 64 MiB buffer over a sparse image that is not a multiple of it.
TEST(KXDeepSweepTest, SixtyFourMiBBuffersOverASparseImage) {
    TempDir dir;
    const u64 L = KXDeep::kBufferBytes;
    const u64 size = 6 * L + 3 * 512 + 17;
    ImageDevice device(dir, size, 512, BFS_UNKNOWN, false, /*sparse=*/true);
    ASSERT_TRUE(device.get());
    SweepFixture f(device.get());
    RecordingParser& parser = f.NewParser();
    f.Use({{PARSER_FAT, &parser}});
    ASSERT_TRUE(f.sweep->Scan());
    ASSERT_EQ(parser.m_Calls.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(parser.m_Calls[i].offset, i * L);
        EXPECT_EQ(parser.m_Calls[i].tags.size(), L / 512);
    }
    ASSERT_GE(f.host.m_Progress.size(), 2u);
    EXPECT_EQ(f.host.m_Progress[0].m_Done, 786432u);  // the report with the sixth buffer
    EXPECT_EQ(f.host.m_Progress.back().m_Done, size / 512);
    EXPECT_EQ(f.host.m_Progress.back().m_Total, size / 512);
}

TEST(KXDeepNtfsTest, KnownVolumeWithTheNtfsParserAloneReadsNoBuffers) {
    TempDir dir;
    ImageDevice device(dir, 64 * 512, 512, BFS_NTFS, true);
    ASSERT_TRUE(device.get());
    ASSERT_EQ(device->GetFileSystemType(), BFS_NTFS);
    for (bool result : {true, false}) {
        SweepFixture f(device.get(), 8 * 512);
        RecordingParser& ntfs = f.NewParser();
        ntfs.m_AnalyzeResult = result;
        f.Use({{PARSER_NTFS, &ntfs}});
        EXPECT_EQ(f.sweep->Scan(), result);
        ASSERT_EQ(ntfs.m_Calls.size(), 1u);
        EXPECT_EQ(ntfs.m_Calls[0].offset, 0u);
        EXPECT_EQ(ntfs.m_Finish, std::vector<bool>{false});
        ASSERT_EQ(f.host.m_Progress.size(), 2u);
        EXPECT_EQ(f.host.m_Progress[0].m_Done, 0u);
        EXPECT_EQ(f.host.m_Progress[1].m_Done, 64u);
    }
}

TEST(KXDeepNtfsTest, SparseRawScanSweepsOnlyTheGaps) {
    TempDir dir;
    const u32 bufferBytes = 8 * 512;
    ImageDevice device(dir, 64 * 512, 512, BFS_NTFS, true);
    ASSERT_TRUE(device.get());
    SweepFixture f(device.get(), bufferBytes);
    RecordingParser& ntfs = f.NewParser();
    RecordingParser& signature = f.NewParser();
    ntfs.m_Sparse = true;
    // Gaps: sectors 4..14 (two buffers, the second partial), an empty range, and 60..64.
    ntfs.m_Gaps = {{4 * 512, 15 * 512}, {20 * 512, 20 * 512}, {60 * 512, 70 * 512}};
    f.Use({{PARSER_NTFS, &ntfs}, {PARSER_SIGNATURE, &signature}});
    ASSERT_TRUE(f.sweep->Scan());
    ASSERT_EQ(ntfs.m_Calls.size(), 1u);  // the master file table read only
    ASSERT_EQ(signature.m_Calls.size(), 3u);
    EXPECT_EQ(signature.m_Calls[0].offset, 4u * 512);
    EXPECT_EQ(signature.m_Calls[0].tags, (std::vector<u64>{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(signature.m_Calls[1].offset, 12u * 512);
    EXPECT_EQ(signature.m_Calls[1].tags, (std::vector<u64>{13, 14, 15}));  // the rest is marked scanned
    EXPECT_EQ(signature.m_Calls[2].offset, 60u * 512);
    EXPECT_EQ(signature.m_Calls[2].tags, (std::vector<u64>{61, 62, 63, 64}));  // clipped to the device
    EXPECT_EQ(ntfs.m_Finish.size(), 1u);
    EXPECT_EQ(signature.m_Finish.size(), 1u);
    EXPECT_EQ(f.sweep->m_Part, 0u);
    EXPECT_EQ(f.host.m_Progress.back().m_Done, 64u);
}

TEST(KXDeepNtfsTest, FullyAllocatedBuffersAreNotRead) {
    TempDir dir;
    const u32 bufferBytes = 8 * 512;
    ImageDevice device(dir, 32 * 512, 512, BFS_NTFS, true);
    ASSERT_TRUE(device.get());
    SweepFixture f(device.get(), bufferBytes);
    RecordingParser& ntfs = f.NewParser();
    RecordingParser& signature = f.NewParser();
    ntfs.m_FullyAllocated = [&](u64 offset, u64) { return offset == bufferBytes; };
    f.Use({{PARSER_NTFS, &ntfs}, {PARSER_SIGNATURE, &signature}});
    ASSERT_TRUE(f.sweep->Scan());
    // Not sparse: the master file table read at 0, then the sweep of every buffer but the second.
    std::vector<u64> offsets;
    for (const auto& c : signature.m_Calls)
        offsets.push_back(c.offset);
    EXPECT_EQ(offsets, (std::vector<u64>{0, 2 * bufferBytes, 3 * bufferBytes}));
    EXPECT_EQ(ntfs.m_Marked, offsets);  // allocation marks follow every NTFS analysis
    EXPECT_EQ(ntfs.m_Calls.size(), 4u);
}

TEST(KXDeepDeepChildTest, SignatureParserRunsOnAReusedDeepChild) {
    TempDir dir;
    ImageDevice device(dir, 16 * 4096, 4096, BFS_UNKNOWN, true);
    ASSERT_TRUE(device.get());
    RecordingHost host;
    BList<KXParserType> kinds;
    kinds.Add(PARSER_SIGNATURE);

    KXDeep* first = new KXDeep(device.get(), &host);
    first->InitParser(kinds);
    EXPECT_EQ(first->m_ParserType[0], u32(PARSER_SIGNATURE));
    EXPECT_EQ(first->m_ParserType[1], u32(PARSER_NONE));
    IBDevice* deep = device->GetChild();
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->GetShowName().ICmp(BString(u"deep")), 0);
    EXPECT_EQ(deep->GetClusterSize(), 4096u);
    EXPECT_EQ(deep->GetFirstClusterOffset(), 0u);
    EXPECT_EQ(deep->GetSize(), device->GetSize());
    first->Release();

    KXDeep* second = new KXDeep(device.get(), &host);
    second->InitParser(kinds);
    EXPECT_EQ(device->GetChild(), deep);
    EXPECT_EQ(deep->GetBrother(), nullptr);
    EXPECT_EQ(device->GetChildCount(), 1u);
    second->Release();
}

}  // namespace
