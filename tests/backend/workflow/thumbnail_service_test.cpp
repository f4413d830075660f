/*
 * Tests `ThumbnailService`, which decides which watched files of a `FileModel` to read and turns
 * the bytes it gets back into thumbnails. The service asks for data by emitting `readRequested(id,
 * ticket)` and is answered through `accept`. Results land in `cache()` and in the row's
 * "thumbnail" value as a PNG data URL, and failures are stored with an empty URL. The `Rig`
 * fixture records requests and cancels and answers the newest request. The tests cover read order,
 * watcher counting and cancellation, stale tickets, retries, enable/disable, the watchdog, owner
 * destruction, cache eviction, and real sample files.
 */
#include "thumbnail_service.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "file_model.h"
#include "fixtures.h"
#include "scan_helpers.h"

namespace {

using recovery::FileModel;
using recovery::RecoveredFile;
using recovery::ThumbnailService;

QByteArray pngBytes(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

QByteArray sample(const std::string& name)
{
    // A missing fixture yields an empty array, which `RealFilesOfEveryKind` reports as a failure
    // rather than a crash.
    QFile file(QString::fromStdString(korvel::test::fixturePath("preview/" + name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QImage imageOfUrl(const QString& url)
{
    static const QString prefix = QStringLiteral("data:image/png;base64,");
    // Returns a null image for anything that is not a PNG data URL, including the empty text of a
    // failed or evicted file.
    if (!url.startsWith(prefix))
        return {};
    return QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "PNG");
}

bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    // Polls `done` while pumping events in slices of up to 5 ms, and checks once more at the end
    // so a last-moment success still counts. Called with an always-false predicate it is simply a
    // timed pause that keeps queued work running.
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// A file model with files of the given extensions, ids 0..n-1, and a service with short waits.
struct Rig {
    explicit Rig(const QStringList& extensions)
    {
        recovery::FileBatch batch;
        for (int i = 0; i < extensions.size(); ++i) {
            RecoveredFile file;
            file.id = i;
            file.name = QStringLiteral("file%1.%2").arg(i).arg(extensions[i]);
            file.path = QStringLiteral("found");
            file.extension = extensions[i];
            file.category = recovery::categoryFor(extensions[i]);
            file.bytes = 100;
            batch.append(file);
        }
        // Each file gets id i, and the model is filled before any `watch` call, so ids 0..n-1
        // resolve to rows.
        files.append(batch);
        // A 1 ms kick delay makes the service pick its next read almost at once, keeping the waits
        // in the tests short.
        service.setKickDelay(1);
        QObject::connect(&service, &ThumbnailService::readRequested, [this](int id, uint ticket) {
            requests.append({id, ticket});
        });
        QObject::connect(&service, &ThumbnailService::readCancelled, [this] { ++cancels; });
    }
    QString thumbnail(int id) const { return files.get(id).value(QStringLiteral("thumbnail")).toString(); }
    // Answers the newest request with these bytes and waits until the file is finished.
    void answer(const QByteArray& data, const QString& extension, const QString& message = {})
    {
        ASSERT_FALSE(requests.isEmpty());
        // Only the newest request is answered; older ones are assumed cancelled or already
        // finished.
        const auto [id, ticket] = requests.last();
        service.accept(id, ticket, data, extension, message);
        // Failures also create a cache entry (with an empty URL), so this wait ends for both
        // success and failure.
        ASSERT_TRUE(waitFor([&] { return service.cache().contains(id); }, 20000)) << "file " << id << " never finished";
    }

    FileModel files;
    // Members are built in declaration order, so `files` exists before the service takes it. They
    // are destroyed in reverse order, so the owners go first while the service and model still
    // exist.
    ThumbnailService service{files};
    QList<QPair<int, uint>> requests;
    int cancels = 0;
    QObject owners[8];
};

TEST(ThumbnailService, LowestWatchedIdFirstAndAudioOrBinarySkipped)
{
    Rig rig({QStringLiteral("mp3"), QStringLiteral("xyz"), QStringLiteral("png"), QStringLiteral("png")});
    rig.service.watch(&rig.owners[0], 3, true);
    rig.service.watch(&rig.owners[1], 0, true);  // audio: never read
    rig.service.watch(&rig.owners[2], 1, true);  // unknown extension: binary, never read
    rig.service.watch(&rig.owners[3], 2, true);
    rig.service.watch(&rig.owners[4], 99, true);  // no such row
    ASSERT_TRUE(waitFor([&] { return !rig.requests.isEmpty(); }));
    // File 2 is the lowest watched id that can be read: 0 is audio, 1 is an unknown binary, and 99
    // has no row.
    EXPECT_EQ(rig.requests.first().first, 2);
    rig.answer(pngBytes(40, 20, Qt::red), QStringLiteral("png"));
    // A 40×20 picture is scaled by 7 to 280×140.
    EXPECT_EQ(imageOfUrl(rig.thumbnail(2)).size(), QSize(280, 140)) << "the picture reached the row";
    ASSERT_TRUE(waitFor([&] { return rig.requests.size() == 2; }));
    EXPECT_EQ(rig.requests.last().first, 3);
    rig.answer(pngBytes(10, 10, Qt::blue), QStringLiteral("png"));
    QCoreApplication::processEvents();
    // The pause gives the service time to issue any wrongly queued request before the count is
    // checked.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(rig.requests.size(), 2) << "audio, binary and missing rows are never requested";
    EXPECT_EQ(rig.files.data(rig.files.index(3), FileModel::ThumbnailRole).toString(), rig.thumbnail(3));
}

TEST(ThumbnailService, TwoWatchersOneReadAndScrollingAwayCancels)
{
    Rig rig({QStringLiteral("png"), QStringLiteral("png")});
    rig.service.watch(&rig.owners[0], 1, true);
    rig.service.watch(&rig.owners[1], 1, true);
    ASSERT_TRUE(waitFor([&] { return rig.requests.size() == 1; }));
    // Only `owners[0]` stops watching file 1; `owners[1]` still does, so the read goes on and is
    // not requested again.
    rig.service.watch(&rig.owners[0], 1, false);
    waitFor([] { return false; }, 50);
    EXPECT_EQ(rig.service.activeId(), 1) << "still watched by the other item";
    EXPECT_EQ(rig.requests.size(), 1);

    // Scrolled out of view: cancelled at the next kick; the other visible file goes next.
    const uint oldTicket = rig.requests.last().second;
    const int cancelsBefore = rig.cancels;
    // Moving `owners[1]` to file 0 leaves file 1 with no watcher, so its read is cancelled and
    // file 0 is requested with a new ticket.
    rig.service.watch(&rig.owners[1], 0, true);
    ASSERT_TRUE(waitFor([&] { return rig.requests.size() == 2; }));
    EXPECT_GT(rig.cancels, cancelsBefore);
    EXPECT_EQ(rig.requests.last().first, 0);
    // A late answer for the old ticket is dropped.
    rig.service.accept(1, oldTicket, pngBytes(8, 8, Qt::red), QStringLiteral("png"), QString());
    waitFor([] { return false; }, 50);
    EXPECT_FALSE(rig.service.cache().contains(1));
    EXPECT_TRUE(rig.thumbnail(1).isEmpty());
}

TEST(ThumbnailService, FailuresStayUntilRetried)
{
    Rig rig({QStringLiteral("png")});
    rig.service.watch(&rig.owners[0], 0, true);
    ASSERT_TRUE(waitFor([&] { return rig.requests.size() == 1; }));
    // Empty bytes with a message are a failure, and the failure is still cached.
    rig.answer({}, QString(), QStringLiteral("无法读取缩略图数据"));
    EXPECT_TRUE(rig.service.cache().value(0).url.isEmpty());
    // A new watcher of a failed file must not trigger another read; only `retryFailures` clears
    // that.
    rig.service.watch(&rig.owners[1], 0, true);
    waitFor([] { return false; }, 50);
    EXPECT_EQ(rig.requests.size(), 1) << "a failure is not read again";
    rig.service.retryFailures();
    ASSERT_TRUE(waitFor([&] { return rig.requests.size() == 2; }));
    rig.answer(QByteArrayLiteral("not a picture at all"), QStringLiteral("png"));
    EXPECT_TRUE(rig.service.cache().value(0).url.isEmpty()) << "undecodable bytes fail too";
}

TEST(ThumbnailService, DisablingCancelsAndEnablingRequestsAgain)
{
    Rig rig({QStringLiteral("png")});
    rig.service.watch(&rig.owners[0], 0, true);
    ASSERT_TRUE(waitFor([&] { return rig.requests.size() == 1; }));
    rig.service.setEnabled(false);
    EXPECT_EQ(rig.service.activeId(), -1);
    waitFor([] { return false; }, 50);
    EXPECT_EQ(rig.requests.size(), 1);
    rig.service.setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return rig.requests.size() == 2; }));
    EXPECT_EQ(rig.requests.last().first, 0);
    // The re-request must come with a fresh ticket, so an answer to the cancelled read cannot be
    // taken.
    EXPECT_NE(rig.requests.last().second, rig.requests.first().second);
}

TEST(ThumbnailService, WatchdogFailsAFileThatNeverAnswers)
{
    Rig rig({QStringLiteral("png")});
    // No answer is ever given; after the 100 ms watchdog the file must be cached as a failure with
    // an empty URL.
    rig.service.setWatchdogInterval(100);
    rig.service.watch(&rig.owners[0], 0, true);
    ASSERT_TRUE(waitFor([&] { return rig.service.cache().contains(0); }, 3000));
    EXPECT_TRUE(rig.service.cache().value(0).url.isEmpty());
}

TEST(ThumbnailService, DestroyedOwnersStopWatching)
{
    Rig rig({QStringLiteral("png")});
    {
        QObject item;
        rig.service.watch(&item, 0, true);
        ASSERT_TRUE(waitFor([&] { return rig.requests.size() == 1; }));
    }
    // Destroying the only watcher of the file being read must end that read, and must leave no
    // cache entry.
    ASSERT_TRUE(waitFor([&] { return rig.service.activeId() == -1; }));
    EXPECT_FALSE(rig.service.cache().contains(0));
}

TEST(ThumbnailService, CacheKeepsItsLimitsAndNeverEvictsWhatIsShown)
{
    const int files = ThumbnailService::kMaximumEntries + 1;
    Rig rig(QStringList(files, QStringLiteral("png")));
    // The owners are kept alive in `items`, so every finished file stays watched and cannot be
    // evicted.
    std::vector<std::unique_ptr<QObject>> items;
    for (int id = 0; id < files; ++id) {
        items.push_back(std::make_unique<QObject>());
        rig.service.watch(items.back().get(), id, true);
        // Each file is requested and answered before the next is watched, so the cache grows by
        // one per pass.
        ASSERT_TRUE(waitFor([&] { return !rig.requests.isEmpty() && rig.requests.last().first == id; }));
        rig.answer(pngBytes(4, 4, Qt::green), QStringLiteral("png"));
    }
    // Every one of the 193 results is on screen: nothing may be evicted, so the cache is over its limit.
    EXPECT_EQ(rig.service.cache().size(), files);
    // File 5 goes off screen; the next finished file evicts it, whatever its age.
    rig.service.watch(items[5].get(), 5, false);
    QObject extra;
    RecoveredFile more;
    more.id = files;
    more.name = QStringLiteral("more.png");
    more.path = QStringLiteral("found");
    more.extension = QStringLiteral("png");
    more.category = recovery::categoryFor(more.extension);
    // The new row gets id `files`, one past the last existing id, so it is a fresh file the
    // service has not seen.
    rig.files.append({more});
    rig.service.watch(&extra, files, true);
    ASSERT_TRUE(waitFor([&] { return rig.requests.last().first == files; }));
    rig.answer(pngBytes(4, 4, Qt::green), QStringLiteral("png"));
    EXPECT_FALSE(rig.service.cache().contains(5));
    EXPECT_TRUE(rig.thumbnail(5).isEmpty()) << "an evicted file shows its placeholder again";
    EXPECT_LE(rig.service.cacheBytes(), ThumbnailService::kMaximumBytes);
    EXPECT_EQ(rig.service.cache().size(), files) << "192 shown plus the newest";
}

// Real files of every kind that has a picture, through the private preview session.
TEST(ThumbnailService, RealFilesOfEveryKind)
{
    struct Case {
        const char* sample;
        const char* extension;
        bool picture;
    };
    const Case cases[] = {
        {"rotated.jpg", "jpg", true},  {"icon.png", "png", true},     {"letter.pdf", "pdf", true},
        {"letter.docx", "docx", true}, {"utf8.txt", "txt", true},     {"clip.mp4", "mp4", true},
        {"cut.mp4", "mp4", false},     {"cut.pdf", "pdf", false},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = sample(c.sample);
        if (bytes.isEmpty()) {
            // The failure names the fixture script and moves on, so the other samples are still
            // checked.
            ADD_FAILURE() << "sample " << c.sample << " missing (tests/fixtures/make_preview_samples.sh)";
            continue;
        }
        Rig rig({QString::fromLatin1(c.extension)});
        // Real decoding of PDFs, documents and video can be slow, so the watchdog gets 15 s
        // instead of its default.
        rig.service.setWatchdogInterval(15000);
        rig.service.watch(&rig.owners[0], 0, true);
        ASSERT_TRUE(waitFor([&] { return rig.requests.size() == 1; })) << c.sample;
        rig.answer(bytes, QString::fromLatin1(c.extension));
        const QImage thumbnail = imageOfUrl(rig.thumbnail(0));
        // Truncated files are expected to fail with no picture, while the whole samples are
        // expected to give one.
        EXPECT_EQ(!thumbnail.isNull(), c.picture) << c.sample;
        if (!thumbnail.isNull()) {
            EXPECT_LE(thumbnail.width(), 280) << c.sample;
            EXPECT_LE(thumbnail.height(), 200) << c.sample;
        }
        // The stored pixels are assumed wider than tall, so a portrait thumbnail shows the EXIF
        // orientation was applied.
        if (std::string(c.sample) == "rotated.jpg")
            EXPECT_LT(thumbnail.width(), thumbnail.height()) << "the orientation tag is applied";
    }
}

}  // namespace
