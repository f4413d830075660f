// The scan-state container from bytes: the block layout the writer produces, the atomic save (every
// failure, a cancel, a full disk and a killed process leave an existing file as it was), the checks
// that refuse damaged or crafted files, the block reader's bounds and the memory a load holds.
#include "scan_state_file.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_bytes.h"
#include "fixtures.h"
#include "qstring_printer.h"

namespace korvel::test::scan {
namespace {

using recovery::checkScanStateFile;
using recovery::ScanStateCheck;
using recovery::ScanStateLayout;
using recovery::ScanStateStream;
using recovery::StateBlockFile;
using recovery::writeScanStateFile;

// Looks up user-facing texts in the "Recovery" context, so expected messages match whatever
// translation the code under test returns.
QString tr(const char* text) { return QCoreApplication::translate("Recovery", text); }

// Encodes v as four little-endian bytes, the byte order of the file's length and total fields.
QByteArray le32(quint32 v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(v >> (8 * i));
    return out;
}

QByteArray le64(quint64 v)
{
    QByteArray out(8, '\0');
    for (int i = 0; i < 8; ++i)
        out[i] = char(v >> (8 * i));
    return out;
}

// Reads four bytes at at as little-endian; the caller keeps at + 3 inside b.
quint32 readLe32(const QByteArray& b, qsizetype at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16
           | quint32(quint8(b[at + 3])) << 24;
}

// Reads big-endian, the order of the raw-length prefix qCompress puts in front of its zlib stream.
quint32 readBe32(const QByteArray& b, qsizetype at)
{
    return quint32(quint8(b[at])) << 24 | quint32(quint8(b[at + 1])) << 16 | quint32(quint8(b[at + 2])) << 8
           | quint32(quint8(b[at + 3]));
}

// Builds the value from the last byte down, so the byte at at ends up least significant.
quint64 readLe64(const QByteArray& b, qsizetype at)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

// Bytes that do not compress (so sizes on disk follow the raw sizes).
QByteArray noise(qsizetype size, quint32 seed)
{
    // Fills the buffer with xorshift steps from a state derived from the seed, so a given size and
    // seed always give the same bytes.
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] = char(state);
    }
    return data;
}

QVariantMap description(const QString& note = QStringLiteral("deleted"))
{
    // An image flag, two known categories and a free-form scenario text. The crafted cases below
    // vary exactly these keys.
    return {{QStringLiteral("image"), true},
            {QStringLiteral("categories"), QStringList{QStringLiteral("图片"), QStringLiteral("文档")}},
            {QStringLiteral("scenario"), note}};
}

QByteArray jsonOf(const QVariantMap& map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
}

// A block as the writer lays it out: u32 N, then qCompress's big-endian raw length and zlib stream.
QByteArray block(const QByteArray& raw)
{
    // The qCompress payload is its 4-byte big-endian raw length plus the zlib stream, and the le32
    // in front counts both.
    const QByteArray payload = qCompress(raw, 6);
    return le32(quint32(payload.size())) + payload;
}

// A block with a chosen raw-length field and zlib stream (for crafted files).
QByteArray craftedBlock(quint32 rawLength, const QByteArray& zlib)
{
    // Writes rawLength big-endian by hand, so a block can claim a raw length that differs from
    // what its stream inflates to.
    QByteArray payload(4, '\0');
    payload[0] = char(rawLength >> 24);
    payload[1] = char(rawLength >> 16);
    payload[2] = char(rawLength >> 8);
    payload[3] = char(rawLength);
    payload += zlib;
    return le32(quint32(payload.size())) + payload;
}

// The zlib stream of data (qCompress without its length prefix).
QByteArray zlibOf(const QByteArray& data) { return qCompress(data, 6).mid(4); }

// A complete file with a valid digest around any block area and raw total.
QByteArray craftV2(const QByteArray& json, const QByteArray& blockArea, quint64 total)
{
    // The layout is an 8-byte magic, a u32 description length, the description, the block area, a
    // u64 raw total, and then a SHA-256 of everything before it. The digest always matches, so
    // only the other checks can refuse such a file.
    QByteArray file = QByteArray("KORVEL02") + le32(quint32(json.size())) + json + blockArea + le64(total);
    return file + QCryptographicHash::hash(file, QCryptographicHash::Sha256);
}

QByteArray craftV1(const QByteArray& json, const QByteArray& stream)
{
    // The version-one layout has no block area and no raw total: the stream follows the
    // description uncompressed, and the digest covers it.
    QByteArray file = QByteArray("KORVEL01") + le32(quint32(json.size())) + json + stream;
    return file + QCryptographicHash::hash(file, QCryptographicHash::Sha256);
}

struct Checked {
    ScanStateCheck result = ScanStateCheck::Refused;
    QString error;
    ScanStateLayout layout;
};

