// Where carved ZIP-based documents and PDFs end, and what the ZIP ones are named: small archives and
// PDFs made here (end records with comments, ZIP64, an archive stored inside another, cut and forged
// end records, several %%EOF markers), then the carving-documents fixture, whose LibreOffice documents
// of every ZIP-based kind and PDFs of several producers must come back exactly, open in Python's
// zipfile (every member's CRC) and pass qpdf --check.
#include "kx_deep_end.h"

#include "fixtures.h"
#include "kx_carving_test_support.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

namespace {

using namespace carving;

const std::vector<u8> kJfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};

u32 Crc32(const std::string& s) {
    u32 c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void Le(std::vector<u8>& v, u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        v.push_back(u8(value >> (8 * i)));
}

void Append(std::vector<u8>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

struct Member {
    std::string name;
    std::string data;
};

// A one-disk archive of stored members; zip64 adds the ZIP64 end record and locator and leaves the
// classic record's fields at their "see ZIP64" values.
std::vector<u8> Zip(const std::vector<Member>& members, const std::string& comment = {}, bool zip64 = false) {
    std::vector<u8> z, dir;
    for (const Member& m : members) {
        const u64 at = z.size();
        const u32 crc = Crc32(m.data);
        Append(z, "PK\x03\x04");
        Le(z, 20, 2), Le(z, 0, 2), Le(z, 0, 2), Le(z, 0, 4), Le(z, crc, 4);
        Le(z, m.data.size(), 4), Le(z, m.data.size(), 4), Le(z, m.name.size(), 2), Le(z, 0, 2);
        Append(z, m.name);
        Append(z, m.data);
        Append(dir, std::string("PK\x01\x02", 4));
        Le(dir, 20, 2), Le(dir, 20, 2), Le(dir, 0, 2), Le(dir, 0, 2), Le(dir, 0, 4), Le(dir, crc, 4);
        Le(dir, m.data.size(), 4), Le(dir, m.data.size(), 4), Le(dir, m.name.size(), 2);
        Le(dir, 0, 2), Le(dir, 0, 2), Le(dir, 0, 2), Le(dir, 0, 2), Le(dir, 0, 4), Le(dir, at, 4);
        Append(dir, m.name);
    }
    const u64 dirAt = z.size();
    z.insert(z.end(), dir.begin(), dir.end());
    if (zip64) {
        const u64 record = z.size();
        Append(z, "PK\x06\x06");
        Le(z, 44, 8), Le(z, 45, 2), Le(z, 45, 2), Le(z, 0, 4), Le(z, 0, 4);
        Le(z, members.size(), 8), Le(z, members.size(), 8), Le(z, dir.size(), 8), Le(z, dirAt, 8);
        Append(z, "PK\x06\x07");
        Le(z, 0, 4), Le(z, record, 8), Le(z, 1, 4);
    }
    Append(z, "PK\x05\x06");
    Le(z, 0, 2), Le(z, 0, 2);
    Le(z, zip64 ? 0xFFFF : members.size(), 2), Le(z, zip64 ? 0xFFFF : members.size(), 2);
    Le(z, zip64 ? 0xFFFFFFFFu : dir.size(), 4), Le(z, zip64 ? 0xFFFFFFFFu : dirAt, 4);
    Le(z, comment.size(), 2);
    Append(z, comment);
    return z;
}

std::string Text(size_t n, char seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = char('a' + (i * 7 + size_t(seed)) % 26);
    return s;
}

const std::vector<Member> kOdt = {{"mimetype", "application/vnd.oasis.opendocument.text"},
                                  {"content.xml", Text(3000, 1)},
                                  {"META-INF/manifest.xml", Text(400, 2)}};
const std::vector<Member> kDocx = {{"[Content_Types].xml", Text(500, 3)},
                                   {"_rels/.rels", Text(300, 4)},
                                   {"word/document.xml", Text(4000, 5)}};

std::vector<u8> Bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

class CarvedEndTest : public ::testing::Test {
protected:
    void SetUp() override { DataFolder::Get().UseFeatures(); }
};

// Each file is planted at sector 64 in filler and followed 1 MiB later by a JPEG head; the carved
// result at sector 64 has the expected size and extension. expectSize 0: ended by the JPEG head.
struct EndCase {
    const char* what;
    std::vector<u8> file;
    u64 expectSize;
    const char* expectExt;
};

void ExpectCarved(const EndCase& c) {
    SCOPED_TRACE(c.what);
    constexpr u64 kAt = 64, kNext = kAt + 2048;
    std::vector<u8> bytes = Filler(4 << 20);
    ASSERT_LT(c.file.size(), (kNext - kAt) * 512);
    Put(bytes, kAt * 512, c.file);
    Put(bytes, kNext * 512, kJfif);
    Image image(bytes);
    Host host;
    image.Scan(host, 1 << 20);
    const auto results = image.Results();
    const Carved* r = At(results, kAt);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, c.expectSize ? c.expectSize : (kNext - kAt) * 512);
    EXPECT_EQ(r->ext(), c.expectExt);
    EXPECT_EQ(r->folder, c.expectExt);
    ASSERT_NE(At(results, kNext), nullptr);  // the following file is still found
}

TEST_F(CarvedEndTest, ZipFamilyEndsAtItsEndRecordAndIsNamedByContent) {
    const std::vector<u8> odt = Zip(kOdt, "a comment of the archive");
    const std::vector<u8> docx = Zip(kDocx);
    const std::vector<u8> docx64 = Zip(kDocx, "z64", true);
    const std::vector<u8> xlsx = Zip({{"[Content_Types].xml", Text(500, 6)}, {"xl/workbook.xml", Text(2000, 7)}});
    const std::vector<u8> pptx = Zip({{"[Content_Types].xml", Text(500, 8)}, {"ppt/presentation.xml", Text(2000, 9)}});
    const std::vector<u8> ods = Zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", Text(2000, 10)}});
    const std::vector<u8> odp = Zip({{"mimetype", "application/vnd.oasis.opendocument.presentation"}, {"content.xml", Text(2000, 11)}});
    const std::vector<u8> odg = Zip({{"mimetype", "application/vnd.oasis.opendocument.graphics"}, {"content.xml", Text(2000, 12)}});
    const std::vector<u8> plain = Zip({{"notes.txt", Text(2000, 13)}});
    // A complete archive stored inside another: its end record comes first but places its directory
    // relative to its own start, so the outer archive's record ends the file.
    std::string inner(docx.begin(), docx.end());
    const std::vector<u8> nested = Zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                        {"Object 1/embedded.docx", inner},
                                        {"content.xml", Text(1500, 14)}});
    // One member sized so that the end record starts 2 bytes before the first 64 KiB search window ends.
    const std::string part = "word/document.xml";
    const std::vector<u8> seam = Zip({{part, Text((64u << 10) - 2 - (30 + part.size()) - (46 + part.size()), 15)}});
    ASSERT_EQ(seam[(64u << 10) - 2], 'P');
    ASSERT_EQ(seam[(64u << 10) + 1], 6);
    const EndCase cases[] = {
        {"end record across two search windows", seam, seam.size(), "docx"},
        {"odt with a comment", odt, odt.size(), "odt"},
        {"docx", docx, docx.size(), "docx"},
        {"docx with ZIP64 end records", docx64, docx64.size(), "docx"},
        {"xlsx", xlsx, xlsx.size(), "xlsx"},
        {"pptx", pptx, pptx.size(), "pptx"},
        {"ods", ods, ods.size(), "ods"},
        {"odp", odp, odp.size(), "odp"},
        {"odg", odg, odg.size(), "odg"},
        {"archive that names no document: the first ZIP node", plain, plain.size(), "xlsx"},
        {"archive stored in an odt", nested, nested.size(), "odt"},
    };
    for (const EndCase& c : cases)
        ExpectCarved(c);
}

