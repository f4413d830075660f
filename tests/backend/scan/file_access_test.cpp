/*
 * Checks how FileAccess turns hostile names and paths into names and folders that can be written
 * under a recovery folder, and how its choosers reach the dialog seam. Table tests pin safeName's
 * character replacement, its fallback to "unnamed", its prefix for reserved device names, and its
 * cuts at 180 UTF-16 units and 255 UTF-8 bytes that never split a surrogate pair. Further tables
 * cover safeRelativePath's part dropping and byte budgets, and isWithin's case-sensitive
 * containment. One test creates real folders beside an escape symlink and resolves them. The last
 * test installs a recording FileDialogs and checks each caption, preset and filter.
 */
#include "file_access.h"

#include "file_dialogs.h"

#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace recovery {
namespace {

// Counts UTF-8 bytes, the unit of the 255-byte component limit and the 4095-byte path limit
// checked below.
qsizetype utf8(const QString& text)
{
    return text.toUtf8().size();
}

TEST(FileAccess, SafeNameTable)
{
    const QString cjk200 = QString(200, QChar(0x6587));     // 文 x200: 600 bytes of UTF-8
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one surrogate pair, 4 bytes
    // Each row carries a label so a failed expectation names its input. In the reserved-prefix row
    // the added underscore counts toward the cut: "_nul." plus 196 b is 201 units, and cutting to
    // 180 leaves the 5-unit prefix plus 175 b.
    const struct {
        const char* what;
        QString name;
        QString expected;
    } cases[] = {
        {"plain", QStringLiteral("photo.jpg"), QStringLiteral("photo.jpg")},
        {"reserved characters", QStringLiteral("a:b?"), QStringLiteral("a_b_")},
        {"all reserved characters", QStringLiteral("<>:\"/\\|?*"), QStringLiteral("_________")},
        {"slash inside", QStringLiteral("../../etc/passwd"), QStringLiteral(".._.._etc_passwd")},
        {"backslash inside", QStringLiteral("..\\..\\x"), QStringLiteral(".._.._x")},
        {"control characters", QStringLiteral("a\nb\tc") + QChar(0) + QChar(0x1f), QStringLiteral("a_b_c__")},
        {"dot", QStringLiteral("."), QStringLiteral("unnamed")},
        {"dot dot", QStringLiteral(".."), QStringLiteral("unnamed")},
        {"three dots", QStringLiteral("..."), QStringLiteral("unnamed")},
        {"spaces and dots", QStringLiteral(" . . "), QStringLiteral("unnamed")},
        {"empty", QString(), QStringLiteral("unnamed")},
        {"trailing dot and space", QStringLiteral("report. "), QStringLiteral("report")},
        {"leading dot kept", QStringLiteral(".profile"), QStringLiteral(".profile")},
        {"reserved name", QStringLiteral("con.txt"), QStringLiteral("_con.txt")},
        {"reserved alone", QStringLiteral("LPT1"), QStringLiteral("_LPT1")},
        {"reserved lower case", QStringLiteral("lpt1.log"), QStringLiteral("_lpt1.log")},
        {"reserved after trailing dot", QStringLiteral("aux."), QStringLiteral("_aux")},
        {"not reserved LPT10", QStringLiteral("LPT10"), QStringLiteral("LPT10")},
        {"not reserved console", QStringLiteral("console"), QStringLiteral("console")},
        {"case kept", QStringLiteral("Readme.TXT"), QStringLiteral("Readme.TXT")},
        {"lone high surrogate", QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b"), QStringLiteral("a_b")},
        {"lone low surrogate", QChar(0xDE00) + QStringLiteral("x"), QStringLiteral("_x")},
        {"pair kept", emoji + QStringLiteral(".png"), emoji + QStringLiteral(".png")},
        {"200 ascii cut to 180 units", QString(200, QLatin1Char('a')), QString(180, QLatin1Char('a'))},
        {"reserved prefix counts", QStringLiteral("nul.") + QString(196, QLatin1Char('b')),
         QStringLiteral("_nul.") + QString(175, QLatin1Char('b'))},
        // 200 CJK characters: 180 units would be 540 bytes; the component keeps 85 whole characters.
        {"200 cjk within 255 bytes", cjk200, QString(85, QChar(0x6587))},
        // 179 units then a pair at the 180-unit cut: the pair is not split.
        {"pair at the unit cut", QString(179, QLatin1Char('c')) + emoji + QStringLiteral("dd"),
         QString(179, QLatin1Char('c'))},
        // 63 pairs are 252 bytes; a 64th would pass 255: the cut falls between pairs.
        {"pairs at the byte cut", emoji.repeated(70), emoji.repeated(63)},
    };
    for (const auto& c : cases) {
        const QString safe = FileAccess::safeName(c.name);
        EXPECT_EQ(safe, c.expected) << c.what;
        // These limits hold for every row, whatever its expected value, so a wrong table entry
        // cannot hide an overlong or slashed result.
        EXPECT_LE(utf8(safe), 255) << c.what;
        EXPECT_LE(safe.size(), 180) << c.what;
        EXPECT_FALSE(safe.contains(QLatin1Char('/'))) << c.what;
        // A cut through a surrogate pair leaves a lone surrogate, which the UTF-8 round trip turns
        // into a replacement character, so equality here proves every pair stayed whole.
        EXPECT_EQ(QString::fromUtf8(safe.toUtf8()), safe) << c.what << ": the cut split a character";
    }
}

TEST(FileAccess, NamesThatDifferOnlyInCaseStayDistinct)
{
    // safeName keeps case, so two entries differing only in case land as separate files on a
    // case-sensitive file system.
    EXPECT_NE(FileAccess::safeName(QStringLiteral("Photo.JPG")), FileAccess::safeName(QStringLiteral("photo.jpg")));
    EXPECT_FALSE(FileAccess::isWithin(QStringLiteral("/media/Recovered"), QStringLiteral("/media/recovered/x")));
}

TEST(FileAccess, SafeRelativePathTable)
{
    // d1 to d20 give twenty short parts; the first sixteen are what the depth limit is expected to
    // keep.
    QStringList twenty;
    for (int i = 1; i <= 20; ++i)
        twenty.append(QStringLiteral("d%1").arg(i));
    QStringList sixteen = twenty.mid(0, 16);
    // The rows show that backslash splits parts like slash, that "." and ".." parts are dropped
    // rather than resolved against earlier parts, and that a part cleaned to nothing becomes
    // "unnamed".
    const struct {
        const char* what;
        QString path;
        QString expected;
    } cases[] = {
        {"dot dot dropped not resolved", QStringLiteral("a\\b/../c"), QStringLiteral("a/b/c")},
        {"only dots", QStringLiteral("./../.."), QString()},
        {"leading and doubled separators", QStringLiteral("//a///b//"), QStringLiteral("a/b")},
        {"colon in a part", QStringLiteral("C:/Users/x"), QStringLiteral("C_/Users/x")},
        {"three dots become unnamed", QStringLiteral("a/.../b"), QStringLiteral("a/unnamed/b")},
        {"twenty levels keep sixteen", twenty.join(QLatin1Char('/')), sixteen.join(QLatin1Char('/'))},
        {"empty", QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileAccess::safeRelativePath(c.path), c.expected) << c.what;
}

TEST(FileAccess, LongComponentsStayWithinTheLinuxPathLimit)
{
    // 20 levels of 200 CJK characters: every part is cut to 255 bytes and the path stays in budget.
    QStringList parts(20, QString(200, QChar(0x4E2D)));
    // Each 200-character part is cut to 85 characters, which is 255 bytes; sixteen parts plus
    // fifteen slashes make 16 × 255 + 15 = 4095 bytes, exactly the limit.
    const QString path = FileAccess::safeRelativePath(parts.join(QLatin1Char('/')));
    EXPECT_LE(utf8(path), 4095);
    const QStringList kept = path.split(QLatin1Char('/'));
    EXPECT_EQ(kept.size(), 16);
    for (const QString& part : kept)
        EXPECT_LE(utf8(part), 255);

    // With a smaller budget (what is left after the destination and the file name) deeper parts go.
    const QString tight = FileAccess::safeRelativePath(parts.join(QLatin1Char('/')), 1000);
    EXPECT_LE(utf8(tight), 1000);
    EXPECT_EQ(tight.split(QLatin1Char('/')).size(), 3);
    // Even the first part, 3 bytes long, exceeds a 2-byte budget, so nothing is kept.
    EXPECT_TRUE(FileAccess::safeRelativePath(QStringLiteral("abc"), 2).isEmpty());
}

TEST(FileAccess, IsWithinTable)
{
    // The rows show that the folder counts as within itself, that a shared prefix such as
    // Recovered2 does not count, that "/" holds every absolute path, and that an empty folder or
    // an empty path is never within.
    const struct {
        const char* folder;
        const char* path;
        bool within;
    } cases[] = {
        {"/media/Recovered", "/media/Recovered/x", true},
        {"/media/Recovered", "/media/Recovered", true},
        {"/media/Recovered", "/media/recovered/x", false},  // case-sensitive
        {"/media/Recovered", "/media/Recovered2/x", false},
        {"/media/Recovered", "/media", false},
        {"/", "/etc", true},
        {"", "/x", false},
        {"/x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileAccess::isWithin(QString::fromUtf8(c.folder), QString::fromUtf8(c.path)), c.within)
            << c.folder << " " << c.path;
}

// Every folder the recovery copy would create from hostile names lies, after resolving symlinks,
// inside the new recovery folder, and can actually be created.
TEST(FileAccess, RecoveredPathsStayInsideTheRecoveryFolder)
{
    QTemporaryDir destination;
    ASSERT_TRUE(destination.isValid());
    // A link beside the recovery folder that a ".." escape would reach.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), destination.filePath(QStringLiteral("escape"))));
    const QString root = QDir(destination.path()).filePath(QStringLiteral("Recovered"));
    ASSERT_TRUE(QDir().mkpath(root));
    // The temporary folder may itself sit behind a symlink, so both sides of isWithin are
    // canonical paths.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();

    const QStringList hostile = {
        QStringLiteral("../escape/x"),        QStringLiteral("..\\..\\escape"),
        QStringLiteral("/etc/passwd"),        QStringLiteral("a/./../../escape"),
        QStringLiteral("...") + QChar(0) + QStringLiteral("/x"),
        QString(200, QChar(0x56FE)) + QStringLiteral("/") + QString(300, QLatin1Char('z')),
        QStringLiteral("Folder/folder"),      QStringLiteral("con/aux/nul"),
        QStringLiteral(" . /.. /. ."),
    };
    for (const QString& folder : hostile) {
        const QString relative = FileAccess::safeRelativePath(folder);
        // The file name is built from the same hostile text with "../" in front, so slashes and
        // dots in a single name are covered too.
        const QString name = FileAccess::safeName(QStringLiteral("../") + folder);
        // An empty relative path means the file goes straight into the root.
        const QString folderPath = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
        ASSERT_TRUE(QDir().mkpath(folderPath)) << folder.toStdString();
        QFile file(folderPath + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << folder.toStdString();
        file.close();
        // canonicalFilePath follows every symlink, so a file reached through "escape" would
        // resolve under /etc and fail the check below.
        const QString resolved = QFileInfo(file.fileName()).canonicalFilePath();
        EXPECT_TRUE(FileAccess::isWithin(canonicalRoot, resolved)) << resolved.toStdString();
        // The whole written path, root included, must stay within the 4095-byte limit.
        EXPECT_LE(utf8(file.fileName()), 4095);
    }
}

// Stands in for the real dialogs: each call is logged with its kind, caption, preset and filter,
// and returns whatever answer currently holds.
class AnsweringDialogs final : public FileDialogs {
public:
    QUrl openFile(const QString& caption, const QUrl& preset, const QString& filter) override
    {
        record(QStringLiteral("open"), caption, preset, filter);
        return answer;
    }
    QUrl saveFile(const QString& caption, const QUrl& preset, const QString& filter) override
    {
        record(QStringLiteral("save"), caption, preset, filter);
        return answer;
    }
    QUrl existingDirectory(const QString& caption, const QUrl& preset) override
    {
        record(QStringLiteral("folder"), caption, preset, QString());
        return answer;
    }
    void record(const QString& kind, const QString& caption, const QUrl& preset, const QString& filter)
    {
        // The preset is stored as text so the whole log compares with a plain list of string
        // lists.
        calls.append(QStringList{kind, caption, preset.toString(), filter});
    }

    QUrl answer;
    QList<QStringList> calls;
};

TEST(FileAccess, DialogsAskThroughTheInstalledSeam)
{
    AnsweringDialogs dialogs;
    dialogs.answer = QUrl::fromLocalFile(QStringLiteral("/data/disk.img"));
    // From here every chooser goes through this object until the seam is cleared again.
    FileAccess::setDialogs(&dialogs);
    EXPECT_EQ(FileAccess::chooseImage(), dialogs.answer);
    EXPECT_EQ(FileAccess::chooseDirectory(), dialogs.answer);
    EXPECT_EQ(FileAccess::chooseSaveScanState(), dialogs.answer);
    dialogs.answer = QUrl();  // cancelled
    EXPECT_TRUE(FileAccess::chooseScanState().isEmpty());
    // With no dialogs installed, chooseImage returns an empty URL, and the expected log below has
    // no fifth entry for this call.
    FileAccess::setDialogs(nullptr);
    EXPECT_TRUE(FileAccess::chooseImage().isEmpty());

    // The order follows the calls above. Only the save dialog gets a preset, a scan-state file in
    // the home folder.
    const QList<QStringList> expected = {
        {QStringLiteral("open"), QStringLiteral("选择未压缩的磁盘镜像"), QString(),
         QStringLiteral("磁盘镜像 (*.img *.raw *.dd *.dmg);;所有文件 (*)")},
        {QStringLiteral("folder"), QStringLiteral("选择恢复文件保存位置"), QString(), QString()},
        {QStringLiteral("save"), QStringLiteral("保存扫描状态（建议选择其他物理磁盘）"),
         QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/扫描状态.korscan")).toString(),
         QStringLiteral("Korvel 扫描状态 (*.korscan)")},
        {QStringLiteral("open"), QStringLiteral("打开扫描状态（自动识别原扫描源）"), QString(),
         QStringLiteral("Korvel 扫描状态 (*.korscan)")},
    };
    EXPECT_EQ(dialogs.calls, expected);
    // startAccess is expected to accept an empty URL.
    EXPECT_TRUE(FileAccess::startAccess(QUrl()));
}

}  // namespace
}  // namespace recovery
