// Audio and video of the preview session: played from the in-memory buffer, never decoded by the
// session. The player's signals raised during the session's own stop, unload and reload calls are
// ignored (mediaQuiet); follow-up actions run on a later turn of the event loop and check that the
// preview and the latest media action are still the ones they were queued for.
#include "preview_session.h"

#include "preview_text.h"

#include <QUrl>

namespace recovery {

void PreviewSession::useMediaBackend()
{
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    qputenv("QT_FFMPEG_PROTOCOL_WHITELIST", "none");
}

bool PreviewSession::isMedia() const
{
    return kind == QLatin1String("audio") || kind == QLatin1String("video");
}

void PreviewSession::reloadMedia()
{
    if (!isMedia())
        return;
    const bool wasQuiet = mediaQuiet;
    mediaQuiet = true;
    reloadPending = false;
    ++mediaToken;

    player.setSourceDevice(nullptr, QUrl());
    buffer.close();
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    message = trPreview("点击播放；解码能力取决于文件编码和平台，损坏文件可能无法播放。");
    // The URL only names the stream for format probing; the bytes come from the buffer. The media
    // back end opens the stream right here, so a clip it cannot open fails inside this quiet call;
    // that failure is the user's to see, not one of our own unloads. (The player's error property
    // outlives a change of source, so only an error raised by this load counts.)
    capturingLoad = true;
    loadFailure.reset();
    player.setSourceDevice(&buffer, QUrl(QStringLiteral("memory:/preview.") + suffix));
    capturingLoad = false;

    emit changed();
    mediaQuiet = wasQuiet;
    if (loadFailure)
        onMediaError(loadFailure->first, loadFailure->second);
}

void PreviewSession::queueMediaAction(bool reload)
{
    reloadPending = true;
    const quint64 token = ++mediaToken;
    const quint32 forGeneration = generation;
    QMetaObject::invokeMethod(
        this,
        [this, token, forGeneration, reload] {
            if (forGeneration != generation || token != mediaToken || !reloadPending)
                return;
            if (reload) {
                reloadMedia();
                return;
            }
            const bool wasQuiet = mediaQuiet;
            mediaQuiet = true;
            player.stop();
            mediaQuiet = wasQuiet;
        },
        Qt::QueuedConnection);
}

void PreviewSession::onMediaStatus(QMediaPlayer::MediaStatus status)
{
    if (status != QMediaPlayer::EndOfMedia || !isMedia() || thumbnailMode || mediaQuiet)
        return;
    // Load the bytes again, so the player is ready to play from the start.
    queueMediaAction(true);
}

void PreviewSession::onMediaError(QMediaPlayer::Error error, const QString& errorText)
{
    if (capturingLoad)
        loadFailure.emplace(error, errorText);
    if (!isMedia() || mediaQuiet)
        return;
    message = trPreview("播放失败：") + errorText + trPreview("。文件可能不完整或当前解码器不支持。");
    emit changed();
    if (!thumbnailMode)
        queueMediaAction(false);
}

void PreviewSession::play()
{
    if (!isMedia() || busy || data.isEmpty())
        return;
    if (reloadPending || player.error() != QMediaPlayer::NoError
        || player.mediaStatus() == QMediaPlayer::EndOfMedia)
        reloadMedia();
    player.play();
}

void PreviewSession::seek(qlonglong position)
{
    if (!isMedia() || busy)
        return;
    if (reloadPending) {
        if (position <= 0)
            reloadMedia();
        return;
    }
    if (player.isSeekable())
        player.setPosition(qMax<qint64>(0, qMin<qint64>(position, player.duration())));
}

void PreviewSession::pause()
{
    player.pause();
}

void PreviewSession::attachVideo(QObject* output)
{
    if (player.videoOutput() == output)
        return;
    player.pause();
    player.setVideoOutput(output);
}

}  // namespace recovery