TEST_F(CarvedEndTest, ZipWithoutAUsableEndRecordKeepsTheHeadsEnd) {
    const std::vector<u8> docx = Zip(kDocx);
    const u8 dirSig[4] = {'P', 'K', 1, 2};
    const size_t dirAt = size_t(std::search(docx.begin(), docx.end(), dirSig, dirSig + 4) - docx.begin());
    ASSERT_LT(dirAt, docx.size());
    // Cut: the directory and end record never made it (filler in their place).
    std::vector<u8> cut(docx.begin(), docx.begin() + dirAt);
    // Forged: the record's directory offset is one byte off, so the directory is not where it says.
    std::vector<u8> forged = docx;
    forged[forged.size() - 22 + 16] ^= 1;
    // Directory size that would reach past the record.
    std::vector<u8> oversized = docx;
    oversized[oversized.size() - 22 + 12] = 0xFF;
    oversized[oversized.size() - 22 + 13] = 0xFF;
    // ZIP64 locator pointing at no ZIP64 record.
    std::vector<u8> lost64 = Zip(kDocx, {}, true);
    lost64[lost64.size() - 22 - 20 + 8] ^= 0x10;
    const EndCase cases[] = {
        {"cut docx, named from its local headers", cut, 0, "docx"},
        {"forged directory offset", forged, 0, "docx"},
        {"directory past the record", oversized, 0, "docx"},
        {"lost ZIP64 record", lost64, 0, "docx"},
    };
    for (const EndCase& c : cases)
        ExpectCarved(c);
}