Checked check(QByteArray bytes, bool automatic = true, bool image = false)
{
    // The bytes are read through a read-only QBuffer. automatic and image stand for the source
    // type the user chose, and no abort flag is passed.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Checked c;
    c.result = checkScanStateFile(buffer, automatic, image, nullptr, c.layout, c.error);
    return c;
}

struct ReadBack {
    // Records how far readBack got: the check, a read of the whole declared size, and the end
    // check.
    bool checked = false;
    QString checkError;
    QByteArray stream;
    bool readAll = false;
    bool finished = false;
    QString error;
};

// Checks a file and reads its whole stream the way the engine does (64 KiB reads), then the end check.
ReadBack readBack(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ReadBack r;
    ScanStateLayout layout;
    // Any result other than Accepted, Aborted included, counts as a failed check.
    r.checked = checkScanStateFile(buffer, true, false, nullptr, layout, r.checkError) == ScanStateCheck::Accepted;
    if (!r.checked)
        return r;
    ScanStateStream stream;
    if (!stream.open(buffer, layout))
        return r;
    IBFile* file = stream.file();
    r.readAll = true;
    // Reads until the position reaches the declared size. A short read clears readAll and stops
    // the loop, and finish() still runs so its error is recorded.
    while (file->Tell() < file->Size()) {
        const u32 want = u32(std::min<u64>(65536, file->Size() - file->Tell()));
        QByteArray piece(want, '\0');
        if (file->Read(piece.data(), want) != want) {
            r.readAll = false;
            break;
        }
        r.stream += piece;
    }
    r.finished = stream.finish();
    r.error = stream.error();
    return r;
}

// Writes stream through the block writer in pieces of `step` bytes.
std::function<bool(IBFile*)> producer(const QByteArray& stream, qsizetype step)
{
    // Captures the stream by value so the writer does not depend on the caller's QByteArray. The
    // last piece is shorter when step does not divide the size: 7777-byte steps over 16 bytes
    // write a single 16-byte piece.
    return [stream, step](IBFile* file) {
        for (qsizetype at = 0; at < stream.size(); at += step) {
            const u32 n = u32(std::min(step, stream.size() - at));
            if (file->Write(stream.constData() + at, n) != n)
                return false;
        }
        return true;
    };
}

QStringList entries(const QString& folder)
{
    // Hidden and system entries are listed too, so any leftover temporary file would show up in
    // the comparisons.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

recovery::ScanStateSaveResult save(const QString& path, const QByteArray& stream, qsizetype step = 7777,
                                   quint64 limit = recovery::kScanStateStreamLimit)
{
    // Saves with the default description and an always-empty codec text, in 7777-byte pieces
    // unless told otherwise.
    return writeScanStateFile(path, path, description(), producer(stream, step), [] { return QString(); }, nullptr,
                              limit);
}

// ---------------------------------------------------------------------------------------------------
// Layout of what the writer produces

struct Block {
    quint32 payload;
    quint32 raw;
};

// Parses a saved file independently of the reader: the blocks, the raw total and the digest.
struct Parsed {
    bool ok = false;
    QVariantMap description;
    std::vector<Block> blocks;
    QByteArray stream;
    quint64 total = 0;
};

// Walks the blocks without using the reader under test. Each block is a u32 payload length and a
// qCompress payload whose first four bytes give its raw length. ok needs the walk to land exactly
// on the 40-byte tail (8-byte total, 32-byte digest) and the digest to match.
Parsed parse(const QByteArray& file)
{
    Parsed p;
    // Files under 84 bytes or without the version-two magic are not parsed.
    if (file.size() < 84 || !file.startsWith("KORVEL02"))
        return p;
    const quint32 l = readLe32(file, 8);
    p.description = QJsonDocument::fromJson(file.mid(12, l)).object().toVariantMap();
    qsizetype at = 12 + l;
    const qsizetype end = file.size() - 40;
    while (at < end) {
        const quint32 n = readLe32(file, at);
        const QByteArray payload = file.mid(at + 4, n);
        p.blocks.push_back({n, readBe32(payload, 0)});
        p.stream += qUncompress(payload);
        at += 4 + n;
    }
    p.total = readLe64(file, end);
    p.ok = at == end && file.right(32) == QCryptographicHash::hash(file.left(file.size() - 32), QCryptographicHash::Sha256);
    return p;
}

TEST(ScanStateFileLayout, BlocksOfExactlyOneMebibyteAndOneMore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        qsizetype bytes;
        std::vector<quint32> raw;
    } cases[] = {
        {1048576, {1048576}},
        {1048577, {1048576, 1}},
        {3 * 1048576 + 100, {1048576, 1048576, 1048576, 100}},
        {16, {16}},
    };
    // The writer cuts the stream into raw blocks of at most 1 MiB. 1048577 bytes give a full block
    // and a 1-byte block, and 3 MiB + 100 gives three full blocks and one of 100.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QString path = dir.filePath(QStringLiteral("layout.korscan"));
        // An 8-byte stream magic plus c.bytes - 8 bytes of noise makes the stream exactly c.bytes
        // long.
        const QByteArray stream = QByteArray("KORSNAP2") + noise(c.bytes - 8, quint32(c.bytes));
        const auto result = save(path, stream);
        ASSERT_TRUE(result.ok) << result.message.toStdString();
        EXPECT_TRUE(result.message.startsWith(tr("扫描状态已保存：\n") + path));
        const QByteArray file = readFile(path);
        const Parsed parsed = parse(file);
        ASSERT_TRUE(parsed.ok);
        ASSERT_EQ(parsed.blocks.size(), c.raw.size());
        for (size_t i = 0; i < c.raw.size(); ++i) {
            EXPECT_EQ(parsed.blocks[i].raw, c.raw[i]);
            // A payload always holds at least the 4-byte raw length.
            EXPECT_GE(parsed.blocks[i].payload, 4u);
            EXPECT_LE(parsed.blocks[i].payload, recovery::kStateBlockPayloadLimit);
        }
        EXPECT_EQ(parsed.total, quint64(c.bytes));
        EXPECT_EQ(parsed.stream, stream);
        EXPECT_EQ(parsed.description.value(QStringLiteral("scenario")).toString(), QStringLiteral("deleted"));

        // The reader gives back the same bytes and finds the block area used up exactly.
        const ReadBack back = readBack(file);
        ASSERT_TRUE(back.checked) << back.checkError.toStdString();
        EXPECT_TRUE(back.readAll);
        EXPECT_TRUE(back.finished) << back.error.toStdString();
        EXPECT_EQ(back.stream, stream);
    }
}

