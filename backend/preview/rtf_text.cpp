#include "rtf_text.h"

#include "text_content.h"

#include <QHash>
#include <QList>

#include <algorithm>

namespace recovery {

namespace {

// Bytes past this limit are never read.
constexpr qsizetype kInputLimit = 2097152;  // 2 MiB
constexpr qsizetype kOutputLimit = 100000;
// Nesting depth at which scanning stops; the text found so far is kept.
constexpr qsizetype kMaxDepth = 512;

// Destinations that hold no body text.
constexpr const char* kDroppedDestinations[] = {"fonttbl", "colortbl", "stylesheet", "info",
                                                "pict",    "object",   "fldinst",    "datastore"};

// Code page of a font table's character set; 0 leaves it to the ANSI code page in effect.
int charsetCodePage(int charset, int current)
{
    // Charsets 0 and 1 keep the code page in effect; a charset not listed gives 0.
    switch (charset) {
    case 0:
    case 1: return current;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
    }
}

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One pass over the document; the group state is saved when a group opens and restored when it
// closes, everything else belongs to the whole document.
class RtfScanner {
public:
    explicit RtfScanner(const QByteArray& bytes)
        : data(bytes.constData()), size(std::min(bytes.size(), kInputLimit))
    {
    }

    QString run(bool* invalid)
    {
        qsizetype i = 0;
        // Stops once the output reaches kOutputLimit.
        while (i < size && output.size() < kOutputLimit) {
            const char c = data[i];
            if (c == '{') {
                // Pending bytes are decoded before the group's font and code page change, so each
                // run is decoded with the state it was read in.
                flush();
                if (saved.size() >= kMaxDepth)
                    break;
                saved.append(state);
                ++i;
            } else if (c == '}') {
                flush();
                // An unmatched closing brace is ignored.
                if (!saved.isEmpty())
                    state = saved.takeLast();
                ++i;
            } else if (c == '\r' || c == '\n') {
                ++i;
            } else if (c != '\\') {
                take(c);
                ++i;
            } else if (i + 1 >= size) {
                ++i;
            } else {
                i = escape(i);
            }
        }
        flush();
        if (output.size() > kOutputLimit)
            output.truncate(kOutputLimit);
        if (invalid)
            *invalid = failed;
        return output;
    }

private:
    struct State {
        bool skip = false;
        bool fontTable = false;
        int uc = 1;
        int font = -1;
        int codePage = 1252;
    };

    void take(char byte)
    {
        if (fallbackSkip > 0) {
            --fallbackSkip;
            return;
        }
        if (!state.skip)
            pendingBytes.append(byte);
    }

    void flush()
    {
        if (pendingBytes.isEmpty())
            return;
        const auto entry = fontCodePages.constFind(state.font);
        // A code page recorded for the current font wins over the document's ANSI code page.
        const int codePage = entry != fontCodePages.cend() ? entry.value() : state.codePage;
        bool bad = false;
        const QString text = decodeCodePage(pendingBytes, quint32(codePage), &bad);
        // A run that cannot be decoded becomes one U+FFFD and marks the result invalid.
        if (bad) {
            failed = true;
            output.append(QChar(QChar::ReplacementCharacter));
        } else {
            output.append(text.left(std::max<qsizetype>(0, kOutputLimit - output.size())));
        }
        pendingBytes.clear();
    }

    // The backslash at i is followed by at least one byte; returns the position after the escape.
    qsizetype escape(qsizetype i)
    {
        const char next = data[i + 1];
        if (next == '\\' || next == '{' || next == '}') {
            take(next);
            return i + 2;
        }
        if (next == '~') {
            take(' ');
            return i + 2;
        }
        // \'hh takes one byte only when both digits are hex; with a non-hex digit the four bytes
        // are skipped and nothing is taken.
        if (next == '\'' && i + 3 < size) {
            const int high = hexValue(data[i + 2]);
            const int low = hexValue(data[i + 3]);
            if (high >= 0 && low >= 0 && output.size() < kOutputLimit)
                take(char(high * 16 + low));
            return i + 4;
        }
        // \* marks an unknown destination: the rest of the group is skipped, and the flag is
        // restored when the group closes.
        if (next == '*') {
            flush();
            state.skip = true;
            return i + 2;
        }
        return controlWord(i);
    }

    qsizetype controlWord(qsizetype i)
    {
        flush();
        qsizetype p = i + 1;
        while (p < size && isAsciiLetter(data[p]))
            ++p;
        // The word is the run of letters after the backslash. An optional signed number follows,
        // and then one space delimiter is consumed: "\fs24 x" gives the word fs and parameter 24,
        // and returns the position of x.
        const QByteArray word(data + i + 1, p - (i + 1));
        const qsizetype parameterStart = p;
        if (p < size && data[p] == '-')
            ++p;
        while (p < size && data[p] >= '0' && data[p] <= '9')
            ++p;
        bool hasParameter = false;
        const int parameter =
            QByteArray::fromRawData(data + parameterStart, p - parameterStart).toInt(&hasParameter);
        if (p < size && data[p] == ' ')
            ++p;
        if (word.isEmpty())
            p = std::max(p, i + 2);  // a control symbol such as \- or \_ is skipped

        for (const char* destination : kDroppedDestinations) {
            if (word == destination) {
                state.skip = true;
                // The font table's entries are subgroups, which inherit fontTable from this state.
                if (word == "fonttbl")
                    state.fontTable = true;
                return p;
            }
        }
        if (word == "ansicpg") {
            if (hasParameter && parameter > 0)
                state.codePage = parameter;
        } else if (word == "f" || word == "deff") {
            if (hasParameter)
                state.font = parameter;
        } else if (word == "cpg") {
            if (state.fontTable && hasParameter && parameter > 0)
                fontCodePages.insert(state.font, parameter);
        } else if (word == "fcharset") {
            if (state.fontTable && hasParameter)
                fontCodePages.insert(state.font, charsetCodePage(parameter, state.codePage));
        } else if (word == "bin") {
            // Raw bytes are jumped over unread, whatever they hold.
            if (hasParameter && parameter > 0)
                p = std::min(size, p + qsizetype(parameter));
        } else if (word == "uc") {
            // uc is clamped to 0 to 16 fallback bytes.
            if (hasParameter)
                state.uc = std::clamp(parameter, 0, 16);
        } else if (word == "u") {
            if (hasParameter) {
                if (!state.skip)
                    output.append(QChar(char16_t(quint32(parameter) & 0xFFFFu)));
                fallbackSkip = state.uc;
            }
        } else if (word == "par" || word == "line" || word == "row") {
            mark('\n');
        } else if (word == "tab" || word == "cell") {
            mark('\t');
        }
        return p;
    }

    void mark(char character)
    {
        if (fallbackSkip > 0) {
            --fallbackSkip;
            return;
        }
        if (!state.skip && output.size() < kOutputLimit)
            pendingBytes.append(character);
    }

    const char* data;
    qsizetype size;
    State state;
    QList<State> saved;
    // fontCodePages, fallbackSkip and output are not part of State, so the end of a group does not
    // restore them.
    QHash<int, int> fontCodePages;
    QByteArray pendingBytes;
    int fallbackSkip = 0;
    QString output;
    bool failed = false;
};

}  // namespace

QString rtfText(const QByteArray& bytes, bool* invalid)
{
    if (invalid)
        *invalid = false;
    return RtfScanner(bytes).run(invalid);
}

}  // namespace recovery
