// The preview of one found file: its bytes decoded into a picture (images, PDF pages, office preview
// pictures), text (plain, RTF, office pages as HTML, a hexadecimal dump) or a media player loaded from
// memory (audio and video).
//
// Threading: every member is used on the user-interface thread only. Decoding runs on the session's
// private pool of one thread with copies of its arguments; results come back through a future
// watcher and are applied only while `generation` and `decodeSerial` are unchanged, so a stale result
// never shows. The only state shared with the pool is the cancel counter, which `clear()` advances
// and a running legacy Office conversion watches. At most one decode is in flight; requests made
// meanwhile collapse into one further decode.
//
// Owners call begin(), ask the engine service for the bytes with the returned generation as the
// ticket, and hand the answer to accept() with that generation. The media back end must have been
// chosen with useMediaBackend() before any thread starts.
#pragma once

#include "decode_bytes.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QMediaPlayer>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <optional>
#include <utility>

namespace recovery {

class PreviewSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString kind READ getKind NOTIFY changed)
    Q_PROPERTY(QString imageUrl READ getImageUrl NOTIFY changed)
    Q_PROPERTY(QString text READ getText NOTIFY changed)
    Q_PROPERTY(QString message READ getMessage NOTIFY changed)
    Q_PROPERTY(QString textEncoding READ getTextEncoding NOTIFY changed)
    Q_PROPERTY(QStringList textEncodings READ getTextEncodings CONSTANT)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(int page READ getPage NOTIFY changed)
    Q_PROPERTY(int pageCount READ getPageCount NOTIFY changed)
    Q_PROPERTY(QMediaPlayer* player READ getPlayer CONSTANT)
    Q_PROPERTY(QAudioOutput* audio READ getAudio CONSTANT)

public:
    explicit PreviewSession(QObject* parent = nullptr);
    ~PreviewSession() override;

    // Chooses Qt Multimedia's FFmpeg back end (and names an empty protocol list for it) through the
    // process environment. Call once in main, before any thread starts: changing the environment
    // while other threads may read it is not safe, so sessions do not do it themselves.
    static void useMediaBackend();

    QString getKind() const { return kind; }
    QString getImageUrl() const { return imageUrl; }
    QString getText() const { return text; }
    QString getMessage() const { return message; }
    QString getTextEncoding() const { return textEncoding; }
    QStringList getTextEncodings() const;
    bool isBusy() const { return busy; }
    int getPage() const { return page; }
    int getPageCount() const { return pageCount; }
    QMediaPlayer* getPlayer() { return &player; }
    QAudioOutput* getAudio() { return &audioOutput; }

    // Operations for the owners.
    quint32 begin();
    void accept(quint32 generation, const QByteArray& bytes, const QString& suffix, const QString& error);
    void clear();
    void setThumbnailMode(bool thumbnail);

    // The user interface's commands.
    Q_INVOKABLE void setTextEncoding(const QString& encoding);
    Q_INVOKABLE void showPage(int page);
    Q_INVOKABLE void attachVideo(QObject* output);
    Q_INVOKABLE void play();
    Q_INVOKABLE void seek(qlonglong position);
    Q_INVOKABLE void pause();

signals:
    void changed();

private:
    void decode();
    void applyDecoded(quint32 startedGeneration, quint64 startedSerial, const Decoded& result);
    bool isMedia() const;
    void reloadMedia();
    void onMediaStatus(QMediaPlayer::MediaStatus status);
    void onMediaError(QMediaPlayer::Error error, const QString& errorText);
    void queueMediaAction(bool reload);

    // Declaration order is construction order; destruction runs in reverse, so the player goes first.
    quint32 generation = 0;
    quint64 decodeSerial = 0;
    QString kind;
    QString imageUrl;
    QString text;
    QString message;
    QString suffix;
    QString textEncoding;
    QString containerNote;
    QStringList pages;
    QByteArray data;
    int page = 0;
    int pageCount = 0;
    bool busy = false;
    bool thumbnailMode = false;
    bool mediaQuiet = false;
    bool reloadPending = false;
    quint64 mediaToken = 0;
    bool capturingLoad = false;                                      // inside the player's load call
    std::optional<std::pair<QMediaPlayer::Error, QString>> loadFailure; // what that load raised
    bool decoding = false;
    bool redecodePending = false;
    QThreadPool pool;
    PreviewCancelCounter cancelCounter;
    QBuffer buffer;
    QAudioOutput audioOutput;
    QMediaPlayer player;
};

}  // namespace recovery
