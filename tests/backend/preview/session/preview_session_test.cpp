// The preview session on a real event loop (offscreen): generations and stale results, collapsing
// decode requests, clearing, text encodings, page changes, and audio and video played from memory.
#include "preview_session.h"
#include "preview_samples.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVideoSink>

#include <gtest/gtest.h>

using namespace recovery;
using korvel::test::imageOfUrl;
using korvel::test::readPreviewSample;

namespace {

// Expected exactly as the session's message from begin() until the current generation's result
// settles; an accept with a stale generation leaves it in place.
const QString kReading = QStringLiteral("正在读取预览…");
// Expected as the message once audio or video is loaded, still after playback starts, and again
// after the end-of-clip reload.
const QString kClickToPlay = QStringLiteral("点击播放；解码能力取决于文件编码和平台，损坏文件可能无法播放。");
// Only a prefix: a failure message goes on past it and ends with a fixed sentence, so tests
// compare with startsWith and endsWith.
const QString kPlaybackFailed = QStringLiteral("播放失败：");

// Long enough for a sanitized build on a loaded machine; a hang fails instead of stalling the run.
constexpr int kPatienceMs = 60000;

// What the owner sees at one `changed`.
struct Seen {
    // Copied from the getters while the signal is being handled, so a later change cannot
    // overwrite what was on show at that moment.
    QString kind, imageUrl, text, message;
    bool busy = false;
    int page = 0, pageCount = 0;
};

// Keeps one Seen per changed emission, so a test can check afterwards that no intermediate state
// ever showed something, such as a page of an abandoned PDF.
class Recorder {
public:
    // Holds a reference: the session must outlive the Recorder, which the tests get by declaring
    // the Recorder after the session.
    explicit Recorder(PreviewSession& session) : session(session)
    {
        // `context` is the receiver, so the connection ends when the Recorder is destroyed and the
        // lambda never reaches a dead `this`.
        QObject::connect(&session, &PreviewSession::changed, &context, [this] {
            // `this->session` names the member; the constructor parameter of the same name is not
            // captured.
            seen.push_back({this->session.getKind(), this->session.getImageUrl(), this->session.getText(),
                            this->session.getMessage(), this->session.isBusy(), this->session.getPage(),
                            this->session.getPageCount()});
        });
    }
    std::vector<Seen> seen;

private:
    PreviewSession& session;
    QObject context;
};

// Hands a sample to the session as the controller does: begin, then accept with that generation.
void show(PreviewSession& session, const std::string& file)
{
    // The generation from this begin() is the only one accept() acts on; a later begin() makes it
    // stale.
    const quint32 generation = session.begin();
    // Text after the last dot: "letter.pdf" gives "pdf" and "report.pages" gives "pages"; a name
    // with no dot gives the whole name.
    const QString suffix = QString::fromStdString(file).section(QLatin1Char('.'), -1);
    // The empty fourth argument means no read error; a non-empty one is shown as the message
    // alone.
    session.accept(generation, readPreviewSample(file), suffix, {});
}

// False after kPatienceMs, so the caller's ASSERT fails instead of waiting for ever.
bool settle(PreviewSession& session)
{
    return QTest::qWaitFor([&] { return !session.isBusy(); }, kPatienceMs);
}

TEST(PreviewSession, BeginAndAcceptShowOnlyTheCurrentGeneration)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("icon.png");
    PreviewSession session;
    QSignalSpy changed(&session, &PreviewSession::changed);

    const quint32 first = session.begin();
    // Two signals: begin() clears first and then marks a read in progress.
    EXPECT_EQ(changed.count(), 2) << "once from clearing, once for the read in progress";
    EXPECT_TRUE(session.isBusy());
    EXPECT_EQ(session.getMessage(), kReading);

    const quint32 second = session.begin();
    EXPECT_NE(first, second);
    changed.clear();
    // Valid bytes under the first, now stale, generation must leave the session busy and emit
    // nothing.
    session.accept(first, readPreviewSample("icon.png"), QStringLiteral("png"), {});
    EXPECT_EQ(changed.count(), 0) << "an old generation changes nothing";
    EXPECT_TRUE(session.isBusy());
    EXPECT_EQ(session.getMessage(), kReading);

