// The preview session's lifetime, the owners' operations and the decode hand-off to its pool.
// Media playback lives in preview_session_media.cpp.
#include "preview_session.h"

#include "preview_text.h"
#include "scan_helpers.h"
#include "text_content.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace recovery {

// The counter is shared by pointer with every decode task, so advancing it here is seen by a task
// that is already running.
PreviewSession::PreviewSession(QObject* parent)
    : QObject(parent), cancelCounter(std::make_shared<std::atomic<quint32>>(0))
{
    // With one thread, and the decoding flag in decode(), at most one task of this session runs at
    // a time.
    pool.setMaxThreadCount(1);
    audioOutput.setVolume(0.5f);
    player.setAudioOutput(&audioOutput);
    connect(&player, &QMediaPlayer::errorOccurred, this, &PreviewSession::onMediaError);
    connect(&player, &QMediaPlayer::mediaStatusChanged, this, &PreviewSession::onMediaStatus);
}

PreviewSession::~PreviewSession()
{
    // The owner hears nothing of the teardown; the moved cancel counter makes a running legacy
    // conversion give up, and no task may outlive the copies it was given.
    disconnect(this, nullptr, nullptr, nullptr);
    clear();
    // This blocks until a task already on the pool has returned, so the pool is not destroyed
    // while one is still running.
    pool.waitForDone();
}

QStringList PreviewSession::getTextEncodings() const
{
    // The list is built on the first call and then shared by every session.
    static const QStringList encodings = previewTextEncodings();
    return encodings;
}

quint32 PreviewSession::begin()
{
    // clear() moves the generation, so an answer that arrives late for an earlier ticket fails the
    // check in accept(). For example, begin() returns 5, and a reply for 4 is ignored.
    clear();
    busy = true;
    message = trPreview("正在读取预览…");
    emit changed();
    return generation;
}

void PreviewSession::accept(quint32 forGeneration, const QByteArray& bytes, const QString& fileSuffix,
                            const QString& error)
{
    if (forGeneration != generation)
        return;
    busy = false;
    if (!error.isEmpty()) {
        message = error;
        emit changed();
        return;
    }
    // The kind comes from the lower-case suffix, so "PDF" and "pdf" choose the same decoder.
    suffix = fileSuffix.toLower();
    kind = previewKind(suffix);
    data = bytes;
    if (isMedia())
        reloadMedia();
    else
        decode();
}

void PreviewSession::clear()
{
    // The player is stopped below while mediaQuiet is true. The earlier value is restored at the
    // end, so a clear made while the session was already quiet leaves it quiet.
    const bool wasQuiet = mediaQuiet;
    mediaQuiet = true;
    reloadPending = false;
    ++mediaToken;

    // A decode still in flight runs to its end and is discarded by the moved generation and serial.
    cancelCounter->fetch_add(1);
    ++generation;
    ++decodeSerial;
    redecodePending = false;

    player.stop();
    player.setSourceDevice(nullptr, QUrl());
    buffer.close();
    buffer.setData(QByteArray());
    data.clear();
    pages.clear();

    imageUrl.clear();
    text.clear();
    kind.clear();
    message.clear();
    containerNote.clear();
    textEncoding.clear();
    busy = false;
    page = 0;
    pageCount = 0;

    emit changed();
    mediaQuiet = wasQuiet;
}

void PreviewSession::setThumbnailMode(bool thumbnail)
{
    thumbnailMode = thumbnail;
}

void PreviewSession::setTextEncoding(const QString& encoding)
{
    // Only text previews change encoding, and the same encoding again does nothing. A name not in
    // the list is ignored, and an empty name means automatic detection.
    if (kind != QLatin1String("text") || encoding == textEncoding)
        return;
    if (!encoding.isEmpty() && !getTextEncodings().contains(encoding))
        return;
    textEncoding = encoding;
    // Moving the serial makes a decode already in flight with the old encoding fail the check in
    // applyDecoded.
    ++decodeSerial;
    decode();
}

void PreviewSession::showPage(int newPage)
{
    // Requests made while busy, out of range or for the current page are dropped.
    if (busy || newPage < 0 || newPage >= pageCount || newPage == page)
        return;
    page = newPage;
    // Office pages are all held in memory, so switching needs no decode. PDF pages and image
    // frames are decoded again, and other kinds only record the page.
    if (kind == QLatin1String("office")) {
        text = pages.value(page);
        emit changed();
    } else if (kind == QLatin1String("pdf") || kind == QLatin1String("image")) {
        decode();
    }
}

void PreviewSession::decode()
{
    busy = true;
    emit changed();
    // A decode requested while one runs is only marked pending. Several such requests collapse
    // into one later decode, which uses the state as it is then.
    if (decoding) {
        redecodePending = true;
        return;
    }
    decoding = true;
    redecodePending = false;
    const quint32 startedGeneration = generation;
    const quint64 startedSerial = ++decodeSerial;

    auto* watcher = new QFutureWatcher<Decoded>(this);
    // The finished slot runs on the session's thread. It clears the decoding flag before applying
    // the result, so that a pending request can start a new decode.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, startedGeneration, startedSerial] {
        const Decoded result = watcher->result();
        watcher->deleteLater();
        decoding = false;
        applyDecoded(startedGeneration, startedSerial, result);
        if (redecodePending)
            decode();
    });
    watcher->setFuture(QtConcurrent::run(
        &pool, [bytes = data, kind = kind, suffix = suffix, page = page, counter = cancelCounter,
                snapshot = cancelCounter->load(), thumbnail = thumbnailMode, encoding = textEncoding] {
            return decodeBytes(bytes, kind, suffix, page, counter, snapshot, thumbnail, encoding);
        }));
}

void PreviewSession::applyDecoded(quint32 startedGeneration, quint64 startedSerial, const Decoded& result)
{
    // A result is applied only if neither a clear(), through the generation, nor a newer request,
    // through the serial, came after the decode started.
    if (startedGeneration != generation || startedSerial != decodeSerial)
        return;
    busy = false;
    imageUrl = result.imageUrl;
    text = result.text;
    message = result.message;
    pages = result.pages;
    pageCount = result.pageCount;
    if (!result.embedded.isEmpty()) {
        // Page changes from now on decode the document's own preview file.
        data = result.embedded;
        kind = result.embeddedKind;
        containerNote = result.message;
    } else if (!containerNote.isEmpty()) {
        message = result.imageUrl.isEmpty() ? result.message + QLatin1Char(' ') + containerNote
                                            : containerNote;
    }
    emit changed();
}

}  // namespace recovery