TEST(ScanStateFileLayout, VersionOneWindowIsReadUncompressed)
{
    // Version one keeps the stream as it is, so the 200008 bytes come back without inflation.
    const QByteArray stream = QByteArray("KORSNAP2") + noise(200000, 7);
    const ReadBack back = readBack(craftV1(jsonOf(description()), stream));
    ASSERT_TRUE(back.checked) << back.checkError.toStdString();
    EXPECT_TRUE(back.readAll);
    EXPECT_TRUE(back.finished);
    EXPECT_EQ(back.stream, stream);
}

TEST(ScanStateFileLayout, DescriptionLimitIsExactly16KiB)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("desc.korscan"));
    QVariantMap map = description(QString());
    // base is the JSON size with an empty scenario. Padding the scenario with 16384 - base
    // characters makes the description exactly 16384 bytes, and one more character must be
    // refused.
    const qsizetype base = jsonOf(map).size();
    map[QStringLiteral("scenario")] = QString(16384 - base, QLatin1Char('x'));
    ASSERT_EQ(jsonOf(map).size(), 16384);
    auto ok = writeScanStateFile(path, path, map, producer(noise(200, 1), 64), [] { return QString(); }, nullptr);
    EXPECT_TRUE(ok.ok) << ok.message.toStdString();
    const QByteArray saved = readFile(path);
    EXPECT_EQ(check(saved).result, ScanStateCheck::Accepted);

    map[QStringLiteral("scenario")] = QString(16385 - base, QLatin1Char('x'));
    auto refused = writeScanStateFile(path, path, map, producer(noise(200, 1), 64), [] { return QString(); }, nullptr);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, tr("扫描状态描述超出限制。"));
    // The refused save leaves the earlier file byte for byte and creates no other entry.
    EXPECT_EQ(readFile(path), saved);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("desc.korscan")});
}

// ---------------------------------------------------------------------------------------------------
// Atomic save

TEST(ScanStateFileSave, EveryFailureLeavesTheExistingFileAndNoTemporary)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.korscan"));
    const QByteArray original = "an existing scan state that must survive";
    // Just over 2 MiB, so whole blocks are already written when most failures happen.
    const QByteArray stream = QByteArray("KORSNAP2") + noise(2 * 1048576 + 5, 3);
    // Set from the start, so the save sees a close request and cancels.
    std::atomic<bool> abortSet{true};

    struct Case {
        const char* name;
        std::function<bool(IBFile*)> writer;
        QString codecText;
        const std::atomic<bool>* abort;
        quint64 limit;
        QString expectedStart;
    } cases[] = {
        {"codec fails after writing blocks",
         [&](IBFile* f) { return producer(stream, 65536)(f) && false; }, QStringLiteral("原始源校验不匹配"), nullptr,
         recovery::kScanStateStreamLimit, tr("保存扫描状态失败：") + QStringLiteral("原始源校验不匹配") + tr("\n已序列化元数据：")},
        {"positioned write away from the end",
         [&](IBFile* f) { return f->Write("abcd", 4, 17) == 4; }, QStringLiteral("codec"), nullptr,
         recovery::kScanStateStreamLimit, tr("保存扫描状态失败：") + tr("压缩状态流不支持随机定位")},
        {"seek away poisons the stream",
         [&](IBFile* f) {
             // Writes four bytes and seeks back to the start. The next write is refused because
             // the compressed stream can only grow at its end.
             f->Write("abcd", 4);
             f->Seek(0);
             return f->Write("efgh", 4) == 4;
         },
         QStringLiteral("codec"), nullptr, recovery::kScanStateStreamLimit,
         tr("保存扫描状态失败：") + tr("压缩状态流不支持随机定位")},
        {"stream over the limit", producer(stream, 65536), QStringLiteral("codec"), nullptr, 1048576,
         tr("保存扫描状态失败：") + tr("状态元数据超过 1 GB 上限")},
        {"application closing", producer(stream, 65536), QString(), &abortSet, recovery::kScanStateStreamLimit,
         tr("保存扫描状态已取消；原有文件未被覆盖。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path, original));
        // The first case shows that the codec text is put into the failure message when the writer
        // returns false.
        const auto result = writeScanStateFile(path, path, description(), c.writer, [&] { return c.codecText; }, c.abort,
                                               c.limit);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.message.startsWith(c.expectedStart)) << result.message.toStdString();
        EXPECT_EQ(readFile(path), original);
        // Only the original file remains, so no temporary survives any failure.
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("state.korscan")});
    }

    // A folder that does not exist: nothing is created anywhere.
    const auto missing = save(dir.filePath(QStringLiteral("no/such/state.korscan")), stream);
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.message.startsWith(tr("无法创建扫描状态文件："))) << missing.message.toStdString();
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("state.korscan")});
}

