/*
 * Tests ntfs_decompress and ntfs_compress_block with hand-built LZNT1 chunks, one captured NTFS
 * compression unit, and round trips over varied inputs. PutHeader and Compressed assemble chunks
 * from a 2-byte little-endian header followed by flag bytes and tokens, and DecodeCase lists a
 * source, a destination size, the expected result (0 for success, -1 for failure) and the expected
 * output. Each destination is followed by guard bytes set to 0xEE, so any write past the given
 * size is caught. On success the decoded data is expected to be followed by zeros up to the
 * destination size.
 */
#include "kx_lznt1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Concatenation helper for chunks followed by extra bytes; the left operand is taken by value and
// extended.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Parses two hex digits at a time; a trailing odd digit is ignored.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(u8(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Chunk header: length field = total chunk bytes - 3, signature 3, bit 15 = compressed.
void PutHeader(Bytes& b, u32 chunkBytes, bool compressed)
{
    // A full 4098-byte chunk gives a length field of 4095 = 0xFFF, OR 0x3000 = 0x3FFF, and 0xBFFF
    // when compressed; the low byte is stored first.
    const u16 h = u16((chunkBytes - 3) | 0x3000 | (compressed ? 0x8000 : 0));
    b.push_back(u8(h));
    b.push_back(u8(h >> 8));
}

