#include "text_content.h"

#include "code_page.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <array>
#include <mutex>
#include <string>

namespace recovery {

namespace {

constexpr qsizetype kSampleLimit = 2097152;       // 2 MiB: the rest of a file is never looked at
constexpr qsizetype kUnitStatisticsWindow = 8192;
constexpr qsizetype kDeclarationWindow = 4096;

// The legacy encodings the user may choose, bound to their Windows code pages.
//
// Single-byte Windows code pages assign every byte in 0x80..0x9F: where the published table leaves a
// slot empty (0x81, 0x8D, 0x8F, 0x90, 0x9D in 1252; 0x98 in 1251; similar slots in 874 and 1250 to
// 1258) Windows converts the byte to the C1 control of the same value, and its strict conversion does
// not fail on it. glibc's tables leave those slots undefined and refuse the whole text. We follow
// Windows: such a C1 byte decodes to U+0080..U+009F (the text is still checked for being binary, so a
// file full of them is not shown as text). A slot that glibc leaves undefined above 0x9F stays an
// error: those are the rare holes that Windows fills with private-use characters.
struct LegacyEncoding {
    const char* name;
    quint32 codePage;
};
constexpr LegacyEncoding kLegacy[] = {
    {"GB18030", 54936}, {"GBK", 936},           {"Big5", 950},          {"Shift_JIS", 932},
    {"EUC-KR", 949},    {"Windows-1252", 1252}, {"Windows-1251", 1251},
};

bool isSingleByteCodePage(quint32 codePage)
{
    return codePage == 874 || (codePage >= 1250 && codePage <= 1258);
}

constexpr char16_t kUnmapped = 0xFFFF;  // no Windows table maps a byte to this noncharacter

using ByteTable = std::array<char16_t, 256>;

// The byte-to-unit table of a single-byte code page, built once from the platform conversion.
const ByteTable* singleByteTable(quint32 codePage)
{
    static std::mutex mutex;
    static std::array<ByteTable, 10> tables;  // 874 at index 9, 1250..1258 at 0..8
    static std::array<bool, 10> built{};
    const std::size_t index = codePage == 874 ? 9 : codePage - 1250;
    std::lock_guard<std::mutex> lock(mutex);
    if (!built[index]) {
        ByteTable& table = tables[index];
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            std::u16string unit;
            if (platform::CodePageToUtf16(int(codePage), &byte, 1, unit) && unit.size() == 1)
                table[b] = unit[0];
            else if (b >= 0x80 && b <= 0x9F)
                table[b] = char16_t(b);
            else
                table[b] = kUnmapped;
        }
        built[index] = true;
    }
    return &tables[index];
}

QString canonical(const QString& name)
{
    QString key = name.trimmed().toLower();
    key.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (key == "gb2312" || key == "gb-2312" || key == "cp936")
        return QStringLiteral("GBK");
    if (key == "cp950")
        return QStringLiteral("Big5");
    if (key == "sjis" || key == "shift-jis" || key == "windows-31j" || key == "cp932")
        return QStringLiteral("Shift_JIS");
    if (key == "ks-c-5601-1987" || key == "cp949" || key == "windows-949")
        return QStringLiteral("EUC-KR");
    for (const LegacyEncoding& legacy : kLegacy) {
        QString legacyKey = QString::fromLatin1(legacy.name).toLower();
        legacyKey.replace(QLatin1Char('_'), QLatin1Char('-'));
        if (key == legacyKey)
            return QString::fromLatin1(legacy.name);
    }
    const QByteArray latin = key.toLatin1();
    const auto encoding = QStringConverter::encodingForName(latin.constData());
    if (encoding && *encoding != QStringConverter::System)
        return QString::fromLatin1(QStringConverter::nameForEncoding(*encoding));
    return {};
}

TextContent decode(const QByteArray& bytes, const QString& name)
{
    TextContent result;
    result.encoding = name;
    for (const LegacyEncoding& legacy : kLegacy) {
        if (name == QLatin1String(legacy.name)) {
            result.text = decodeCodePage(bytes, legacy.codePage, &result.invalid);
            return result;
        }
    }
    const QByteArray latinName = name.toLatin1();
    QStringDecoder decoder(latinName.constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid()) {
        result.invalid = true;
        return result;
    }
    result.text = decoder.decode(bytes);
    result.invalid = decoder.hasError();
    // Decoders of UTF-16 and UTF-32 pass unpaired surrogates through; they are invalid text.
    QChar* units = result.text.data();
    const qsizetype n = result.text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (units[i].isHighSurrogate()) {
            if (i + 1 < n && units[i + 1].isLowSurrogate()) {
                ++i;
                continue;
            }
            units[i] = QChar(QChar::ReplacementCharacter);
            result.invalid = true;
        } else if (units[i].isLowSurrogate()) {
            units[i] = QChar(QChar::ReplacementCharacter);
            result.invalid = true;
        }
    }
    return result;
}