TEST(ScanStateFileSave, FullDiskLeavesTheExistingFile)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    QTemporaryDir dir;
    const std::string mountPoint = dir.path().toStdString();
    // A 512 KiB tmpfs over the temporary folder cannot hold the 3 MiB stream, so the save runs out
    // of space partway.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const QString path = dir.filePath(QStringLiteral("state.korscan"));
    const QByteArray original = noise(4096, 11);
    ASSERT_TRUE(writeFile(path, original));
    const auto result = save(path, QByteArray("KORSNAP2") + noise(3 * 1048576, 5));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.message.isEmpty());
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("state.korscan")});
    ::umount(mountPoint.c_str());
}

TEST(ScanStateFileSave, KilledWriterLeavesTheExistingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.korscan"));
    const QByteArray original = noise(10000, 13);
    ASSERT_TRUE(writeFile(path, original));
    int ready[2];
    // The pipe tells the parent when the child has written four 1 MiB chunks. If the child exits
    // early, its end closes and the parent's read returns 0.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        const QByteArray chunk = noise(1048576, 17);
        int written = 0;
        // The writer never returns: after four chunks it signals the parent and waits in pause()
        // to be killed. Every child path ends in _exit, so the child never returns into the test
        // framework or runs exit handlers.
        writeScanStateFile(path, path, description(),
                           [&](IBFile* f) -> bool {
                               for (;;) {
                                   if (f->Write(chunk.constData(), u32(chunk.size())) != u32(chunk.size()))
                                       ::_exit(3);
                                   if (++written == 4) {
                                       // Several blocks are on disk: tell the parent, then wait to be killed.
                                       const char byte = 1;
                                       if (::write(ready[1], &byte, 1) != 1)
                                           ::_exit(4);
                                       for (;;)
                                           ::pause();
                                   }
                               }
                           },
                           [] { return QString(); }, nullptr);
        ::_exit(5);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child has written its chunks or has exited.
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // While the writer is busy the visible file is still the old one.
    EXPECT_EQ(readFile(path), original);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Asserted only after waitpid, so a failed start still leaves the child reaped.
    ASSERT_TRUE(started);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readFile(path), original);
    // The temporary file is unnamed on Linux: nothing is left behind even by a killed writer.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("state.korscan")});
}

TEST(ScanStateFileSave, SaveThroughSymlinkTargetKeepsTheLink)
{
    // The caller saves to the resolved target, so a link stays a link and its target is replaced.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("real.korscan"));
    const QString link = dir.filePath(QStringLiteral("link.korscan"));
    ASSERT_TRUE(writeFile(target, "old"));
    ASSERT_TRUE(QFile::link(target, link));
    const auto result = writeScanStateFile(target, link, description(), producer(noise(200, 2), 10),
                                           [] { return QString(); }, nullptr);
    ASSERT_TRUE(result.ok);
    // The link path is still a symlink and reads back as a valid file, so its target was replaced
    // in place.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(check(readFile(link)).result, ScanStateCheck::Accepted);
}

// ---------------------------------------------------------------------------------------------------
// Opening and checking