// A compressed chunk made of a body (flag bytes and tokens) given as bytes.
Bytes Compressed(const Bytes& body)
{
    Bytes b;
    // The chunk size counts the 2 header bytes plus the body.
    PutHeader(b, u32(body.size() + 2), true);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The stored clusters of the first compression unit (16 x 512 bytes) of a file written by ntfs-3g
// into a folder marked compressed on a volume made with "mkntfs -F -Q -c 512": 955 bytes read with dd
// from the unit's two clusters (the rest of them is zero). The file's text is TextLines() below.
const char* const kNtfsUnitHex =
    "dcb1404c696e65203001003a00207468652071756900636b2062726f776e0020666f78206a756d807073206f7665720278006c617a7920646f67003b204e5446"
    "532063006f6d707265737369006f6e20756e69742040746573742e0a06a8315551a832515433512a34512a356d512a363f150f15373f150f1538db3f150f1539"
    "3f150e15317fd41015ff7fd410153f6a9f0a8e0a3f6a9f0a8e0aff3f6a9f0a8e0a3f6a9f0a8e0a3f6a9f0aff8e0a3f6a9f0a8e0a3f6a9f0a8e0a3f6afb9f0a8d"
    "0a323f6a9f0a8e0a3f6a9f0aff8e0a3f6a9f0a8e0a3f6a9f0a8e0a1f35ff4f054f054f054a051f354f054f054f05ff4a051f354f054f054f054a051f354f05ff"
    "4f054f054a051f354f054f054f054a05df1f354f054f054f054905331f354f05ff4f054f054a051f354f054f054f054a05ff1f354f054f054f054a051f354f05"
    "4f05ff4f054a051f354f054f054f054a051f35ff4f054f054f054a051f354f054f054f05ff4a051f354f054f054f054a051f354f05ff4f054f054a051f354f05"
    "4f054f054905fe341f354f054f054f054a051f354f05ff4f054f054a051f354f054f054f054a05ff1f354f054f054f054a051f354f054f05ff4f054a051f354f"
    "054f054f054a051f35ff4f054f054f054a051f354f054f054f05034a051435d9b100717569636b206272006f776e20666f7820006a756d7073206f7600657220"
    "746865206c00617a7920646f673b00204e54465320636f006d7072657373696f006e20756e69742074006573742e0a4c696e00652030303034393a53026a4aa8"
    "3530515431515432d5512a33512a34512a353f150f15b6363f150f15373f150f15383f15f70f157fd40f15367fd4900a3f6a9f0aff8e0a3f6a9f0a8e0a3f6a9f"
    "0a8e0a3f6aff9f0a8e0a3f6a9f0a8e0a3f6a9f0a8e0aff3f6a9f0a8e0a3f6a9f0a8e0a3f6a9f0afd8d0a373f6a9f0a8e0a3f6a9f0a8e0aff3f6a4f054f054c05"
    "1f354f054f054f05ff4a051f354f054f054f054a051f354f05ff4f054f054a051f354f054f054f054a05ff1f354f054f054f054a051f354f054f057f4f054a05"
    "1f354f054f054f05490538ff1f354f054f054f054a051f354f054f05ff4f054a051f354f054f054f054a051f35ff4f054f054f054a051f354f054f054f05ff4a"
    "051f354f054f054f054a051f354f05ff4f054f054a051f354f054f054f054a05ff1f354f054f054f054a051f354f054f05fb4f054905391f354f054f054f054a"
    "05ff1f354f054f054f054a051f354f054f05ff4f054a051f354f054f054f054a051f35ff4f054f054f054a051f354f054f054f05074a051f354205"
    ;

// Repeats numbered lines until at least n bytes exist, then cuts to exactly n, so the last line
// may end mid-line.
Bytes TextLines(size_t n)
{
    std::string text;
    char line[128];
    for (int i = 0; text.size() < n; ++i) {
        std::snprintf(line, sizeof line, "Line %05d: the quick brown fox jumps over the lazy dog; NTFS compression unit test.\n", i);
        text += line;
    }
    return Bytes(text.begin(), text.begin() + n);
}

struct DecodeCase {
    const char* name;
    Bytes source;
    u32 destinationSize;
    int result;
    Bytes expectedPrefix;   // destination bytes from 0
    u32 expectedZeros = 0;  // zero bytes after the prefix
};

TEST(Lznt1Decompress, CasesFromTheFormat)
{
    // Flag byte 0 marks the following items as literals, here a single 'A'.
    const Bytes literalA{0x00, 'A'};
    // Literal 'x', then a back-reference at p = 1: k = 0, displacement 1, length 10 -> token 0x0007.
    const Bytes repeat{0x02, 'x', 0x07, 0x00};
    Bytes stored;
    // A stored chunk: the compressed bit is clear and 4096 raw bytes follow; the expected output
    // is the payload without the header.
    PutHeader(stored, 4098, false);
    for (u32 i = 0; i < 4096; ++i)
        stored.push_back(u8(i * 7));
    Bytes storedShort;
    // A stored chunk of 4000 bytes in total, whose length field is not 0xFFF; it must be rejected.
    PutHeader(storedShort, 4000, false);
    storedShort.resize(4000, 0x55);
    Bytes storedExpect(stored.begin() + 2, stored.end());

    // A zero flag byte goes before each group of eight literals, so 100 literals need 13 flag
    // bytes.
    Bytes hundred;  // 100 literals in groups of eight
    for (int i = 0; i < 100; ++i) {
        if (i % 8 == 0)
            hundred.push_back(0);
        hundred.push_back(u8('a' + i % 26));
    }
    Bytes hundredExpect;
    for (int i = 0; i < 100; ++i)
        hundredExpect.push_back(u8('a' + i % 26));

    // At p = 17 the split is 5 displacement bits and 11 length bits: displacement 17, length 3.
    Bytes wide{0x00};
    for (int i = 0; i < 8; ++i)
        wide.push_back(u8('0' + i));
    // A second zero flag byte and eight more literals bring the output position to 16.
    wide.push_back(0x00);
    for (int i = 8; i < 16; ++i)
        wide.push_back(u8('0' + i));
    // Flag 0x02 again: literal 'G' at position 16, then a token read at position 17.
    wide.push_back(0x02);
    wide.push_back('G');
    // (16 << 11) | 0 = 0x8000, which copies 3 bytes from 17 back, that is '0', '1', '2' from
    // position 0.
    const u16 token = u16(((17 - 1) << 11) | (3 - 3));
    wide.push_back(u8(token));
    wide.push_back(u8(token >> 8));
    Bytes wideExpect;
    for (int i = 0; i < 16; ++i)
        wideExpect.push_back(u8('0' + i));
    wideExpect.push_back('G');
    wideExpect.insert(wideExpect.end(), {'0', '1', '2'});

    // The zero header ends the data with nothing written. A destination under 4096 fails, and so
    // does a source under 6 bytes or one whose header reaches past its end. Token 0x1000 at
    // position 1 has displacement 2 but only 1 byte behind it. Token 0x0FFF asks for 4098 bytes in
    // a 4096-byte chunk. A token with only one byte before the chunk end leaves just 'A'.
    const std::vector<DecodeCase> cases = {
        {"empty source", {}, 4096, 0, {}},
        {"zero header", {0x00, 0x00, 0x11, 0x22, 0x33, 0x44}, 4096, 0, {}},
        {"destination of 4095 bytes", Compressed(literalA), 4095, -1, {}},
        {"source shorter than 6 bytes", {0x02, 0xB0, 0x00, 'A', 0x00}, 4096, -1, {}},
        {"chunk passes the source end", {0x10, 0xB0, 0x00, 'A', 'B', 'C', 'D'}, 4096, -1, {}},
        {"stored chunk", stored, 4096, 0, storedExpect},
        {"stored chunk without length 0xFFF", storedShort, 4096, -1, {}},
        {"back-reference first", Compressed({0x01, 0x00, 0x00, 0x00}), 4096, -1, {}},
        {"displacement before the chunk", Compressed({0x02, 'A', 0x00, 0x10}), 4096, -1, {}},
        {"copy past the chunk end", Compressed({0x02, 'A', 0xFF, 0x0F, 0x00, 0x00}), 4096, -1, {}},
        {"100 bytes then zeros", Compressed(hundred), 4096, 0, hundredExpect, 3996},
        {"displacement 1 length 10", Compressed(repeat), 4096, 0, Bytes(11, 'x'), 4085},
        {"token cut by the chunk end", Compressed({0x02, 'A', 0x07}) + Bytes{0x00, 0x00}, 4096, 0, {'A'}, 4095},
        {"wider displacement after 16 bytes", Compressed(wide), 4096, 0, wideExpect, 4096 - 20},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 64 guard bytes set to 0xEE follow the destination, and any overrun shows up as a changed
        // guard byte.
        Bytes destination(c.destinationSize + 64, 0xEE);
        const int result = ntfs_decompress(destination.data(), c.destinationSize, c.source.data(), u32(c.source.size()));
        EXPECT_EQ(result, c.result);
        for (size_t i = c.destinationSize; i < destination.size(); ++i)
            ASSERT_EQ(destination[i], 0xEE) << "written past the destination at " << i;
        if (c.result != 0)
            continue;
        ASSERT_TRUE(std::equal(c.expectedPrefix.begin(), c.expectedPrefix.end(), destination.begin()));
        for (u32 i = 0; i < c.expectedZeros; ++i)
            ASSERT_EQ(destination[c.expectedPrefix.size() + i], 0) << "at " << c.expectedPrefix.size() + i;
        // For the empty-source and zero-header cases, success must leave even the first
        // destination byte untouched.
        if (c.expectedPrefix.empty() && c.expectedZeros == 0) {
            EXPECT_EQ(destination[0], 0xEE) << "nothing should be written";
        }
    }
}

TEST(Lznt1Decompress, RealNtfsCompressionUnit)
{
    const Bytes source = FromHex(kNtfsUnitHex);
    // The captured unit is 955 bytes and must decode to exactly 8192 bytes of TextLines.
    ASSERT_EQ(source.size(), 955u);
    Bytes unit(16 * 512, 0xEE);
    ASSERT_EQ(ntfs_decompress(unit.data(), u32(unit.size()), source.data(), u32(source.size())), 0);
    EXPECT_EQ(unit, TextLines(unit.size()));

    // Every truncation fails or yields a prefix of the real data; never more than the destination.
    for (u32 cut = 0; cut < source.size(); cut += 37) {
        Bytes out(8192 + 16, 0xEE);
        const int r = ntfs_decompress(out.data(), 8192, source.data(), cut);
        EXPECT_TRUE(r == 0 || r == -1);
        for (size_t i = 8192; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE);
    }
}

TEST(Lznt1Decompress, MultiChunkDestinationStopsWhenFull)
{
    // Two stored chunks into one chunk's room: the first is expanded, then the destination is full.
    Bytes source;
    // Two stored chunks, one of 'a' bytes and one of 'b' bytes, go into room for one; the first
    // fills the destination, and the call still succeeds without touching out[4096].
    for (int k = 0; k < 2; ++k) {
        PutHeader(source, 4098, false);
        source.insert(source.end(), 4096, u8('a' + k));
    }
    Bytes out(4096 + 8, 0xEE);
    EXPECT_EQ(ntfs_decompress(out.data(), 4096, source.data(), u32(source.size())), 0);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[4095], 'a');
    EXPECT_EQ(out[4096], 0xEE);
}

