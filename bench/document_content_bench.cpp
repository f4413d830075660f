// document_content_bench: decode time and peak memory of the preview's document-content decoders on large
// inputs made here: a 2 MiB text in every offered encoding (with iconv converting the same bytes as
// the peer), 16 MiB RTF documents, 30 MiB word-processing, spreadsheet and presentation containers,
// and ZIP bombs. Each case runs in its own process (the program re-runs itself), so the peak it prints
// belongs to that case alone: the growth of the resident set's high-water mark over the input.
//
// usage: document_content_bench            all cases, one line each
//        document_content_bench CASE       one case (used by the program itself)
#include "code_page.h"
#include "office_content.h"
#include "rtf_text.h"
#include "text_content.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryFile>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// --- a minimal ZIP writer (stored or raw DEFLATE entries) ------------------------------------------

struct ZipEntry {
    // The entry name as written into both the local header and the central directory.
    std::string name;
    QByteArray data;
    // False stores the bytes unchanged (method 0); true stores raw DEFLATE output (method 8).
    bool deflate = true;
    // Written as the uncompressed size in both headers. A nonzero value lets a case state a false
    // size while the CRC still covers the real data.
    quint32 declaredSize = 0;  // 0: the real size
};

// Writes the low 16 bits little-endian, as ZIP header fields are laid out; any higher bits of v
// are dropped.
void put16(QByteArray& out, quint32 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void put32(QByteArray& out, quint32 v)
{
    // Low half first, so put32(out, 0x01020304) appends the bytes 04 03 02 01.
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

QByteArray rawDeflate(const QByteArray& data)
{
    z_stream s{};
    // Window bits of -15 make zlib emit a bare DEFLATE stream with no zlib header or trailer,
    // which is what a ZIP entry holds.
    deflateInit2(&s, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The output is sized by deflateBound, so one Z_FINISH call has room for the whole stream and
    // no loop is needed.
    QByteArray out(qsizetype(deflateBound(&s, uLong(data.size()))), Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    // Shrinks the buffer to the bytes actually produced.
    out.resize(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

QByteArray buildZip(const std::vector<ZipEntry>& entries)
{
    QByteArray zip, directory;
    for (const ZipEntry& e : entries) {
        const QByteArray body = e.deflate ? rawDeflate(e.data) : e.data;
        // The CRC is computed over the uncompressed data, not over the stored body.
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size())));
        const quint32 size = e.declaredSize ? e.declaredSize : quint32(e.data.size());
        // Offset of this entry's local header; the central directory entry records it so a reader
        // can find the entry.
        const quint32 offset = quint32(zip.size());
        const quint16 method = e.deflate ? 8 : 0;
        put32(zip, 0x04034B50); put16(zip, 20); put16(zip, 0x0800); put16(zip, method); put32(zip, 0);
        put32(zip, crc); put32(zip, quint32(body.size())); put32(zip, size);
        put16(zip, quint32(e.name.size())); put16(zip, 0);
        zip.append(e.name.data(), qsizetype(e.name.size()));
        zip.append(body);
        // The matching central directory entry goes into a separate buffer that is appended only
        // after all bodies.
        put32(directory, 0x02014B50); put16(directory, 20); put16(directory, 20); put16(directory, 0x0800);
        put16(directory, method); put32(directory, 0); put32(directory, crc); put32(directory, quint32(body.size()));
        put32(directory, size); put16(directory, quint32(e.name.size())); put16(directory, 0); put16(directory, 0);
        put16(directory, 0); put16(directory, 0); put32(directory, 0); put32(directory, offset);
        directory.append(e.name.data(), qsizetype(e.name.size()));
    }
    // The directory starts right after the last body. The closing record gives its size and this
    // offset, the entry count twice, and no comment.
    const quint32 directoryOffset = quint32(zip.size());
    zip.append(directory);
    put32(zip, 0x06054B50); put16(zip, 0); put16(zip, 0); put16(zip, quint32(entries.size()));
    put16(zip, quint32(entries.size())); put32(zip, quint32(directory.size())); put32(zip, directoryOffset);
    put16(zip, 0);
    return zip;
}

// Mersenne Twister with a fixed seed, so a seed yields the same bytes on every run. The bytes do
// not compress, which is why the padding entry is stored rather than deflated.
QByteArray randomBytes(qsizetype n, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char(random() & 0xFF);
    return out;
}

// Fills an Office container up to about 30 MiB with an incompressible stored media part.
QByteArray padTo30MiB(std::vector<ZipEntry> entries)
{
    const QByteArray partial = buildZip(entries);
    // Builds once to learn the size, then leaves 200 bytes for the padding entry's own headers and
    // 16-byte name. A 5 MiB partial archive gets about 25 MiB of padding; one already past the
    // limit gets none.
    const qsizetype room = 30 * 1048576 - partial.size() - 200;
    if (room > 0)
        entries.push_back({"media/image1.bin", randomBytes(room, 7), false});
    return buildZip(entries);
}

// --- inputs -----------------------------------------------------------------------------------------

QString sampleText(const QString& language)
{
    if (language == "zh-hans")
        return QString::fromUtf8("数据恢复软件在扫描后列出丢失的文件，并在复制前预览其内容。");
    if (language == "zh-hant")
        return QString::fromUtf8("資料復原軟體在掃描後列出遺失的檔案，並在複製前預覽其內容。");
    if (language == "ja")
        return QString::fromUtf8("データ復元ソフトはスキャン後に失われたファイルを一覧表示します。");
    if (language == "ko")
        return QString::fromUtf8("데이터 복구 프로그램은 검색 후 잃어버린 파일을 보여 줍니다. ");
    if (language == "ru")
        return QString::fromUtf8("Программа восстановления данных показывает потерянные файлы. ");
    // Any other language, including "fr", gets this French line.
    return QString::fromUtf8("Récupération des données : aperçu des fichiers perdus, 50 € – « vite ». ");
}

QString repeatedTo(const QString& line, qsizetype units)
{
    QString text;
    // Reserving units plus one line covers the overshoot of the last appended line, so the string
    // grows only once.
    text.reserve(units + line.size() + 1);
    // Stops at the first length at or past units, so the text always ends with a newline and
    // slightly overshoots.
    while (text.size() < units)
        text += line + '\n';
    return text;
}

struct TextCase {
    const char* name;
    const char* language;
    int codePage;  // legacy code page, or 0 for a Unicode form
    QStringConverter::Encoding unicode;
    const char* iconvName;
};

const TextCase kTextCases[] = {
    {"text-utf-8", "zh-hans", 0, QStringConverter::Utf8, "UTF-8"},
    // CJK text in UTF-16 has too few zero bytes to be recognised without a mark; such files carry one.
    {"text-utf-16le-bom", "zh-hans", 0, QStringConverter::Utf16LE, "UTF-16LE"},
    {"text-utf-16be-bom", "zh-hans", 0, QStringConverter::Utf16BE, "UTF-16BE"},
    {"text-utf-32le", "zh-hans", 0, QStringConverter::Utf32LE, "UTF-32LE"},
    {"text-utf-32be", "zh-hans", 0, QStringConverter::Utf32BE, "UTF-32BE"},
    {"text-gb18030", "zh-hans", 54936, QStringConverter::Utf8, "GB18030"},
    {"text-gbk", "zh-hans", 936, QStringConverter::Utf8, "CP936"},
    {"text-big5", "zh-hant", 950, QStringConverter::Utf8, "CP950"},
    {"text-shift_jis", "ja", 932, QStringConverter::Utf8, "CP932"},
    {"text-euc-kr", "ko", 949, QStringConverter::Utf8, "CP949"},
    {"text-windows-1252", "fr", 1252, QStringConverter::Utf8, "CP1252"},
    {"text-windows-1251", "ru", 1251, QStringConverter::Utf8, "CP1251"},
    {"text-iso-8859-1", "fr-latin1", 0, QStringConverter::Latin1, "ISO-8859-1"},
};

QByteArray textBytes(const TextCase& c)
{
    // 2,097,152 bytes is 2 MiB.
    const qsizetype target = 2097152;
    QString line = sampleText(c.language);
    // The Latin-1 case swaps in a line without the euro sign, which Latin-1 cannot encode.
    if (QByteArray(c.language) == "fr-latin1")
        line = QString::fromUtf8("Récupération des données : aperçu des fichiers perdus, « vite ». ");
    // Encode a little more than 2 MiB and cut at 2 MiB (the preview's sample size).
    const QString text = repeatedTo(line, target);
    QByteArray bytes;
    if (c.codePage) {
        std::string out;
        // Legacy code pages are encoded by the platform converter into out, then copied into a
        // QByteArray.
        platform::Utf16ToCodePage(c.codePage, reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()), out);
        bytes = QByteArray(out.data(), qsizetype(out.size()));
    } else {
        // Only case names ending in "-bom" get a byte-order mark; the UTF-32, UTF-8 and Latin-1
        // cases get none.
        const bool mark = QByteArray(c.name).endsWith("-bom");
        QStringEncoder encoder(c.unicode, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        bytes = encoder.encode(text);
    }
    // Cut at a line end so every encoding decodes cleanly.
    bytes.truncate(target);
    const qsizetype lastLine = bytes.lastIndexOf('\n');
    // UTF-8 and code pages are cut just after the last newline, so no multi-byte character is
    // split. The UTF-16, UTF-32 and Latin-1 forms instead round down to a multiple of 4, which
    // keeps whole 2- and 4-byte units; 2,097,152 already is one, so a full-size input keeps every
    // byte.
    if (c.unicode == QStringConverter::Utf8 || c.codePage)
        bytes.truncate(lastLine + 1);
    else
        bytes.truncate(bytes.size() - bytes.size() % 4);
    return bytes;
}

QByteArray rtfDocument(bool pictureHeavy)
{
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fcharset134 SimSun;}{\\f1\\fcharset128 MS Gothic;}}"
                     "{\\colortbl;\\red0\\green0\\blue0;}\n";
    if (pictureHeavy) {
        // A picture that fills the scanned part: every byte is looked at and dropped.
        rtf += "{\\pict\\pngblip ";
        // 8 MiB of random bytes become 16,777,216 hex characters. This picture alone therefore
        // reaches the size the loop below aims for, and no paragraph is added after it.
        const QByteArray hex = randomBytes(8 * 1048576, 3).toHex();
        rtf += hex;
        rtf += "}";
    }
    const QByteArray paragraph = "{\\f0 \\'ca\\'fd\\'be\\'dd\\'bb\\'d6\\'b8\\'b4 text \\u25968?\\u25454? }"
                                 "{\\f1 \\'83\\'74\\'83\\'40\\'83\\'43\\'83\\'8b}\\par\n";
    // Whole paragraphs are appended until the document reaches 16 MiB, so it can end up to one
    // paragraph past that.
    while (rtf.size() < 16 * 1048576)
        rtf += paragraph;
    rtf += "}";
    return rtf;
}

QByteArray wordDocument()
{
    QByteArray body = "<w:document xmlns:w='urn:w'><w:body>";
    const QByteArray paragraph = "<w:p><w:r><w:t>数据恢复 paragraph text with some words in it</w:t></w:r><w:r><w:tab/>"
                                 "<w:t>more</w:t></w:r></w:p>";
    // The XML body grows to at least 15 MiB before deflation; padTo30MiB then adds the stored
    // random part.
    while (body.size() < 15 * 1048576)
        body += paragraph;
    body += "</w:body></w:document>";
    return padTo30MiB({{"word/document.xml", body}});
}

QByteArray spreadsheet()
{
    std::vector<ZipEntry> entries{{"xl/workbook.xml", "<workbook/>"}};
    QByteArray shared = "<sst>";
    // 20,000 shared strings; each cell's value is an index into them.
    for (int i = 0; i < 20000; ++i)
        shared += "<si><t>shared string " + QByteArray::number(i) + "</t></si>";
    shared += "</sst>";
    entries.push_back({"xl/sharedStrings.xml", shared});
    for (int s = 1; s <= 8; ++s) {
        QByteArray sheet = "<worksheet><sheetData>";
        // Each of the 8 sheets adds rows of 26 cells, columns A to Z, until its XML passes 3 MiB.
        // The cell at row r, column c refers to string (r·26 + c) mod 20,000.
        for (int r = 1; sheet.size() < 3 * 1048576; ++r) {
            sheet += "<row r='" + QByteArray::number(r) + "'>";
            for (int c = 0; c < 26; ++c)
                sheet += "<c r='" + QByteArray(1, char('A' + c)) + QByteArray::number(r) + "' t='s'><v>" +
                         QByteArray::number((r * 26 + c) % 20000) + "</v></c>";
            sheet += "</row>";
        }
        sheet += "</sheetData></worksheet>";
        entries.push_back({"xl/worksheets/sheet" + std::to_string(s) + ".xml", sheet});
    }
    return padTo30MiB(entries);
}

QByteArray presentation()
{
    std::vector<ZipEntry> entries;
    // 100 slides with 200 text runs each.
    for (int s = 1; s <= 100; ++s) {
        QByteArray slide = "<p:sld xmlns:p='urn:p' xmlns:a='urn:a'>";
        for (int t = 0; t < 200; ++t)
            slide += "<a:p><a:r><a:t>Slide text run number " + QByteArray::number(t) + " 幻灯片文字</a:t></a:r></a:p>";
        slide += "</p:sld>";
        entries.push_back({"ppt/slides/slide" + std::to_string(s) + ".xml", slide});
    }
    return padTo30MiB(entries);
}

QByteArray bomb(bool truthful)
{
    // 256 MiB of zeros inflate from about 256 KiB; declared truthfully it is refused before inflating,
    // declared as 16 MiB (the largest allowed) inflation stops at the declared size and fails.
    const QByteArray zeros(qsizetype(256) << 20, '\0');
    ZipEntry e{"word/document.xml", zeros};
    e.declaredSize = truthful ? quint32(zeros.size()) : 16777216;
    return buildZip({e});
}

// --- measuring ------------------------------------------------------------------------------------

long statusKiB(const char* field)
{
    // The caller passes the field with its colon, as in "VmRSS:". A missing field or an unreadable
    // file returns 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
    return 0;
}

void resetPeak()
{
    // Writing 5 to clear_refs resets VmHWM to the current resident size, so the next VmHWM read
    // shows only the peak reached after this point.
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peerIconvMs(const QByteArray& bytes, const char* from)
{
    // The input goes to a temporary file for iconv; the flush makes the bytes visible to it before
    // the command runs.
    QTemporaryFile file;
    if (!file.open())
        return -1;
    file.write(bytes);
    file.flush();
    const std::string command = std::string("iconv -f ") + from + " -t UTF-8 " + file.fileName().toStdString() +
                                " > /dev/null 2>&1";
    // The time covers starting the shell and iconv as well as the conversion. -1 means the file
    // could not be opened or the command failed.
    QElapsedTimer timer;
    timer.start();
    if (std::system(command.c_str()) != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

int runCase(const std::string& name)
{
    QByteArray input;
    std::function<QString()> decode;
    const TextCase* text = nullptr;
    for (const TextCase& c : kTextCases)
        if (name == c.name)
            text = &c;
    if (text) {
        input = textBytes(*text);
        // Unicode cases still pass a code page, 1252, because the call takes one either way.
        const quint32 codePage = text->codePage ? quint32(text->codePage) : 1252;
        // The lambdas capture input by reference and run only after the input is built, so
        // building is never timed.
        decode = [&] {
            const recovery::TextContent content = recovery::readTextContent(input, "txt", {}, codePage);
            return QString("%1%2%3").arg(content.encoding, content.invalid ? " invalid" : "",
                                         content.binary ? " binary" : "");
        };
    } else if (name == "rtf-text" || name == "rtf-picture") {
        input = rtfDocument(name == "rtf-picture");
        decode = [&] {
            bool invalid = false;
            const QString out = recovery::rtfText(input, &invalid);
            return QString("%1 chars%2").arg(out.size()).arg(invalid ? " invalid" : "");
        };
    } else if (name == "docx" || name == "xlsx" || name == "pptx" || name == "bomb" || name == "bomb-declared-16m") {
        if (name == "docx")
            input = wordDocument();
        else if (name == "xlsx")
            input = spreadsheet();
        else if (name == "pptx")
            input = presentation();
        else
            input = bomb(name == "bomb");
        // Both bomb cases are read as "docx"; the other cases use their name as the suffix.
        const QString suffix = name.rfind("bomb", 0) == 0 ? "docx" : QString::fromStdString(name);
        decode = [&] {
            const recovery::OfficeContent content = recovery::readOfficeContent(input, suffix, false);
            return content.error.isEmpty() ? QString("%1 pages").arg(content.pages.size()) : content.error;
        };
    } else {
        std::fprintf(stderr, "unknown case %s\n", name.c_str());
        // An unknown case returns 2, which the parent reports as failed.
        return 2;
    }
    // The baseline is taken after the input is built, and the peak is reset just before decoding.
    // Peak growth therefore counts the decoder's memory, not the input's.
    const long before = statusKiB("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    const QString outcome = decode();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const long peak = statusKiB("VmHWM:") - before;
    const double mib = double(input.size()) / 1048576.0;
    std::printf("%-20s %8.2f MiB %9.1f ms %7.1f ms/MiB %8.1f MiB peak  %s", name.c_str(), mib, ms, ms / mib,
                double(peak) / 1024.0, outcome.toStdString().c_str());
    // Text cases also print iconv's time on the same bytes, using the case's iconvName.
    if (text)
        std::printf("  [iconv %.1f ms]", peerIconvMs(input, text->iconvName));
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // A single argument runs one case in this process; the parent calls the program this way.
    if (argc == 2)
        return runCase(argv[1]);
    std::printf("%-20s %12s %12s %14s %13s  outcome\n", "case", "input", "time", "per MiB", "peak growth");
    std::vector<std::string> cases;
    for (const TextCase& c : kTextCases)
        cases.emplace_back(c.name);
    for (const char* c : {"rtf-text", "rtf-picture", "docx", "xlsx", "pptx", "bomb", "bomb-declared-16m"})
        cases.emplace_back(c);
    for (const std::string& c : cases) {
        // Flushed before each child, so the header and earlier lines appear before the child's
        // output.
        std::fflush(stdout);
        // The program path is quoted so a path with spaces works. Running one case per process
        // keeps each VmHWM separate.
        const std::string command = std::string("'") + argv[0] + "' " + c;
        // Any nonzero exit, including a crash or the 2 from an unknown case, prints a failed line.
        if (std::system(command.c_str()) != 0)
            std::printf("%-20s failed\n", c.c_str());
    }
    return 0;
}