TEST(ScanStateFileCheck, OpenRefusesWhatIsNotARegularFile)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.korscan"));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString regular = dir.filePath(QStringLiteral("small.korscan"));
    // 83 bytes is one below the smallest size the opener accepts; 84 bytes pass further down.
    ASSERT_TRUE(writeFile(regular, QByteArray(83, 'x')));
    const QString link = dir.filePath(QStringLiteral("link.korscan"));
    ASSERT_TRUE(QFile::link(fifo, link));
    const QString unreadable = tr("扫描状态文件无法读取或大小无效。");
    // The same text refuses a FIFO and a link to it, a character device, a directory, a too-small
    // file and a missing path.
    for (const QString& path : {fifo, link, QStringLiteral("/dev/zero"), dir.path(), regular,
                                dir.filePath(QStringLiteral("missing"))}) {
        SCOPED_TRACE(path.toStdString());
        QFile file;
        // A FIFO must be refused before open(), which would block here for ever.
        EXPECT_EQ(recovery::openScanStateFile(path, file), unreadable);
        EXPECT_FALSE(file.isOpen());
    }
    ASSERT_TRUE(writeFile(regular, QByteArray(84, 'x')));
    QFile file;
    // Only type and size are checked here: 84 bytes of 'x' open although they are no valid state
    // file.
    EXPECT_TRUE(recovery::openScanStateFile(regular, file).isEmpty());
}

// A saved file with two blocks, and the offsets of its regions.
struct Sample {
    QByteArray bytes;
    qsizetype descriptionAt = 12;
    qsizetype blocksAt = 0;
    qsizetype secondBlockAt = 0;
    qsizetype totalAt = 0;
    qsizetype digestAt = 0;
    qsizetype scenarioAt = 0;  // a byte inside a free-form description value
};

Sample sample()
{
    // The sample has two blocks. The first holds 1 MiB of raw data starting with the stream magic,
    // and the second holds 1000 bytes, so the raw total is 1048576 + 1000.
    Sample s;
    QVariantMap map = description(QStringLiteral("formatted"));
    map[QStringLiteral("view")] = QString(100, QLatin1Char('v'));  // the description reaches past byte 84
    const QByteArray json = jsonOf(map);
    const QByteArray first = block(QByteArray("KORSNAP2") + noise(1048576 - 8, 23));
    const QByteArray second = block(noise(1000, 29));
    s.bytes = craftV2(json, first + second, 1048576 + 1000);
    s.blocksAt = 12 + json.size();
    s.secondBlockAt = s.blocksAt + first.size();
    s.totalAt = s.bytes.size() - 40;
    s.digestAt = s.bytes.size() - 32;
    // Three bytes into the "formatted" value, where a change keeps the JSON valid.
    s.scenarioAt = 12 + json.indexOf("formatted") + 3;
    return s;
}