bool looksBinary(const QString& text)
{
    qsizetype controls = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0)
            return true;
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0C && u != 0x0D) || (u >= 0x7F && u <= 0x9F))
            ++controls;
    }
    return controls > 0 && controls * 100 > text.size();
}

const QRegularExpression& declaration()
{
    static const QRegularExpression pattern(
        QStringLiteral("(?:<\\?xml\\b[^>]*\\bencoding\\s*=\\s*[\"']|<meta\\b[^>]*\\bcharset\\s*=\\s*[\"']?)"
                       "([A-Za-z0-9_.-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString declaredEncoding(const QByteArray& sample, const QString& suffix)
{
    const QString lower = suffix.toLower();
    if (lower != "xml" && lower != "html" && lower != "htm" && lower != "svg")
        return {};
    const QString head = QString::fromLatin1(sample.left(kDeclarationWindow));
    const QRegularExpressionMatch match = declaration().match(head);
    return match.hasMatch() ? canonical(match.captured(1)) : QString();
}

// One decoding of the sample; a sample cut at the limit may end inside a character, so an invalid
// result is retried without its last one to three bytes.
TextContent decodeSample(const QByteArray& sample, const QString& name)
{
    TextContent result = decode(sample, name);
    if (result.invalid && sample.size() == kSampleLimit) {
        for (qsizetype cut = 1; cut <= 3; ++cut) {
            TextContent shorter = decode(sample.left(sample.size() - cut), name);
            if (!shorter.invalid)
                return shorter;
        }
    }
    return result;
}

TextContent finish(TextContent result)
{
    result.binary = looksBinary(result.text);
    if (result.binary)
        result.text.clear();
    return result;
}

bool startsWith(const QByteArray& bytes, const char* signature, qsizetype length)
{
    return bytes.size() >= length && std::equal(signature, signature + length, bytes.constData());
}

bool isContainer(const QByteArray& sample)
{
    return startsWith(sample, "PK\x03\x04", 4) || startsWith(sample, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) ||
           startsWith(sample, "\x89PNG\r\n\x1A\n", 8) || startsWith(sample, "\x1F\x8B", 2) ||
           startsWith(sample, "\xFF\xD8\xFF", 3) || startsWith(sample, "%PDF-", 5);
}

// UTF-32 or UTF-16 without a byte-order mark, told by where the zero bytes fall in the first 8 KiB.
QString unitWidthGuess(const QByteArray& sample)
{
    const qsizetype window = std::min<qsizetype>(sample.size(), kUnitStatisticsWindow);
    const auto* bytes = reinterpret_cast<const unsigned char*>(sample.constData());
    for (const int width : {4, 2}) {
        const qsizetype units = window / width;
        if (units == 0)
            continue;
        qsizetype zeros[4] = {0, 0, 0, 0};
        for (qsizetype i = 0; i < units * width; ++i)
            if (bytes[i] == 0)
                ++zeros[i % width];
        QStringList candidates;
        if (width == 4) {
            if (zeros[3] == units && zeros[2] * 5 >= units * 4 && zeros[0] != units)
                candidates << QStringLiteral("UTF-32LE");
            if (zeros[0] == units && zeros[1] * 5 >= units * 4 && zeros[3] != units)
                candidates << QStringLiteral("UTF-32BE");
        } else {
            if (zeros[1] * 5 >= units && zeros[1] > zeros[0] * 3)
                candidates << QStringLiteral("UTF-16LE");
            if (zeros[0] * 5 >= units && zeros[0] > zeros[1] * 3)
                candidates << QStringLiteral("UTF-16BE");
        }
        for (const QString& candidate : candidates)
            if (!looksBinary(decode(sample.left(units * width), candidate).text))
                return candidate;
    }
    return {};
}

QString legacyNameFor(quint32 codePage)
{
    for (const LegacyEncoding& legacy : kLegacy)
        if (legacy.codePage == codePage)
            return QString::fromLatin1(legacy.name);
    return QStringLiteral("Windows-1252");
}

}  // namespace

QStringList previewTextEncodings()
{
    return {"UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE", "GB18030", "GBK", "Big5",
            "Shift_JIS", "EUC-KR", "Windows-1252", "Windows-1251", "ISO-8859-1"};
}

QString decodeCodePage(const QByteArray& bytes, quint32 codePage, bool* failed)
{
    if (failed)
        *failed = false;
    if (bytes.isEmpty())
        return {};
    if (codePage == 0)
        codePage = quint32(platform::AnsiCodePage());
    if (isSingleByteCodePage(codePage)) {
        const ByteTable& table = *singleByteTable(codePage);
        QString text(bytes.size(), Qt::Uninitialized);
        QChar* out = text.data();
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char16_t unit = table[static_cast<unsigned char>(bytes[i])];
            if (unit == kUnmapped) {
                if (failed)
                    *failed = true;
                return {};
            }
            out[i] = QChar(unit);
        }
        return text;
    }
    std::u16string units;
    if (!platform::CodePageToUtf16(int(codePage), bytes.constData(), std::size_t(bytes.size()), units) ||
        units.empty()) {
        if (failed)
            *failed = true;
        return {};
    }
    return QString::fromUtf16(units.data(), qsizetype(units.size()));
}

TextContent readTextContent(const QByteArray& bytes, const QString& suffix, const QString& encoding,
                            quint32 codePage)
{
    const QByteArray sample = bytes.left(kSampleLimit);
    if (isContainer(sample)) {
        TextContent container;
        container.binary = true;
        return container;
    }
    if (!encoding.isEmpty())
        return finish(decodeSample(sample, canonical(encoding)));

    struct Mark {
        const char* bytes;
        qsizetype length;
        const char* name;
    };
    static constexpr Mark kMarks[] = {
        {"\x00\x00\xFE\xFF", 4, "UTF-32BE"}, {"\xFF\xFE\x00\x00", 4, "UTF-32LE"}, {"\xEF\xBB\xBF", 3, "UTF-8"},
        {"\xFE\xFF", 2, "UTF-16BE"},         {"\xFF\xFE", 2, "UTF-16LE"},
    };
    for (const Mark& mark : kMarks)
        if (startsWith(sample, mark.bytes, mark.length))
            return finish(decodeSample(sample, QString::fromLatin1(mark.name)));

    if (sample.size() >= 4) {
        const QString wide = unitWidthGuess(sample);
        if (!wide.isEmpty())
            return finish(decodeSample(sample, wide));
    }
    const QString declared = declaredEncoding(sample, suffix);
    if (!declared.isEmpty())
        return finish(decodeSample(sample, declared));

    TextContent utf8 = decodeSample(sample, QStringLiteral("UTF-8"));
    if (!utf8.invalid)
        return finish(utf8);

    const quint32 assumed = codePage != 0 ? codePage : quint32(platform::AnsiCodePage());
    TextContent legacy = decodeSample(sample, legacyNameFor(assumed));
    legacy.guessed = true;
    return finish(legacy);
}

}  // namespace recovery