TEST_F(CarvedEndTest, PdfEndsAfterItsLastEofLine) {
    const std::string body = "%PDF-1.4\n" + Text(3000, 20) + "\nstartxref\n9\n%%EOF\n";
    const std::string update = Text(800, 21) + "\nstartxref\n3009\n%%EOF\r\n";
    const std::string bare = "%PDF-1.5\n" + Text(2000, 22) + "\n%%EOF";
    const std::string cr = "%PDF-1.5\n" + Text(2000, 23) + "\n%%EOF\r";
    const std::string none = "%PDF-1.5\n" + Text(2000, 24) + "\nstartxref\n9\n%%EO";
    const EndCase cases[] = {
        {"one %%EOF", Bytes(body), body.size(), "pdf"},
        {"incremental update: the last %%EOF and its CR LF", Bytes(body + update), body.size() + update.size(), "pdf"},
        {"%%EOF without a line ending", Bytes(bare), bare.size(), "pdf"},
        {"%%EOF and a lone CR", Bytes(cr), cr.size(), "pdf"},
        {"no %%EOF: ended by the next head", Bytes(none), 0, "pdf"},
    };
    for (const EndCase& c : cases)
        ExpectCarved(c);
}

// A %%EOF of the following file must not stretch the PDF over it, and a marker across the seam of two
// search windows is still found.
TEST_F(CarvedEndTest, PdfEndSearchStopsAtTheNextHeadAndSeesEveryWindow) {
    std::vector<u8> bytes = Filler(8 << 20);
    const std::string a = "%PDF-1.4\n" + Text(1000, 30) + "\n%%EOF\n";
    const u64 sa = 10, sb = sa + 100;
    Put(bytes, sa * 512, Bytes(a));
    // b: nothing follows it, so its search runs back from the device end; the marker straddles the seam
    // between the first two 64 KiB search windows, several MiB after b's head.
    const std::string b = "%PDF-1.4\n" + Text(1000, 31);
    Put(bytes, sb * 512, Bytes(b));
    const u64 marker = (8u << 20) - (64u << 10) - 4 - 3;
    Put(bytes, marker, Bytes("%%EOF\n"));
    Image image(bytes);
    Host host;
    image.Scan(host, 1 << 20);
    const auto results = image.Results();
    ASSERT_NE(At(results, sa), nullptr);
    EXPECT_EQ(At(results, sa)->size, a.size());
    ASSERT_NE(At(results, sb), nullptr);
    EXPECT_EQ(At(results, sb)->size, marker + 6 - sb * 512);
}