TEST(ScanStateFileCheck, EveryTruncationIsRefusedWithItsText)
{
    const Sample s = sample();
    // The untouched sample passes, so each refusal below comes from the cut alone.
    ASSERT_EQ(check(s.bytes).result, ScanStateCheck::Accepted);
    const QString size = tr("扫描状态文件无法读取或大小无效。");
    const QString header = tr("扫描状态文件头已损坏。");
    const QString digest = tr("扫描状态完整性校验失败，文件可能已损坏或未完整保存。");
    // Lengths up to 83 fail the size check. Cuts leaving fewer than 72 bytes after the description
    // fail the header check. From s.blocksAt + 72 on, the checker reaches the digest, which no
    // longer matches.
    const struct {
        qsizetype length;
        QString text;
    } cases[] = {
        {0, size},
        {8, size},
        {12, size},
        {83, size},
        {s.blocksAt, header},            // description only
        {s.blocksAt + 4, header},        // the first block's length field
        {s.blocksAt + 8, header},        // its raw length
        {s.blocksAt + 71, header},       // the last length that leaves no room for the rest
        {s.blocksAt + 72, digest},
        {s.secondBlockAt, digest},       // the first block whole
        {s.secondBlockAt + 4, digest},
        {s.totalAt, digest},             // no raw total and no digest
        {s.digestAt, digest},            // no digest
        {s.bytes.size() - 1, digest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const Checked r = check(s.bytes.left(c.length));
        EXPECT_EQ(r.result, ScanStateCheck::Refused);
        EXPECT_EQ(r.error, c.text);
    }
}

TEST(ScanStateFileCheck, AFlippedByteInEveryRegionIsRefusedWithItsText)
{
    const Sample s = sample();
    const QString unsupported = tr("不是受支持的扫描状态文件。");
    const QString header = tr("扫描状态文件头已损坏。");
    const QString descriptionText = tr("扫描状态描述无效，或与所选扫描源类型不一致。");
    const QString digest = tr("扫描状态完整性校验失败，文件可能已损坏或未完整保存。");
    // The texts show the order of the checks: magic first, then the description length and its
    // JSON, and only then the digest. Flipping the low length byte moves the JSON's end by one so
    // it no longer parses. 0x40 in the high byte makes the length exceed the file and fails the
    // header check. A flipped byte inside a value keeps the JSON valid, so only the digest catches
    // it.
    const struct {
        const char* region;
        qsizetype at;
        quint8 mask;
        QString text;
    } cases[] = {
        {"magic first byte", 0, 0x01, unsupported},
        {"magic version byte", 7, 0x01, unsupported},
        {"description length, low byte", 8, 0x01, descriptionText},
        {"description length, high byte", 11, 0x40, header},
        {"description opening brace", 12, 0x01, descriptionText},
        {"description value", s.scenarioAt, 0x01, digest},
        {"block length", s.blocksAt, 0x01, digest},
        {"block raw length", s.blocksAt + 6, 0x01, digest},
        {"block data", s.blocksAt + 5000, 0x80, digest},
        {"second block length", s.secondBlockAt + 1, 0x01, digest},
        {"second block data", s.secondBlockAt + 20, 0x01, digest},
        {"raw total", s.totalAt, 0x01, digest},
        {"raw total, high byte", s.totalAt + 7, 0x01, digest},
        {"digest first byte", s.digestAt, 0x01, digest},
        {"digest last byte", s.bytes.size() - 1, 0x01, digest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region);
        QByteArray bytes = s.bytes;
        bytes[c.at] = char(quint8(bytes[c.at]) ^ c.mask);
        const Checked r = check(bytes);
        EXPECT_EQ(r.result, ScanStateCheck::Refused);
        EXPECT_EQ(r.error, c.text);
    }
}

TEST(ScanStateFileCheck, CraftedDescriptionsAndTotalsWithValidDigest)
{
    // One block of 108 raw bytes (8-byte magic plus 100 of noise), so 108 is the matching raw
    // total.
    const QByteArray blocks = block(QByteArray("KORSNAP2") + noise(100, 1));
    const QString descriptionText = tr("扫描状态描述无效，或与所选扫描源类型不一致。");
    const QString range = tr("解压后的元数据长度超出安全范围。");
    // The description must be a JSON object with a non-empty list of known categories. Its image
    // flag must match the chosen source unless the choice is automatic, in which case the file's
    // flag is taken. Totals below 16 or above kScanStateStreamLimit are refused, as is an 8 GiB
    // total in a small file.
    const struct {
        const char* name;
        QByteArray json;
        quint64 total;
        bool automatic;
        bool image;
        QString text;  // empty: accepted
    } cases[] = {
        {"JSON array", "[\"图片\"]", 108, true, false, descriptionText},
        {"JSON string", "\"x\"", 108, true, false, descriptionText},
        {"not JSON", "{\"image\":", 108, true, false, descriptionText},
        {"no categories", "{\"image\":false}", 108, true, false, descriptionText},
        {"empty categories", "{\"categories\":[],\"image\":false}", 108, true, false, descriptionText},
        {"unknown category", "{\"categories\":[\"图片\",\"Pictures\"],\"image\":false}", 108, true, false,
         tr("扫描状态文件类型设置无效。")},
        {"image flag differs from the chosen source", "{\"categories\":[\"图片\"],\"image\":true}", 108, false, false,
         descriptionText},
        {"image flag agrees", "{\"categories\":[\"图片\"],\"image\":true}", 108, false, true, QString()},
        {"automatic takes the file's flag", "{\"categories\":[\"图片\"],\"image\":true}", 108, true, false, QString()},
        {"raw total below 16", "{\"categories\":[\"图片\"]}", 15, true, false, range},
        {"raw total above the memory budget", "{\"categories\":[\"图片\"]}", recovery::kScanStateStreamLimit + 1, true,
         false, range},
        {"raw total of 8 GiB from a small file", "{\"categories\":[\"图片\"]}", 8ull << 30, true, false, range},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = craftV2(c.json, blocks, c.total);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        ScanStateLayout layout;
        QString error;
        const ScanStateCheck result = checkScanStateFile(buffer, c.automatic, c.image, nullptr, layout, error);
        if (c.text.isEmpty()) {
            EXPECT_EQ(result, ScanStateCheck::Accepted) << error.toStdString();
            // Every accepted case carries image true, so layout.image shows the file's flag was
            // kept.
            EXPECT_TRUE(layout.image);
        } else {
            EXPECT_EQ(result, ScanStateCheck::Refused);
            EXPECT_EQ(error, c.text);
        }
    }
}

TEST(ScanStateFileCheck, AbortEndsHashingSilently)
{
    QByteArray bytes = sample().bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Already set, so hashing stops and the check returns Aborted without an error text.
    std::atomic<bool> abort{true};
    ScanStateLayout layout;
    QString error;
    EXPECT_EQ(checkScanStateFile(buffer, true, false, &abort, layout, error), ScanStateCheck::Aborted);
    EXPECT_TRUE(error.isEmpty());
}

// ---------------------------------------------------------------------------------------------------
// The block reader on crafted block areas (valid digests, so only the reader can refuse them)

TEST(ScanStateFileBlocks, CraftedBlockAreasAreRefusedWithTheirTexts)
{
    const QByteArray json = jsonOf(description());
    // 8 + 992 = 1000 raw bytes, the total most cases declare.
    const QByteArray raw = QByteArray("KORSNAP2") + noise(992, 31);  // 1000 bytes
    const QByteArray good = block(raw);
    const QByteArray bomb = zlibOf(QByteArray(64 << 20, '\0'));      // 64 MiB of zeros in ~64 KiB
    const QString invalidLength = tr("压缩状态块长度无效");
    const QString rawRange = tr("状态块解压长度超出范围");
    const QString inflate = tr("状态数据解压校验失败");
    // Refused cases: a payload length of 3, too short for the raw-length prefix; a payload above
    // kStateBlockPayloadLimit or past the block area; and a raw length of 0, above 1 MiB or past
    // the remaining total. So are streams that inflate to more or less than declared, carry
    // trailing bytes or are not zlib. The last two cases read all 1000 bytes but fail finish()
    // without an error text, because bytes remain after the total.
    const struct {
        const char* name;
        QByteArray area;
        quint64 total;
        QString text;      // the reader's error after reading (empty: none)
        bool readAll;      // all of the total could be read
        bool finished;     // the end check passes
    } cases[] = {
        {"valid", good, 1000, QString(), true, true},
        {"payload length 3", le32(3) + QByteArray(200, 'a'), 1000, invalidLength, false, false},
        {"payload length above the limit", le32(recovery::kStateBlockPayloadLimit + 1) + QByteArray(200, 'a'), 1000,
         invalidLength, false, false},
        {"payload length beyond the block area", le32(5000) + good.mid(4), 1000, invalidLength, false, false},
        {"raw length 0", craftedBlock(0, zlibOf(raw)), 1000, rawRange, false, false},
        {"raw length above 1 MiB", craftedBlock(1048577, zlibOf(QByteArray(1048577, 'a'))), 1048577, rawRange, false,
         false},
        {"raw length beyond the raw total", craftedBlock(1000, zlibOf(raw)), 999, rawRange, false, false},
        {"compression bomb", craftedBlock(1048576, bomb), 1048576, inflate, false, false},
        {"inflates to less than declared", craftedBlock(1001, zlibOf(raw)), 1001, inflate, false, false},
        {"bytes after the zlib stream", craftedBlock(1000, zlibOf(raw) + "xyz"), 1000, inflate, false, false},
        {"not zlib", craftedBlock(1000, noise(300, 3)), 1000, inflate, false, false},
        {"raw total beyond the blocks", good, 2000, tr("压缩状态块缺失"), false, false},
        {"a trailing block after the stream", good + block("trailing"), 1000, QString(), true, false},
        {"stray bytes after the last block", good + "ab", 1000, QString(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadBack r = readBack(craftV2(json, c.area, c.total));
        // Every crafted file passes the check, since its digest and description are valid; only
        // reading can refuse it.
        ASSERT_TRUE(r.checked) << r.checkError.toStdString();
        EXPECT_EQ(r.readAll, c.readAll);
        EXPECT_EQ(r.finished, c.finished);
        EXPECT_EQ(r.error, c.text);
        if (c.readAll)
            EXPECT_EQ(r.stream.left(1000), raw);
    }
}

TEST(ScanStateFileBlocks, RandomAccessPoisonsTheReader)
{
    // 5000 bytes of 'q' in a single block.
    QByteArray bytes = craftV2(jsonOf(description()), block(QByteArray(5000, 'q')), 5000);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ScanStateLayout layout;
    QString error;
    ASSERT_EQ(checkScanStateFile(buffer, true, false, nullptr, layout, error), ScanStateCheck::Accepted);
    ScanStateStream stream;
    ASSERT_TRUE(stream.open(buffer, layout));
    char data[100];
    // Reading at offset 0 is accepted because that is the current position.
    EXPECT_EQ(stream.file()->Read(data, 100, 0), 100u);
    stream.file()->Seek(100);  // the current position: accepted
    EXPECT_TRUE(stream.file()->IsOpen());
    // A positioned read at 4000, away from the current 100, sets the error and closes the file, so
    // later reads and finish() fail as well.
    EXPECT_EQ(stream.file()->Read(data, 10, 4000), 0u);
    EXPECT_EQ(stream.error(), tr("压缩状态流不支持随机定位"));
    EXPECT_FALSE(stream.file()->IsOpen());
    EXPECT_EQ(stream.file()->Read(data, 10), 0u);
    EXPECT_FALSE(stream.finish());
}

TEST(ScanStateFileBlocks, VersionOneWindowChecksItsBounds)
{
    QByteArray bytes = craftV1(jsonOf(description()), QByteArray(100, 's'));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ScanStateLayout layout;
    QString error;
    ASSERT_EQ(checkScanStateFile(buffer, true, false, nullptr, layout, error), ScanStateCheck::Accepted);
    // A 100-byte window starting where the check found the stream.
    recovery::ScanStateFile window(buffer, layout.streamBegin, 100, nullptr);
    char data[101];
    EXPECT_EQ(window.Size(), 100u);
    // A read must fit entirely in the window: 10 bytes at 95 would reach 105 and read nothing,
    // while 5 bytes at 95 end exactly at 100.
    EXPECT_EQ(window.Read(data, 10, 95), 0u);   // runs past the window
    EXPECT_EQ(window.Read(data, 5, 95), 5u);
    EXPECT_TRUE(window.AtEnd());
    EXPECT_EQ(window.Read(data, 1, u64(1) << 63), 0u);  // a position that cannot be reached
    buffer.seek(0);
    EXPECT_EQ(window.Read(data, 4), 0u);        // the device stands before the window
}

// ---------------------------------------------------------------------------------------------------
// Memory

// Peak resident set size (VmHWM) in KiB, after resetting it where the kernel allows.
long peakKiB()
{
    // VmHWM in /proc/self/status is the peak resident size in KiB. The result is -1 when the line
    // is missing.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool resetPeak()
{
    // Writing "5" to clear_refs resets the peak resident size on kernels that allow it. A failed
    // write means the reset is not available.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// The stated budget: a load holds at most one compressed and one raw block and one hashing piece, so
// reading a 64 MiB stream or refusing a bomb raises the peak by far less than 16 MiB.
TEST(ScanStateFileMemory, LoadingHoldsOneBlockAtATime)
{
    QTemporaryDir dir;
    const QString bigPath = dir.filePath(QStringLiteral("big.korscan"));
    // Sixty-four writes of the same 1 MiB chunk make a 64 MiB stream whose every byte is known.
    const QByteArray chunk = noise(1048576, 41);
    {
        auto result = writeScanStateFile(bigPath, bigPath, description(),
                                         [&](IBFile* f) {
                                             for (int i = 0; i < 64; ++i)
                                                 if (f->Write(chunk.constData(), u32(chunk.size())) != u32(chunk.size()))
                                                     return false;
                                             return true;
                                         },
                                         [] { return QString(); }, nullptr);
        ASSERT_TRUE(result.ok);
    }
    const QString bombPath = dir.filePath(QStringLiteral("bomb.korscan"));
    {
        // Many tiny blocks claiming 1 MiB each, the first one inflating to 256 MiB.
        QByteArray area = craftedBlock(1048576, zlibOf(QByteArray(256 << 20, '\0')));
        // One block claims 1 MiB, but its zlib stream inflates to 256 MiB. The file passes the
        // check and then fails on reading, and the 16 MiB bound shows the block is not inflated
        // past its claim.
        ASSERT_TRUE(writeFile(bombPath, craftV2(jsonOf(description()), area, 1048576)));
    }
    if (!resetPeak())
        GTEST_SKIP() << "the kernel does not allow resetting the peak resident size";

    for (const QString& path : {bigPath, bombPath}) {
        SCOPED_TRACE(path.toStdString());
        // Resetting the peak for each path means the measured growth belongs to this load only.
        resetPeak();
        const long before = peakKiB();
        QFile file;
        ASSERT_TRUE(recovery::openScanStateFile(path, file).isEmpty());
        ScanStateLayout layout;
        QString error;
        ASSERT_EQ(checkScanStateFile(file, true, false, nullptr, layout, error), ScanStateCheck::Accepted);
        ScanStateStream stream;
        ASSERT_TRUE(stream.open(file, layout));
        QByteArray piece(65536, '\0');
        quint64 read = 0;
        bool same = true;
        // Reads in 64 KiB pieces. 64 KiB divides 1 MiB, so each piece matches the chunk at read
        // modulo 1 MiB without crossing its end.
        while (read < layout.rawTotal && stream.file()->Read(piece.data(), u32(piece.size())) == u32(piece.size())) {
            same = same && std::memcmp(piece.constData(), chunk.constData() + read % quint64(chunk.size()),
                                       size_t(piece.size())) == 0;
            read += quint64(piece.size());
        }
        const long growth = peakKiB() - before;
        // 16 * 1024 KiB is the 16 MiB bound.
        EXPECT_LT(growth, 16 * 1024) << "peak grew by " << growth << " KiB";
        if (path == bigPath) {
            // The budget holds for a load that went all the way, with every byte as written.
            EXPECT_EQ(layout.rawTotal, 64ull << 20);
            EXPECT_EQ(read, layout.rawTotal) << "the stream ended early: " << stream.error().toStdString();
            EXPECT_TRUE(same) << "the bytes read back differ from those written";
            EXPECT_TRUE(stream.finish()) << stream.error().toStdString();
        } else {
            // The bomb block fails on reading, so fewer bytes than the declared total arrive and
            // the stream reports an error.
            EXPECT_LT(read, layout.rawTotal) << "the block that inflates past its stated size is refused";
            EXPECT_FALSE(stream.error().isEmpty());
        }
        std::printf("[ memory ] %s: stream %llu bytes, peak growth %ld KiB\n", qPrintable(QFileInfo(path).fileName()),
                    static_cast<unsigned long long>(layout.rawTotal), growth);
    }
}

}  // namespace
}  // namespace korvel::test::scan