    // The upper-case suffix still yields an image, so suffix matching here does not depend on
    // case.
    session.accept(second, readPreviewSample("icon.png"), QStringLiteral("PNG"), {});
    ASSERT_TRUE(settle(session));
    EXPECT_EQ(session.getKind(), QStringLiteral("image"));
    // Outside thumbnail mode the 1200×1200 sample keeps its size; compare the 200×200 box in
    // thumbnail mode.
    EXPECT_EQ(imageOfUrl(session.getImageUrl()).size(), QSize(1200, 1200));
    EXPECT_EQ(session.getPageCount(), 1);
    EXPECT_EQ(session.getMessage(), QStringLiteral("图片预览；可显示不代表文件完整。"));
}

TEST(PreviewSession, AReadErrorIsShownAsTheMessageAlone)
{
    PreviewSession session;
    const quint32 generation = session.begin();
    // The engine service's refusal of media beyond its 256 MiB limit arrives this way.
    const QString refusal = QStringLiteral("此文件超过 256.0 MB 内存预览上限；为避免占满内存或写入扫描源，未生成临时文件。");
    QSignalSpy changed(&session, &PreviewSession::changed);
    // No bytes, only a message: the session shows it without going through a decode.
    session.accept(generation, {}, QStringLiteral("mp4"), refusal);
    // A single signal with no busy step in between.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(session.isBusy());
    EXPECT_EQ(session.getMessage(), refusal);
    EXPECT_TRUE(session.getKind().isEmpty());
    // Nothing is loaded into the player, so play() below has nothing to start and it stays
    // stopped.
    EXPECT_TRUE(session.getPlayer()->source().isEmpty());
    session.play();
    EXPECT_EQ(session.getPlayer()->playbackState(), QMediaPlayer::StoppedState);
}

TEST(PreviewSession, ClearAlwaysNotifiesOnceAndEmptiesEverything)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("letter.pdf");
    PreviewSession session;
    {
        QSignalSpy changed(&session, &PreviewSession::changed);
        session.clear();
        EXPECT_EQ(changed.count(), 1) << "also when nothing was shown";
    }
    show(session, "letter.pdf");
    ASSERT_TRUE(settle(session));
    ASSERT_GT(session.getPageCount(), 1);
    // Leaves the session on page 1, so the clear below must also reset the page to 0.
    session.showPage(1);
    ASSERT_TRUE(settle(session));

    QSignalSpy changed(&session, &PreviewSession::changed);
    session.clear();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(session.getKind().isEmpty());
    EXPECT_TRUE(session.getImageUrl().isEmpty());
    EXPECT_TRUE(session.getText().isEmpty());
    EXPECT_TRUE(session.getMessage().isEmpty());
    EXPECT_TRUE(session.getTextEncoding().isEmpty());
    EXPECT_FALSE(session.isBusy());
    EXPECT_EQ(session.getPage(), 0);
    EXPECT_EQ(session.getPageCount(), 0);
}

TEST(PreviewSession, NoResultOfAnAbandonedPreviewArrives)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("letter.pdf");
    KORVEL_REQUIRE_PREVIEW_SAMPLE("ten.bin");
    PreviewSession session;
    Recorder recorder(session);

    show(session, "letter.pdf");      // its decode is in flight ...
    session.clear();                  // ... and abandoned
    show(session, "ten.bin");         // the next decode waits for the pool's one thread
    ASSERT_TRUE(settle(session));

    // The ten bytes f0 to f9 as one hex-dump line: an eight-digit offset, two spaces, then the
    // bytes separated by single spaces.
    EXPECT_EQ(session.getKind(), QStringLiteral("binary"));
    EXPECT_EQ(session.getText(), QStringLiteral("00000000  f0 f1 f2 f3 f4 f5 f6 f7 f8 f9\n"));
    // Every snapshot is checked, including those between the clear and the binary result.
    for (const Seen& seen : recorder.seen) {
        EXPECT_TRUE(seen.imageUrl.isEmpty()) << "a page of the abandoned PDF was shown";
        EXPECT_EQ(seen.pageCount, 0);
    }
    // Nothing arrives later either.
    const size_t notified = recorder.seen.size();
    // A late PDF result would arrive through the event loop; this gives it 200 ms in which to show
    // up.
    QTest::qWait(200);
    EXPECT_EQ(recorder.seen.size(), notified);
}

