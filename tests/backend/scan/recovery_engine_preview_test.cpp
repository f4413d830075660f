// Preview and thumbnail reads of the engine service after a scan: limits by kind, stepwise thumbnail
// reads, and replaced or cancelled requests.
#include "engine_harness.h"
#include "scanned_image.h"

#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "qstring_printer.h"
#include "scan_helpers.h"

namespace korvel::test::scan {
namespace {

using recovery::RecoveryEngine;

struct Scanned : ScannedImage {
    explicit Scanned(std::vector<PlannedFile> plan) : ScannedImage(std::move(plan), QStringLiteral("preview.img")) {}
    int idOf(const QString& name) const
    {
        for (const auto& f : receiver->found)
            if (f.name == name)
                return f.id;
        return -1;
    }
    QByteArray dataOf(const QString& name) const
    {
        for (const auto& f : image->files())
            if (QString::fromStdU16String(f.name) == name)
                return f.data;
        return {};
    }
    // Holds the worker until release() so several requests can be made before it looks at them.
    void holdWorker()
    {
        // The queued task blocks the worker thread on the semaphore, which starts with no
        // resources, so every task queued to the worker after it waits until release() adds one.
        worker->queue([this] { m_hold.acquire(); });
    }
    // Each holdWorker() needs exactly one release(); without it the worker stays blocked and every
    // later wait times out.
    void release() { m_hold.release(); }

private:
    QSemaphore m_hold;
};

// Each file's pattern is seeded with its position in the plan, and each size sits just above the
// limit named beside it.
std::vector<PlannedFile> previewPlan()
{
    std::vector<PlannedFile> plan;
    auto add = [&](const char16_t* name, qsizetype size) {
        PlannedFile f;
        f.name = name;
        f.data = patternBytes(int(plan.size()), size);
        plan.push_back(std::move(f));
    };
    add(u"notes.txt", 3 * 1024 * 1024 + 17);   // text: cut to 2 MiB
    add(u"tool.exe", 1024 * 1024);             // binary: first 64 KiB, no thumbnail
    add(u"song.mp3", 3 * 1024 * 1024);         // audio: previewed, no thumbnail
    add(u"photo.JPG", 3 * 1024 * 1024 + 5);    // image: thumbnail in four steps of at most 1 MiB
    // At 2 MiB + 1 byte, this file is one byte over the limit.
    add(u"letter.rtf", 2 * 1024 * 1024 + 1);   // rtf: refused for preview, cut for thumbnail
    add(u"a.pdf", 5000);
    add(u"b.pdf", 7000);
    return plan;
}

TEST(RecoveryEnginePreview, ReadsAreBoundedByKind)
{
    Scanned s(previewPlan());
    ASSERT_EQ(s.receiver->found.size(), 7);
    RecoveryEngine* e = s.worker->engine;
    // One request at a time: a later request replaces an unserved one.
    const auto ask = [&](int id, uint ticket) {
        e->requestPreview(id, ticket);
        s.worker->queue([e] { e->processPreview(); });
        return waitUntil([&] { return s.receiver->previews.size() == ticket; });
    };
    ASSERT_TRUE(ask(s.idOf(QStringLiteral("notes.txt")), 1));
    ASSERT_TRUE(ask(s.idOf(QStringLiteral("tool.exe")), 2));
    ASSERT_TRUE(ask(s.idOf(QStringLiteral("song.mp3")), 3));
    ASSERT_TRUE(ask(s.idOf(QStringLiteral("letter.rtf")), 4));
    // -1 matches no found file, so the answer carries id -1 and the invalid-handle message instead
    // of data.
    ASSERT_TRUE(ask(-1, 5));
    const auto& p = s.receiver->previews;
    // The text file keeps its first 2097152 of 3145745 bytes.
    EXPECT_EQ(p[0].data, s.dataOf(QStringLiteral("notes.txt")).left(2 * 1024 * 1024));
    EXPECT_EQ(p[1].data, s.dataOf(QStringLiteral("tool.exe")).left(65536));
    EXPECT_EQ(p[2].data, s.dataOf(QStringLiteral("song.mp3")));
    EXPECT_EQ(p[2].extension, QStringLiteral("mp3"));
    // The rtf file is refused, not cut, and the message names the limit as formatBytes writes it.
    EXPECT_TRUE(p[3].data.isEmpty());
    EXPECT_EQ(p[3].message, QStringLiteral("此文件超过 ") + recovery::formatBytes(2 * 1024 * 1024) +
                                QStringLiteral(" 内存预览上限；为避免占满内存或写入扫描源，未生成临时文件。"));
    EXPECT_EQ(p[4].id, -1);
    EXPECT_EQ(p[4].message, QStringLiteral("扫描文件句柄已失效，请重新扫描。"));
}

TEST(RecoveryEnginePreview, ThumbnailsFollowTheirLimits)
{
    Scanned s(previewPlan());
    RecoveryEngine* e = s.worker->engine;
    // Tickets start at 101, so ticket - 100 is the number of answers expected so far. Unlike
    // previews, no processing task is queued; the request alone leads to an answer.
    uint ticket = 100;
    for (const char* name : {"photo.JPG", "letter.rtf", "song.mp3", "tool.exe"}) {
        e->requestThumbnail(s.idOf(QString::fromLatin1(name)), ++ticket);
        ASSERT_TRUE(waitUntil([&] { return s.receiver->thumbnails.size() == ticket - 100; })) << name;
    }
    const auto& t = s.receiver->thumbnails;
    // At 3 MiB + 5 bytes the photo comes back whole after its stepwise reads, and its extension
    // comes back lower-cased.
    EXPECT_EQ(t[0].data, s.dataOf(QStringLiteral("photo.JPG")));
    EXPECT_EQ(t[0].extension, QStringLiteral("jpg"));
    // The rtf file refused as a preview is cut to its first 2 MiB as a thumbnail.
    EXPECT_EQ(t[1].data, s.dataOf(QStringLiteral("letter.rtf")).left(2 * 1024 * 1024));
    for (int i : {2, 3}) {
        EXPECT_TRUE(t[i].data.isEmpty());
        EXPECT_EQ(t[i].message, QStringLiteral("文件超出缩略图范围或大小限制"));
    }
    // 4242 is answered as an id with no file behind it, with the shorter thumbnail wording.
    e->requestThumbnail(4242, ++ticket);
    ASSERT_TRUE(waitUntil([&] { return s.receiver->thumbnails.size() == 5; }));
    EXPECT_EQ(t[4].message, QStringLiteral("文件句柄已失效"));
}

TEST(RecoveryEnginePreview, AReplacedRequestAnswersOnlyTheNewerOne)
{
    Scanned s(previewPlan());
    RecoveryEngine* e = s.worker->engine;
    const int a = s.idOf(QStringLiteral("a.pdf"));
    const int b = s.idOf(QStringLiteral("b.pdf"));

    // While the worker is held, each later request replaces the earlier one of its kind, so only
    // b.pdf's answers should arrive.
    s.holdWorker();
    e->requestThumbnail(a, 11);
    e->requestThumbnail(b, 12);
    e->requestPreview(a, 21);
    s.worker->queue([e] { e->processPreview(); });
    // Two processPreview tasks run but only one answer comes, because the second finds nothing
    // left to serve.
    e->requestPreview(b, 22);
    s.worker->queue([e] { e->processPreview(); });
    s.release();
    ASSERT_TRUE(waitUntil([&] { return !s.receiver->thumbnails.empty() && !s.receiver->previews.empty(); }));
    // A condition that never holds just waits out 200 ms, giving any stray answer to a replaced
    // request time to arrive before the counts are checked.
    waitUntil([] { return false; }, 200);
    ASSERT_EQ(s.receiver->thumbnails.size(), 1u);
    EXPECT_EQ(s.receiver->thumbnails[0].id, b);
    EXPECT_EQ(s.receiver->thumbnails[0].ticket, 12u);
    EXPECT_EQ(s.receiver->thumbnails[0].data, s.dataOf(QStringLiteral("b.pdf")));
    ASSERT_EQ(s.receiver->previews.size(), 1u);
    EXPECT_EQ(s.receiver->previews[0].id, b);
    EXPECT_EQ(s.receiver->previews[0].ticket, 22u);

    // Cancelled before the worker looks: nothing at all.
    s.holdWorker();
    e->requestThumbnail(a, 13);
    e->cancelThumbnail();
    e->requestPreview(a, 23);
    s.worker->queue([e] { e->processPreview(); });
    // The processPreview task queued above still runs after release, but finds the request
    // cancelled.
    e->cancelPreview();
    s.release();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(s.receiver->thumbnails.size(), 1u);
    EXPECT_EQ(s.receiver->previews.size(), 1u);

    // A thumbnail read cancelled between its steps ends without an answer.
    const int photo = s.idOf(QStringLiteral("photo.JPG"));
    s.holdWorker();
    e->requestThumbnail(photo, 14);
    // The photo needs four steps, so a cancel after the first leaves three unread and no answer is
    // sent.
    s.worker->queue([e] { e->cancelThumbnail(); });  // runs after the first step
    s.release();
    waitUntil([] { return false; }, 300);
    // The one answer from the first part is still the only one.
    EXPECT_EQ(s.receiver->thumbnails.size(), 1u);
}

}  // namespace
}  // namespace korvel::test::scan
