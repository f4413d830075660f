// Scan resume on a real sweep: a stopped signature sweep resumed from its checkpoint finds what an
// uninterrupted one finds, once each, with new record ids above the old ones; a changed signature
// configuration refuses the raw resume.
#include "engine_harness.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include "qstring_printer.h"
#include "scan_helpers.h"

namespace korvel::test::scan {
namespace {

using recovery::RecoveryEngine;

// Runs the test body in a data folder holding the signature configuration files.
class DataFolder {
public:
    // Remembers the current working folder so the destructor can return to it; m_dir is declared
    // first, so the temporary folder already exists when the body creates Data inside it.
    DataFolder() : m_previous(QDir::currentPath())
    {
        QDir(m_dir.path()).mkdir(QStringLiteral("Data"));
        // One TXT node with a head of {41}; the second test overwrites it with {42} to change the
        // scan configuration, then writes this exact text back.
        write(QStringLiteral("Data/Feature.txt"), "[NODE]\nEXNAME=TXT\nHEAD={41}\n[NODE_END]\n");
        write(QStringLiteral("Data/DeepConfig.txt"), "[NODE]\nEXNAME=JPG\n[NODE_END]\n");
        // The working folder is switched only after both files are written, so relative Data/
        // paths resolve to them from then on.
        QDir::setCurrent(m_dir.path());
    }
    // The body runs before the members are destroyed, so the process leaves the temporary folder
    // before QTemporaryDir removes it.
    ~DataFolder() { QDir::setCurrent(m_previous); }
    // WriteOnly truncates, so calling this on an existing file replaces its whole text. A failed
    // open records a fatal failure but returns only from this helper, not from the calling test.
    void write(const QString& name, const QByteArray& text)
    {
        QFile f(QDir(m_dir.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Files of varied sizes, many of them crossing the 64 KiB buffers of the sweep.
std::vector<PlannedFile> resumePlan()
{
    std::vector<PlannedFile> plan;
    for (int i = 0; i < 60; ++i) {
        PlannedFile f;
        f.name = QStringLiteral("doc%1.txt").arg(i).toStdU16String();
        // Sizes run from 5000 to 154999 bytes. For i = 10 the size is 5000 + 79190 = 84190, more
        // than one 65536-byte buffer. For i = 20 the product wraps: 5000 + 8380 = 13380.
        f.data = patternBytes(i, 5000 + (i * 7919) % 150000);
        plan.push_back(std::move(f));
    }
    return plan;
}

// The same buffer size goes to every engine here and is used to align the stop offsets to buffer
// starts.
constexpr u32 kBuffer = 64 * 1024;

// Each key is the name and size joined by '|' and kept in a multiset. Comparing two results
// therefore catches a file reported twice as well as one missing.
std::multiset<QString> namesOf(const recovery::FileBatch& batch)
{
    std::multiset<QString> names;
    for (const auto& f : batch)
        names.insert(f.name + QLatin1Char('|') + QString::number(f.bytes));
    return names;
}

TEST(RecoveryEngineResume, StoppedSignatureSweepResumesToTheSameSet)
{
    DataFolder data;
    const SyntheticImage image(resumePlan());
    const QString path = data.path(QStringLiteral("resume.img"));
    ASSERT_TRUE(image.write(path));

    // Reference run: an uninterrupted sweep of the same image, whose 60 keys the resumed run must
    // reproduce.
    std::multiset<QString> complete;
    {
        WorkerEngine<ListedEngine> worker(image.files(), kBuffer);
        Receiver receiver(worker.engine, true);
        worker.engine->enableBatchFlowControl();
        worker.queue([e = worker.engine, path] { e->scan(path, true, 3, recovery::fileCategories()); });
        ASSERT_TRUE(waitUntil([&] { return !receiver.finished.empty(); }));
        ASSERT_TRUE(receiver.finished[0].ok);
        complete = namesOf(receiver.found);
        ASSERT_EQ(complete.size(), 60u);
    }

    WorkerEngine<ListedEngine> worker(image.files(), kBuffer);
    Receiver receiver(worker.engine, true);
    worker.engine->enableBatchFlowControl();
    RecoveryEngine* engine = worker.engine;
    // Rounds half the image down to a buffer boundary so the callback can see an offset exactly
    // equal to stopAt. For a 5,000,000-byte image, 2,500,000 / 65536 = 38, giving 38 × 65536 =
    // 2,490,368.
    const u64 stopAt = image.bytes() / 2 / kBuffer * kBuffer;
    worker.engine->log.onBuffer = [engine, stopAt](u64 offset) {
        if (offset == stopAt)
            engine->cancel();
    };
    engine->prepare();
    worker.queue([engine, path] { engine->scan(path, true, 3, recovery::fileCategories()); });
    ASSERT_TRUE(waitUntil([&] { return !receiver.finished.empty(); }));
    ASSERT_TRUE(receiver.finished[0].cancelled);
    // Some files but not all must have arrived, which shows the stop really fell mid-sweep.
    const size_t before = size_t(receiver.found.size());
    EXPECT_GT(before, 0u);
    EXPECT_LT(before, 60u);
    // A stopped sweep publishes a resume state whose first member is true; the second is the text
    // compared next.
    ASSERT_TRUE(receiver.resumeStates.back().first);
    EXPECT_EQ(receiver.resumeStates.back().second,
              QStringLiteral("从安全检查点继续；重读未完成文件所在扫描块，已有结果去重合并。"));
    // Copies the ids logged so far. The resumed run appends to the same log, so its new entries
    // start at index oldIds.size().
    const std::vector<u64> oldIds = worker.engine->log.ids;
    const u64 oldMax = *std::max_element(oldIds.begin(), oldIds.end());

    // Clearing the callback keeps the resumed sweep from cancelling itself again when it passes
    // stopAt.
    worker.engine->log.onBuffer = nullptr;
    engine->prepare();
    worker.queue([engine] { engine->resumeScan(); });
    ASSERT_TRUE(waitUntil([&] { return receiver.finished.size() == 2; }));
    EXPECT_TRUE(receiver.finished[1].ok) << receiver.finished[1].message.toStdString();
    EXPECT_EQ(receiver.finished[1].message, QStringLiteral("扫描完成"));

    // The resumed sweep started at the checkpoint: a whole buffer at or below the stop.
    bool sawResume = false;
    // Only progress reports of the resume phase are checked. Each must be a whole buffer at or
    // below stopAt, and fraction must equal bytes over image size, e.g. 2,490,368 / 5,000,000 =
    // 0.4980736.
    for (const auto& p : receiver.progress) {
        if (p.phase != QStringLiteral("正在从检查点继续扫描"))
            continue;
        sawResume = true;
        EXPECT_LE(p.bytes, stopAt);
        EXPECT_EQ(p.bytes % kBuffer, 0u);
        EXPECT_DOUBLE_EQ(p.fraction, double(p.bytes) / double(image.bytes()));
    }
    EXPECT_TRUE(sawResume);

    EXPECT_EQ(namesOf(receiver.found), complete);  // each file once, none missing
    std::set<int> ids;
    for (const auto& f : receiver.found)
        ids.insert(f.id);
    // 60 distinct ids over the 60 found entries means no id was handed out twice across the stop.
    EXPECT_EQ(ids.size(), 60u);
    for (size_t i = oldIds.size(); i < worker.engine->log.ids.size(); ++i)
        EXPECT_GT(worker.engine->log.ids[i], oldMax);
    // The refresh pass of the resumed scan covers old and new files.
    std::set<int> refreshedAtEnd;
    for (const auto& f : receiver.refreshed)
        refreshedAtEnd.insert(f.id);
    EXPECT_EQ(refreshedAtEnd, ids);
    // After a full finish the resume state turns false again.
    EXPECT_FALSE(receiver.resumeStates.back().first);

    // Nothing left to resume.
    engine->prepare();
    // A third resume with no checkpoint left finishes not ok but flagged as cancelled, with its
    // own message.
    worker.queue([engine] { engine->resumeScan(); });
    ASSERT_TRUE(waitUntil([&] { return receiver.finished.size() == 3; }));
    EXPECT_FALSE(receiver.finished[2].ok);
    EXPECT_TRUE(receiver.finished[2].cancelled);
    EXPECT_EQ(receiver.finished[2].message, QStringLiteral("当前状态不能继续扫描，已有结果保留。"));
}

TEST(RecoveryEngineResume, ChangedFeatureFileRefusesRawResume)
{
    DataFolder data;
    const SyntheticImage image(resumePlan());
    const QString path = data.path(QStringLiteral("resume.img"));
    ASSERT_TRUE(image.write(path));

    WorkerEngine<ListedEngine> worker(image.files(), kBuffer);
    Receiver receiver(worker.engine, true);
    worker.engine->enableBatchFlowControl();
    RecoveryEngine* engine = worker.engine;
    worker.engine->log.onBuffer = [engine](u64 offset) {
        // Stops at the start of the eleventh buffer, offset 10 × 65536 = 655360.
        if (offset == 10 * kBuffer)
            engine->cancel();
    };
    engine->prepare();
    worker.queue([engine, path] { engine->scan(path, true, 3, recovery::fileCategories()); });
    ASSERT_TRUE(waitUntil([&] { return !receiver.finished.empty(); }));
    // The count found before the stop, kept to show that the refused resume leaves the results
    // untouched.
    const int found = int(receiver.found.size());

    // Only the head bytes of the node change, yet the resume must refuse to skip the already swept
    // region.
    data.write(QStringLiteral("Data/Feature.txt"), "[NODE]\nEXNAME=TXT\nHEAD={42}\n[NODE_END]\n");
    worker.engine->log.onBuffer = nullptr;
    engine->prepare();
    worker.queue([engine] { engine->resumeScan(); });
    ASSERT_TRUE(waitUntil([&] { return receiver.finished.size() == 2; }));
    EXPECT_FALSE(receiver.finished[1].ok);
    EXPECT_EQ(receiver.finished[1].message,
              QStringLiteral("扫描特征配置已变化，无法安全跳过之前的扫描区域。已有结果保留，请恢复原配置后续扫，或重新完整扫描。"));
    // The refusal must not reuse the ordinary stop message.
    EXPECT_NE(receiver.finished[1].message, QStringLiteral("扫描已停止，可恢复已发现的文件"));
    EXPECT_EQ(int(receiver.found.size()), found);  // the results stay as they were

    // Restoring the file makes the same resume point usable again.
    data.write(QStringLiteral("Data/Feature.txt"), "[NODE]\nEXNAME=TXT\nHEAD={41}\n[NODE_END]\n");
    engine->prepare();
    worker.queue([engine] { engine->resumeScan(); });
    ASSERT_TRUE(waitUntil([&] { return receiver.finished.size() == 3; }));
    EXPECT_TRUE(receiver.finished[2].ok) << receiver.finished[2].message.toStdString();
    EXPECT_EQ(receiver.found.size(), 60);
}

TEST(RecoveryEngineResume, FingerprintFollowsTheConfigurationFiles)
{
    DataFolder data;
    const QString first = recovery::scanConfigurationFingerprint();
    // The fingerprint is 64 characters long and equal across two calls while the files are
    // unchanged.
    EXPECT_EQ(first.size(), 64);
    EXPECT_EQ(recovery::scanConfigurationFingerprint(), first);
    // A missing UserFeature.txt is part of the fingerprint; creating it changes the value.
    data.write(QStringLiteral("Data/UserFeature.txt"), "");
    const QString withUser = recovery::scanConfigurationFingerprint();
    EXPECT_NE(withUser, first);
    EXPECT_EQ(withUser.size(), 64);
    // A file that exists but cannot be read gives no fingerprint (not when running as root).
    QFile::setPermissions(data.path(QStringLiteral("Data/UserFeature.txt")), QFileDevice::Permissions());
    QFile probe(data.path(QStringLiteral("Data/UserFeature.txt")));
    if (!probe.open(QIODevice::ReadOnly)) {
        EXPECT_TRUE(recovery::scanConfigurationFingerprint().isEmpty());
    }
}

}  // namespace
}  // namespace korvel::test::scan