TEST(PreviewSession, EncodingChangesDuringADecodeCollapseIntoOneWithTheLastChoice)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("gbk.txt");
    PreviewSession session;
    Recorder recorder(session);
    show(session, "gbk.txt");
    // The kind is already "text" straight after show(), while the decode may still be running;
    // both encoding changes below land during it.
    ASSERT_EQ(session.getKind(), QStringLiteral("text"));
    session.setTextEncoding(QStringLiteral("Big5"));
    session.setTextEncoding(QStringLiteral("GBK"));
    ASSERT_TRUE(settle(session));

    const QString passage = korvel::test::readPreviewSampleText("passage.expected");
    EXPECT_EQ(session.getTextEncoding(), QStringLiteral("GBK"));
    EXPECT_EQ(session.getText(), passage);
    // The message names the encoding in use as its last word.
    EXPECT_TRUE(session.getMessage().endsWith(QStringLiteral(" GBK"))) << session.getMessage().toStdString();
    int applied = 0;
    // A snapshot that is not busy and has text is an applied decode; superseded choices must not
    // add any.
    for (const Seen& seen : recorder.seen)
        applied += !seen.busy && !seen.text.isEmpty();
    EXPECT_EQ(applied, 1) << "the superseded decodes are never shown";
}

TEST(PreviewSession, TextEncodingIsChosenOnlyFromTheListAndOnlyForText)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("shiftjis.txt");
    KORVEL_REQUIRE_PREVIEW_SAMPLE("icon.png");
    PreviewSession session;
    // The fixed list of selectable encodings has 13 entries.
    EXPECT_EQ(session.getTextEncodings().size(), 13);
    show(session, "shiftjis.txt");
    ASSERT_TRUE(settle(session));

    QSignalSpy changed(&session, &PreviewSession::changed);
    // "shift_jis" is refused while "Shift_JIS" is accepted, so names must match the list exactly;
    // "UTF-7" is not in it, and the empty string emits nothing here either, though it is accepted
    // after a listed choice.
    for (const QString& refused : {QStringLiteral("shift_jis"), QStringLiteral("UTF-7"), QString()}) {
        session.setTextEncoding(refused);
        EXPECT_EQ(changed.count(), 0) << refused.toStdString();
    }
    session.setTextEncoding(QStringLiteral("Shift_JIS"));
    ASSERT_TRUE(settle(session));
    EXPECT_EQ(session.getText(), korvel::test::readPreviewSampleText("japanese.expected"));
    // Back to automatic detection.
    session.setTextEncoding(QString());
    ASSERT_TRUE(settle(session));
    EXPECT_TRUE(session.getTextEncoding().isEmpty());

    // Once an image is shown, encoding requests are ignored and the encoding stays empty.
    show(session, "icon.png");
    ASSERT_TRUE(settle(session));
    changed.clear();
    session.setTextEncoding(QStringLiteral("GBK"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(session.getTextEncoding().isEmpty());
}

TEST(PreviewSession, PagesOfAPdfAndFramesOfAPictureAreDecodedOnRequest)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("letter.pdf");
    KORVEL_REQUIRE_PREVIEW_SAMPLE("frames.gif");
    PreviewSession session;
    show(session, "letter.pdf");
    ASSERT_TRUE(settle(session));
    const int pages = session.getPageCount();
    ASSERT_GT(pages, 1);
    const QString firstPage = session.getImageUrl();

    // The page number changes at once and a decode starts; the picture follows when it settles.
    session.showPage(1);
    EXPECT_TRUE(session.isBusy());
    EXPECT_EQ(session.getPage(), 1);
    // Asked again while busy: ignored.
    session.showPage(0);
    EXPECT_EQ(session.getPage(), 1);
    ASSERT_TRUE(settle(session));
    EXPECT_FALSE(session.getImageUrl().isEmpty());
    EXPECT_NE(session.getImageUrl(), firstPage);

    QSignalSpy changed(&session, &PreviewSession::changed);
    // -1 and `pages` are out of range and 1 is the current page; none of them emits.
    for (int ignored : {-1, pages, 1})
        session.showPage(ignored);
    EXPECT_EQ(changed.count(), 0);

    show(session, "frames.gif");
    ASSERT_TRUE(settle(session));
    // frames.gif has five frames, reachable as pages 0 to 4.
    ASSERT_EQ(session.getPageCount(), 5);
    // The pixel at (10, 10) tells the frames apart: red in the first, purple in the fifth.
    const QColor firstFrame = imageOfUrl(session.getImageUrl()).pixelColor(10, 10);
    session.showPage(4);
    ASSERT_TRUE(settle(session));
    const QColor lastFrame = imageOfUrl(session.getImageUrl()).pixelColor(10, 10);
    EXPECT_GT(firstFrame.red(), 200);
    EXPECT_LT(firstFrame.blue(), 60);
    EXPECT_GT(lastFrame.blue(), 60) << "the fifth frame is purple, not the first frame's red";
}