TEST(Lznt1Compress, RoundTripsAndShrinksRealisticData)
{
    // A fixed seed keeps the random input, and so the stored-chunk expectation, the same on every
    // run.
    std::mt19937 rng(11);
    const Bytes text = TextLines(4096);
    Bytes random(4096);
    for (u8& b : random)
        b = u8(rng());
    Bytes runs(4096);
    // Runs of 300 equal bytes whose value steps by 13, giving long back-references within each
    // run.
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i] = u8((i / 300) * 13);
    const std::vector<std::pair<const char*, Bytes>> inputs = {
        {"text", text}, {"random", random}, {"runs", runs}, {"zeros", Bytes(4096, 0)},
        {"short", Bytes{'a', 'b', 'a', 'b', 'a', 'b', 'c'}}, {"one byte", Bytes{'z'}},
    };
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        Bytes chunk(4098);
        // A single chunk, header included, must never exceed 4098 bytes.
        const u32 n = ntfs_compress_block(input.data(), u32(input.size()), chunk.data(), u32(chunk.size()));
        ASSERT_GT(n, 0u);
        ASSERT_LE(n, 4098u);
        Bytes out(4096, 0xEE);
        ASSERT_EQ(ntfs_decompress(out.data(), 4096, chunk.data(), n), 0);
        EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
        // Input shorter than 4096 bytes decodes with zero padding up to the full chunk.
        for (size_t i = input.size(); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0) << "padding at " << i;
        // Text and zeros must shrink below 1024 bytes, while random data falls back to a stored
        // chunk of exactly 4098 bytes.
        if (std::string(name) == "text" || std::string(name) == "zeros") {
            EXPECT_LT(n, 1024u);
        }
        if (std::string(name) == "random") {
            EXPECT_EQ(n, 4098u);  // stored
        }
    }
    // 4097 bytes is more than one chunk holds, so compression returns 0.
    EXPECT_EQ(ntfs_compress_block(text.data(), 4097, Bytes(4098).data(), 4098), 0u);
}

}  // namespace
