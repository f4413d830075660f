// The engine service: the back end's only user of the scanning engine.
//
// Threading and ownership: the workflow controller creates one instance with no parent, moves it to
// its worker thread for the whole run and lets it be deleted there when the thread finishes. Every
// slot runs to its end on that worker thread (the controller queues them); signals are emitted there
// and reach the user-interface thread queued. The engine creates no threads: every engine call made by
// this object runs on the worker, and a scan blocks the worker inside `scan` or `resumeScan` until it
// ends. While it runs, the engine hands control back only through the BICallback operations; that is
// where previews and thumbnails are served, pauses are waited out and stops are seen.
//
// Only the operations marked thread-safe may be called from another thread (the user-interface
// thread): they touch atomics or take m_batchMutex / m_requestMutex briefly and never wait.
//
// Flow control: once enableBatchFlowControl is on, every published batch counts as in flight until the
// receiver calls acknowledgeBatch; publishing waits while four are in flight. beginShutdown releases a
// waiting publisher, which then drops its batch.
//
// The class is spread over several source files, one per concern: recovery_engine.cpp (life cycle,
// thread-safe calls, reset), recovery_engine_sources.cpp (scan sources), recovery_engine_scan.cpp
// (scan run, callback, batches), recovery_engine_preview.cpp (preview and thumbnail reads),
// recovery_engine_resume.cpp (resume point and resumed scan), recovery_engine_recover.cpp (copy),
// recovery_engine_state.cpp (scan-state save and load).
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QWaitCondition>

#include <atomic>

#include "kx_types.h"
#include "partition_catalog.h"
#include "recovered_file.h"

class IBFileManager;

namespace recovery {

// SHA-256 (lower-case hex) over the signature configuration files "Data/DeepConfig.txt",
// "Data/Feature.txt" and "Data/UserFeature.txt" relative to the current directory, their presence
// included; empty when a present file cannot be read.
QString scanConfigurationFingerprint();

class RecoveryEngine : public QObject, public BICallback {
    Q_OBJECT

public:
    RecoveryEngine();
    ~RecoveryEngine() override;

    RecoveryEngine(const RecoveryEngine&) = delete;
    RecoveryEngine& operator=(const RecoveryEngine&) = delete;

    // Thread-safe. Clears cancel and pause, drops a pending preview and its ticket; before a scan,
    // a resumed scan or a recovery is queued.
    void prepare();
    // Thread-safe. Pauses or resumes a running scan (it waits inside the engine's stop check).
    void pause(bool paused);
    // Thread-safe. Stops a running scan or recovery; also ends a pause.
    void cancel();

    // Thread-safe. Asks for the bytes of a file for the preview with that ticket (0: never stale);
    // replaces an unserved request. Served by processPreview, or by the running scan's stop check.
    void requestPreview(int id, uint ticket);
    // Thread-safe. Abandons the wanted preview: a read in progress stops without answering.
    void cancelPreview();
    // Thread-safe. Asks for the first bytes of a file for a thumbnail; replaces an unserved request
    // and queues processThumbnail. Answered by exactly one thumbnailReady unless cancelled first.
    void requestThumbnail(int id, uint ticket);
    // Thread-safe. Abandons the wanted thumbnail; a read in progress stops at its next step.
    void cancelThumbnail();

    // Thread-safe. The receiver applied one filesFound or filesRefreshed batch.
    void acknowledgeBatch();
    // Thread-safe. Turns flow control on (once, before the first scan).
    void enableBatchFlowControl();
    // Thread-safe. Stops every long loop and releases a publisher waiting for an acknowledgement.
    void beginShutdown();