TEST(PreviewSession, OfficePagesSwitchWithoutDecoding)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("slides.pptx");
    PreviewSession session;
    show(session, "slides.pptx");
    ASSERT_TRUE(settle(session));
    ASSERT_EQ(session.getKind(), QStringLiteral("office"));
    ASSERT_GE(session.getPageCount(), 3) << session.getMessage().toStdString();
    QSignalSpy changed(&session, &PreviewSession::changed);
    // Office pages switch without a decode: one signal, never busy, and index 2 holds the third
    // slide's text.
    session.showPage(2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(session.isBusy());
    EXPECT_TRUE(session.getText().contains(QStringLiteral("Korvel slide 3")));
}

TEST(PreviewSession, AnOfficeSnapshotTakesOverPageChanges)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("report.pages");
    PreviewSession session;
    show(session, "report.pages");
    ASSERT_TRUE(settle(session));
    // The iWork document is shown through a PDF snapshot, so its kind is "pdf" and its pages
    // decode like a PDF's.
    EXPECT_EQ(session.getKind(), QStringLiteral("pdf"));
    ASSERT_GT(session.getPageCount(), 1);
    const QString note = session.getMessage();
    EXPECT_TRUE(note.startsWith(QStringLiteral("iWork"))) << note.toStdString();
    const QString firstPage = session.getImageUrl();

    session.showPage(1);
    ASSERT_TRUE(settle(session));
    EXPECT_FALSE(session.getImageUrl().isEmpty());
    EXPECT_NE(session.getImageUrl(), firstPage);
    // Changing pages replaces the picture but keeps the document's note as the message.
    EXPECT_EQ(session.getMessage(), note) << "the document's note stays beside the snapshot's pages";
}

TEST(PreviewSession, ThumbnailModeFitsTheThumbnailBox)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("icon.png");
    PreviewSession session;
    // Set before show(), so the first decode already fits the 200×200 box.
    session.setThumbnailMode(true);
    show(session, "icon.png");
    ASSERT_TRUE(settle(session));
    EXPECT_EQ(imageOfUrl(session.getImageUrl()).size(), QSize(200, 200));
}

TEST(PreviewSession, DestroyingTheSessionWaitsForItsDecode)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("letter.pdf");
    // On the heap, so it can be deleted while its decode is still running.
    auto* session = new PreviewSession;
    int notified = 0;
    QObject::connect(session, &PreviewSession::changed, [&notified] { ++notified; });
    show(*session, "letter.pdf");
    const int before = notified;
    // Deletion waits for that decode and must not emit changed along the way.
    delete session;
    EXPECT_EQ(notified, before) << "the owner hears nothing of the teardown";
    // Runs the event loop briefly after the deletion, so anything still queued for the session is
    // handled within this test.
    QTest::qWait(50);
}

class MediaSession : public ::testing::Test {
protected:
    bool waitForState(PreviewSession& session, QMediaPlayer::PlaybackState state)
    {
        // Polls the player's state until it matches, or gives up after kPatienceMs.
        return QTest::qWaitFor([&] { return session.getPlayer()->playbackState() == state; }, kPatienceMs);
    }
};

// Whether the player itself reported the end of the clip, noted as it happens: the session's reload
// replaces that status right after.
class EndOfMediaWatch {
public:
    explicit EndOfMediaWatch(QMediaPlayer* player)
    {
        // `context` is the receiver, so the connection ends with the watch; `reached` stays true
        // once set.
        QObject::connect(player, &QMediaPlayer::mediaStatusChanged, &context,
                         [this](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::EndOfMedia)
                                 reached = true;
                         });
    }
    bool reached = false;

private:
    QObject context;
};