// Hostile bytes: end records and markers everywhere must neither crash nor read past the device; each
// ZIP head still gives a result within the device.
TEST_F(CarvedEndTest, EndRecordsEverywhereStayBounded) {
    std::vector<u8> bytes = Filler(3 << 20);
    const std::vector<u8> head = Zip(kDocx);
    for (u64 s = 0; s < bytes.size() / 512; s += 797)
        Put(bytes, s * 512, std::vector<u8>(head.begin(), head.begin() + 64));
    for (u64 at = 700; at + 22 < bytes.size(); at += 331) {
        const std::vector<u8> record = {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        Put(bytes, at, record);
    }
    // The last head's end record would be the very last bytes of the device, with a comment past it.
    const std::vector<u8> tail = {'P', 'K', 5, 6};
    Put(bytes, bytes.size() - 4, tail);
    Image image(bytes);
    Host host;
    image.Scan(host, 1 << 20);
    const auto results = image.Results();
    EXPECT_GE(results.size(), 5u);
    for (const Carved& c : results)
        EXPECT_LE(c.firstSector * 512 + c.size, bytes.size()) << c.name;
}

// The fixture: every planted document comes back with its exact bytes and length and its own extension,
// and opens in the readers the user would use.
TEST_F(CarvedEndTest, PlantedDocumentsOpenAndCarryTheirOwnExtension) {
    KORVEL_REQUIRE_FIXTURE("carving_documents.img");
    const std::string path = korvel::test::fixturePath("carving_documents.img");
    const korvel::test::Manifest manifest = korvel::test::readManifest(path);
    ASSERT_TRUE(manifest.valid) << manifest.error;
    const std::string password = manifest.fact("pdf_password");
    const std::string s = ReadFile(path);
    Image image(std::vector<u8>(s.begin(), s.end()));
    ASSERT_NE(image.Device(), nullptr);
    Host host;
    image.Scan(host);
    const auto results = image.Results();
    const bool python = korvel::test::haveProgram("python3"), qpdf = korvel::test::haveProgram("qpdf");
    const fs::path out = fs::temp_directory_path() / ("kx_carved_docs_" + std::to_string(getpid()));
    fs::create_directories(out);
    u32 zips = 0, pdfs = 0;
    for (const auto& e : manifest.entries) {
        if (e.directory || !e.startSector || !e.size)
            continue;
        SCOPED_TRACE(e.path);
        const std::string ext = e.path.substr(e.path.rfind('.') + 1);
        const Carved* c = At(results, *e.startSector);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->ext(), ext);
        EXPECT_EQ(c->size, *e.size);
        const std::string bytes = image.ReadBack(*c);
        ASSERT_EQ(bytes.size(), c->size);
        EXPECT_EQ(korvel::test::sha256Bytes(bytes.data(), std::min<size_t>(bytes.size(), *e.size)), e.sha256);
        const fs::path file = out / c->name;
        WriteFile(file, bytes);
        int code = -1;
        std::string said;
        if (ext == "pdf") {
            ++pdfs;
            if (!qpdf)
                continue;
            const std::string key = e.path.find("encrypted") != std::string::npos ? " --password=" + korvel::test::shellQuote(password) : "";
            said = korvel::test::runCommand("qpdf" + key + " --check " + korvel::test::shellQuote(file.string()) + " 2>&1", &code);
        } else {
            ++zips;
            if (!python)
                continue;
            said = korvel::test::runCommand(
                "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); bad = z.testzip(); "
                "print(bad or \"ok\", len(z.namelist())); sys.exit(1 if bad else 0)' " +
                    korvel::test::shellQuote(file.string()) + " 2>&1",
                &code);
        }
        EXPECT_EQ(code, 0) << said;
    }
    std::error_code ec;
    fs::remove_all(out, ec);
    EXPECT_GE(zips, 7u);
    EXPECT_GE(pdfs, 5u);
    if (!python || !qpdf)
        GTEST_SKIP() << "python3 or qpdf missing: carved documents were compared by bytes only";
}

}  // namespace