    // BICallback (engine worker thread).
    void Callback(IBDevice* device, BCallbackType type, void* argument) override;
    bool IsStop() override;
    bool Filter(void* fileId) override;
    bool IsPause() override;

public slots:
    // Lists the scan sources as device rows and always ends with devicesReady.
    void enumerate();
    // Runs a scan of the source (an engine device name, a partition key, or an image path when image
    // is set) and ends with scanFinished. Mode 1 quick deleted-file scan, 2 rebuild, 3 signature only,
    // anything else rebuild plus signature. Only files of the chosen categories are reported.
    void scan(QString source, bool image, int mode, QStringList categories);
    // Continues from the kept resume point and ends with scanFinished.
    void resumeScan();
    // Reads one file for a preview and answers with previewReady (nothing when abandoned).
    void preview(int id, uint ticket = 0);
    // Serves the pending preview request, if any.
    void processPreview();
    // One step of the thumbnail work: drops a stale read, starts a pending one, reads up to 1 MiB.
    void processThumbnail();
    // Copies the files into a new folder under destination; ends with recoveryFinished.
    void recover(QList<int> ids, QString destination, bool preserve, bool skipExisting);
    // Ends the task: the resume point, the scan, every file id and the open source are dropped.
    void reset();
    // Writes the current results to a scan-state file (atomically; source and image are not used: the
    // open source is saved). Ends with scanStateFinished, or with scanStateConfirmationRequired when
    // the location is risky and riskConfirmed is false.
    void saveScanState(QString path, QString source, bool image, QVariantMap metadata, bool riskConfirmed = false);
    // Verifies a scan-state file, finds its source again (automatic: the one the file records) and
    // makes its results the current ones; ends with scanStateFinished. A failure keeps the session.
    void loadScanState(QString path, QString source = QString(), bool image = false, bool automatic = false);

signals:
    // Each element is a device row (a QVariantMap with at least "name" and "source").
    void devicesReady(QVariantList devices);
    void filesFound(recovery::FileBatch batch);
    void filesRefreshed(recovery::FileBatch batch);
    void progress(double fraction, QString phase, qulonglong bytes);
    void scanFinished(bool ok, bool cancelled, QString message);
    void previewReady(int id, uint ticket, QByteArray data, QString extension, QString message);
    void thumbnailReady(int id, uint ticket, QByteArray data, QString extension, QString message);
    void recoveryProgress(int completed, int total);
    void recoveryFinished(int success, int failed, qulonglong bytes, QStringList errors);
    void resumeStateChanged(bool available, QString description);
    void scanStateLoaded(QVariantMap metadata);
    void scanStateFinished(bool success, QString message);
    void scanStateConfirmationRequired(QString path, QString message);

protected:
    // Makes the scan object for a scan type on the device (the engine's factory). Tools that measure
    // or test the service with a scanner of their own override it; the result is released through
    // KXRecovery::DeleteScanObject.
    virtual IBScan* createScanObject(IBDevice* device, BScanType type);

private:
    struct Handle {
        void* fileId = nullptr;             // address of the record (BFileInfor)
        IBFileManager* manager = nullptr;   // the catalogue that owns it
    };

    // Rows of the engine's local devices (image devices left out), in the enumerator's order.
    QVariantList engineDeviceRows();
    // Opens the source of a scan; null when it cannot be resolved or opened.
    IBDevice* openSource(const QString& source, bool image);

    RecoveredFile describe(int index);
    // Emits the batch (waiting for an acknowledgement under flow control); false when shutdown
    // dropped it.
    bool publish(const FileBatch& batch, bool refresh);
    void flush();
    void finishScan(bool ok);
    void checkpoint();
    void configureFileTypes();
    bool readBytes(int id, quint64 offset, quint64 length, QByteArray& out);
    void captureResumeState(bool resumable);
    // Loaded results: every record of every device of m_device through Callback (recovery_engine_state.cpp).
    void replayLoadedResults();
    // A stored resume point that still fits the loaded mode and device.
    static bool resumePointFits(const QVariantMap& resume, int mode, quint64 deviceSize);

    QVariantMap m_resumeState;
    int m_mode = 0;
    QString m_configuration;
    QList<Handle> m_handles;
    QSet<void*> m_reported;
    IBDevice* m_device = nullptr;
    IBScan* m_scan = nullptr;
    bool m_imageDevice = false;
    bool m_ownsDevice = false;
    QString m_source;
    bool m_sourceIsImage = false;
    QList<PartitionSource> m_partitions;  // partitions listed by the last enumerate
    QStringList m_categories;
    FileBatch m_pending;
    QMutex m_batchMutex;
    QWaitCondition m_batchCondition;
    int m_batchesInFlight = 0;
    bool m_flowControl = false;
    bool m_released = false;
    std::atomic<bool> m_abort{false};
    QElapsedTimer m_batchTimer;
    QElapsedTimer m_progressTimer;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_pause{false};
    std::atomic<qint64> m_pendingPreview{-1};
    std::atomic<uint> m_previewTicket{0};
    std::atomic<qint64> m_pendingThumbnail{-1};
    std::atomic<uint> m_thumbnailTicket{0};
    int m_thumbnailId = -1;
    uint m_thumbnailReadTicket = 0;
    quint64 m_thumbnailTarget = 0;
    QByteArray m_thumbnailData;
    QString m_thumbnailExtension;
    bool m_scanning = false;
    QMutex m_requestMutex;
    QWaitCondition m_requestCondition;
};

}  // namespace recovery