std::string playerState(const QMediaPlayer& player)
{
    // The enums print as integers; only used in failure messages.
    return "status " + std::to_string(int(player.mediaStatus())) + ", state "
           + std::to_string(int(player.playbackState())) + ", position " + std::to_string(player.position())
           + " ms, error \"" + player.errorString().toStdString() + "\"";
}

TEST_F(MediaSession, SoundAndVideoPlayFromMemory)
{
    korvel::test::PreviewSamples samples;
    // A sample that is missing with a recorded reason is noted in `samples` and skipped; the skip
    // is reported once at the end.
    for (const char* file : {"tone.wav", "tone.mp3", "clip.mp4"}) {
        // Labels every failure in this pass with the file's name.
        SCOPED_TRACE(file);
        if (!samples.Have(file))
            continue;
        PreviewSession session;
        QVideoSink sink;
        session.attachVideo(&sink);
        show(session, file);
        // Audio and video load without a decode step, so the session is not busy right after
        // show().
        EXPECT_FALSE(session.isBusy());
        EXPECT_EQ(session.getKind(), QString::fromLatin1(file).endsWith(QLatin1String("mp4"))
                                         ? QStringLiteral("video") : QStringLiteral("audio"));
        EXPECT_EQ(session.getMessage(), kClickToPlay);
        EXPECT_TRUE(session.getText().isEmpty());
        EXPECT_TRUE(session.getImageUrl().isEmpty());
        // The bytes are handed to the player as a memory:/preview.<suffix> source rather than as a
        // file on disk.
        EXPECT_TRUE(session.getPlayer()->source().toString().startsWith(QStringLiteral("memory:/preview.")));
        EXPECT_EQ(session.getPlayer()->playbackState(), QMediaPlayer::StoppedState) << "loaded, not started";
        session.play();
        EXPECT_TRUE(waitForState(session, QMediaPlayer::PlayingState));
        session.pause();
        EXPECT_EQ(session.getPlayer()->playbackState(), QMediaPlayer::PausedState);
        // 0.5 is the volume of the session's audio output.
        EXPECT_DOUBLE_EQ(session.getAudio()->volume(), 0.5);
    }
    KORVEL_SKIP_IF_PARTIAL(samples);
}

// A machine without a sound device (this one in CI) must still play a clip that has sound: the
// media back end would otherwise write into the missing device once the sound starts.
TEST_F(MediaSession, AClipWithSoundKeepsPlayingWhateverTheSoundDevice)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("clip.mp4");
    PreviewSession session;
    QMediaPlayer* player = session.getPlayer();
    // Drawn into a sink as the window does: without a sound device the picture is the clip's clock.
    QVideoSink sink;
    session.attachVideo(&sink);
    show(session, "clip.mp4");
    // Attached after loading but before play(), so an EndOfMedia during playback is caught even
    // though the reload replaces that status right after.
    EndOfMediaWatch end(player);
    session.play();
    ASSERT_TRUE(waitForState(session, QMediaPlayer::PlayingState));
    // Well into the clip's sound, which runs from its start: past 700 ms or to its end, whichever the
    // player reaches, however slowly; a stop before either is the fault.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return player->position() >= 700 || end.reached || player->playbackState() == QMediaPlayer::StoppedState;
    }, kPatienceMs)) << playerState(*player);
    // Tells a real stop apart from reaching 700 ms or the end, which is why the wait above also
    // ends on a stop.
    EXPECT_TRUE(player->position() >= 700 || end.reached) << "stopped early: " << playerState(*player);
    EXPECT_FALSE(session.getMessage().startsWith(kPlaybackFailed)) << session.getMessage().toStdString();
}

TEST_F(MediaSession, ACutClipFailsWithTheMessageAndReloadsOnlyFromTheStart)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("cut.mp4");
    PreviewSession session;
    show(session, "cut.mp4");
    // The cut clip already fails while it loads, before any play().
    EXPECT_TRUE(session.getMessage().startsWith(kPlaybackFailed)) << "already when it is loaded";
    session.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.getMessage().startsWith(kPlaybackFailed); }, kPatienceMs))
        << session.getMessage().toStdString();
    EXPECT_TRUE(session.getMessage().endsWith(QStringLiteral("。文件可能不完整或当前解码器不支持。")));
    // The queued stop follows on a later turn of the event loop.
    ASSERT_TRUE(waitForState(session, QMediaPlayer::StoppedState));
    QTest::qWait(50);

    QSignalSpy changed(&session, &PreviewSession::changed);
    // After a failure, only a seek to 0 is acted on; it loads the same bytes again.
    session.seek(5000);
    EXPECT_EQ(changed.count(), 0) << "a position other than the start is ignored after a failure";
    session.seek(0);
    EXPECT_GE(changed.count(), 1) << "the start reloads the bytes";
    EXPECT_TRUE(session.getMessage().startsWith(kPlaybackFailed)) << "and the cut clip fails again";

    // The failure belongs to that clip alone: the next file loads cleanly and plays.
    KORVEL_REQUIRE_PREVIEW_SAMPLE("tone.wav");
    show(session, "tone.wav");
    EXPECT_EQ(session.getMessage(), kClickToPlay);
    session.play();
    EXPECT_TRUE(waitForState(session, QMediaPlayer::PlayingState));
    EXPECT_EQ(session.getMessage(), kClickToPlay);
}

TEST_F(MediaSession, TheEndOfAClipLoadsItAgainForTheNextPlay)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("silent.mp4");
    PreviewSession session;
    // No sound device here: a video without sound, drawn into a sink, runs to its end on its own clock.
    session.getPlayer()->setAudioOutput(nullptr);
    QVideoSink sink;
    session.attachVideo(&sink);
    show(session, "silent.mp4");
    QMediaPlayer* player = session.getPlayer();
    EndOfMediaWatch end(player);
    QSignalSpy changed(&session, &PreviewSession::changed);
    session.play();
    ASSERT_TRUE(waitForState(session, QMediaPlayer::PlayingState));
    // Only a player that itself reports the end of the clip can show whether the session reloads it.
    if (!QTest::qWaitFor([&] { return end.reached || player->error() != QMediaPlayer::NoError; }, kPatienceMs)
        || !end.reached)
        GTEST_SKIP() << "this machine's media back end never brought the player to the end of the clip ("
                     << playerState(*player) << ")";
    // The first changed since the spy was set up stands for the reload; the stopped state and
    // position 0 below confirm the clip was loaded afresh.
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, kPatienceMs))
        << "the player reached the end of the clip but the session did not load it again: " << playerState(*player);
    EXPECT_EQ(session.getMessage(), kClickToPlay);
    EXPECT_EQ(session.getPlayer()->playbackState(), QMediaPlayer::StoppedState);
    EXPECT_EQ(session.getPlayer()->position(), 0);
    session.play();
    EXPECT_TRUE(waitForState(session, QMediaPlayer::PlayingState));
}

TEST_F(MediaSession, ThumbnailModeNeverReloadsByItself)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("silent.mp4");
    PreviewSession session;
    session.setThumbnailMode(true);
    session.getPlayer()->setAudioOutput(nullptr);
    QVideoSink sink;
    session.attachVideo(&sink);
    show(session, "silent.mp4");
    session.play();
    // Waits for EndOfMedia itself, since in thumbnail mode no reload replaces that status.
    if (!QTest::qWaitFor([&] { return session.getPlayer()->mediaStatus() == QMediaPlayer::EndOfMedia; }, kPatienceMs))
        GTEST_SKIP() << "this machine's media back end never brought the player to the end of the clip ("
                     << playerState(*session.getPlayer()) << ")";
    QSignalSpy changed(&session, &PreviewSession::changed);
    // In 100 ms nothing reloads: no signal, and the status stays EndOfMedia.
    QTest::qWait(100);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(session.getPlayer()->mediaStatus(), QMediaPlayer::EndOfMedia);
}

TEST_F(MediaSession, AttachingAnotherOutputPausesPlayback)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("clip.mp4");
    PreviewSession session;
    QVideoSink first, second;
    session.attachVideo(&first);
    show(session, "clip.mp4");
    session.play();
    ASSERT_TRUE(waitForState(session, QMediaPlayer::PlayingState));
    // Attaching the sink already in use leaves playback running; a different sink pauses it and
    // takes over as the player's video sink.
    session.attachVideo(&first);
    EXPECT_EQ(session.getPlayer()->playbackState(), QMediaPlayer::PlayingState) << "the same output changes nothing";
    session.attachVideo(&second);
    EXPECT_EQ(session.getPlayer()->playbackState(), QMediaPlayer::PausedState);
    EXPECT_EQ(session.getPlayer()->videoSink(), &second);
}

}  // namespace
