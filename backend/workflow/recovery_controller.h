// The conductor of the recovery workflow behind the user interface's "recovery" object: the visible
// page, the workflow state, scenario and scan mode, source and categories, scan control, the result
// models, the focused file and its preview, thumbnails, the recovery run, scan-state save and load,
// and the scan history.
//
// Threading: every member function and every handler runs on the user-interface thread. The engine
// service lives on the controller's own worker thread for the controller's whole life; the controller
// reaches it only through queued calls of its slots, its thread-safe calls and its batch
// acknowledgement, and hears from it through queued signals. With batch flow control on, the worker
// never runs more than four batches ahead of the models.
//
// The class is spread over source files by concern: recovery_controller.cpp (life cycle, pages,
// sources, categories, scan control and intake), recovery_controller_recovery.cpp (focused preview,
// thumbnails, recovery run, history), recovery_controller_state.cpp (scan-state save and load).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

#include "directory_model.h"
#include "directory_navigation.h"
#include "file_filter.h"
#include "file_model.h"
#include "preview_session.h"
#include "recovered_file.h"
#include "thumbnail_service.h"

class QThread;

namespace recovery {

class RecoveryEngine;

class RecoveryController : public QObject {
    Q_OBJECT
    Q_PROPERTY(recovery::FileModel* files READ filesModel CONSTANT)
    Q_PROPERTY(recovery::FileFilter* results READ resultsView CONSTANT)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY changed)
    Q_PROPERTY(QString state MEMBER m_state NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canBrowseAccount READ canBrowseAccount NOTIFY changed)
    Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
    Q_PROPERTY(bool paused READ paused NOTIFY changed)
    Q_PROPERTY(double progress MEMBER m_progress NOTIFY progressChanged)
    Q_PROPERTY(QString phase MEMBER m_phase NOTIFY progressChanged)
    Q_PROPERTY(QString source MEMBER m_source NOTIFY changed)
    Q_PROPERTY(QString sourceName MEMBER m_sourceName NOTIFY changed)
    Q_PROPERTY(bool sourceIsImage READ sourceIsImage NOTIFY changed)
    Q_PROPERTY(QString scenario MEMBER m_scenario NOTIFY changed)
    Q_PROPERTY(QString destination MEMBER m_destination NOTIFY changed)
    Q_PROPERTY(QString error MEMBER m_error NOTIFY changed)
    Q_PROPERTY(QVariantList devices MEMBER m_devices NOTIFY changed)
    Q_PROPERTY(QAbstractItemModel* navigation READ navigationModel CONSTANT)
    Q_PROPERTY(QVariantList history MEMBER m_history NOTIFY changed)
    Q_PROPERTY(QStringList categories READ categories NOTIFY changed)
    Q_PROPERTY(QVariantMap focused MEMBER m_focused NOTIFY changed)
    Q_PROPERTY(QString previewUrl MEMBER m_previewUrl NOTIFY changed)
    Q_PROPERTY(QString previewMessage MEMBER m_previewMessage NOTIFY changed)
    Q_PROPERTY(recovery::PreviewSession* previewSession READ preview CONSTANT)
    Q_PROPERTY(recovery::ThumbnailService* thumbnails READ thumbnailService CONSTANT)
    Q_PROPERTY(int success MEMBER m_success NOTIFY changed)
    Q_PROPERTY(int failed MEMBER m_failed NOTIFY changed)
    Q_PROPERTY(QString recoveredSize MEMBER m_recoveredSize NOTIFY changed)
    Q_PROPERTY(QStringList recoveryErrors MEMBER m_recoveryErrors NOTIFY changed)
    Q_PROPERTY(bool imageOnly READ imageOnly CONSTANT)
    Q_PROPERTY(bool scanStateBusy READ scanStateBusy NOTIFY changed)
    Q_PROPERTY(bool scanStateLoading READ scanStateLoading NOTIFY changed)
    Q_PROPERTY(bool canSaveScanState READ canSaveScanState NOTIFY changed)
    Q_PROPERTY(bool canResumeScan READ canResumeScan NOTIFY changed)
    Q_PROPERTY(QString resumeDescription READ resumeDescription NOTIFY changed)
    Q_PROPERTY(QVariantMap resultsViewState MEMBER m_resultsViewState NOTIFY changed)

public:
    // How long destruction waits for the worker before leaving it to finish on its own (a read stuck
    // on a device that stopped answering must not keep the application from closing).
    static constexpr int kShutdownWaitMs = 5000;

    explicit RecoveryController(QObject* parent = nullptr);
    // With an engine service of the caller's making (a tool that measures the controller with a
    // scanner of its own): unparented, not yet started, owned by the controller from here on.
    RecoveryController(RecoveryEngine* engine, QObject* parent);
    ~RecoveryController() override;

    RecoveryController(const RecoveryController&) = delete;
    RecoveryController& operator=(const RecoveryController&) = delete;

    FileModel* filesModel() { return &m_files; }
    FileFilter* resultsView() { return &m_results; }
    QAbstractItemModel* navigationModel() { return &m_navigation; }
    PreviewSession* preview() { return &m_previewSession; }
    ThumbnailService* thumbnailService() { return &m_thumbnails; }
    DirectoryModel* directories() { return &m_directoryModel; }

    int page() const { return m_page; }
    QString state() const { return m_state; }
    bool busy() const;
    bool canBrowseAccount() const;
    bool scanning() const;
    bool paused() const { return m_state == QLatin1String("paused"); }
    double progress() const { return m_progress; }
    QString phase() const { return m_phase; }
    QString source() const { return m_source; }
    QString sourceName() const { return m_sourceName; }
    bool sourceIsImage() const { return m_imageSelected && !m_source.isEmpty(); }
    QString scenario() const { return m_scenario; }
    int scanMode() const { return m_scanMode; }
    QString destination() const { return m_destination; }
    QString error() const { return m_error; }
    QVariantList devices() const { return m_devices; }
    QVariantList history() const { return m_history; }
    QStringList categories() const { return m_categories; }
    QVariantMap focused() const { return m_focused; }
    int focusedId() const { return m_focusedId; }
    QString previewUrl() const { return m_previewUrl; }
    QString previewMessage() const { return m_previewMessage; }
    int success() const { return m_success; }
    int failed() const { return m_failed; }
    QString recoveredSize() const { return m_recoveredSize; }
    QStringList recoveryErrors() const { return m_recoveryErrors; }
    bool imageOnly() const { return false; }
    bool scanStateBusy() const { return m_scanStateBusy; }
    bool scanStateLoading() const { return m_scanStateLoading; }
    bool canSaveScanState() const;
    bool canResumeScan() const;
    QString resumeDescription() const { return m_resumeDescription; }
    QVariantMap resultsViewState() const { return m_resultsViewState; }
    void setResultsViewState(const QVariantMap& state);

    // The page rules: while busy only the results page (and the account page during a scan with no
    // scan-state work) are accepted; otherwise pages 0 to 8, 10 and 11.
    void setPage(int page);
    bool setImage(const QUrl& url);
    void setDestination(const QUrl& url);
    bool saveScanStateTo(const QUrl& url);
    bool loadScanStateFrom(const QUrl& url);
    void clearFocusedPreview();
    void saveHistory();

    Q_INVOKABLE void returnToRecovery();
    Q_INVOKABLE void chooseSaveScanState();
    Q_INVOKABLE void chooseLoadScanState();
    Q_INVOKABLE void confirmScanStateSave(bool accepted);
    Q_INVOKABLE void selectScenario(int index);
    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE void chooseImage();
    Q_INVOKABLE void selectDevice(int index);
    Q_INVOKABLE void toggleCategory(const QString& category);
    Q_INVOKABLE void allCategories(bool all);
    Q_INVOKABLE void startScan();
    Q_INVOKABLE void resumeScan();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void focusFile(int id);
    Q_INVOKABLE void chooseDestination();
    Q_INVOKABLE void recover(bool preserve, bool skipExisting);
    Q_INVOKABLE bool requestRecovery();
    Q_INVOKABLE bool copyPreviewText(const QString& text);
    Q_INVOKABLE void newTask();
    Q_INVOKABLE void openDestination();
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void dismissError();

signals:
    void changed();
    void progressChanged();
    void taskFinished();
    void scanStateCompleted(bool success, const QString& message);
    void scanStateConfirmationRequired(const QString& message);
    void captureResultsViewState();
    void resultsViewRestored();

private:
    void connectEngine();
    void onDevicesReady(const QVariantList& devices);
    void onFilesFound(const FileBatch& batch);
    void onFilesRefreshed(const FileBatch& batch);
    void onProgress(double fraction, const QString& phase, qulonglong bytes);
    void onScanFinished(bool ok, bool cancelled, const QString& message);
    void onResumeStateChanged(bool available, const QString& description);
    void onResultsCountChanged();
    void onPreviewReady(int id, uint ticket, const QByteArray& data, const QString& extension,
                        const QString& message);
    void onPreviewChanged();
    void updateThumbnailsEnabled();
    void onRecoveryProgress(int completed, int total);
    void onRecoveryFinished(int success, int failed, qulonglong bytes, const QStringList& errors);
    void onScanStateLoaded(const QVariantMap& metadata);
    void onScanStateFinished(bool success, const QString& message);
    void onScanStateConfirmationRequired(const QString& path, const QString& message);
    void restoreFocus();
    bool workflowStateAllowsSave() const;

    // Owned objects in construction order (destroyed in reverse).
    FileModel m_files;
    PreviewSession m_previewSession;
    ThumbnailService m_thumbnails;
    FileFilter m_results;
    DirectoryModel m_directoryModel;
    DirectoryNavigation m_navigation;
    std::unique_ptr<QThread> m_workerThread;
    RecoveryEngine* m_engine = nullptr;  // lives on m_workerThread, deleted there when it finishes

    int m_page = 0;
    int m_scanMode = 0;
    int m_success = 0;
    int m_failed = 0;
    int m_focusedId = -1;
    int m_lastWorkflowPage = 0;
    double m_progress = 0.0;
    bool m_imageSelected = true;
    QString m_state = QStringLiteral("idle");
    QString m_phase;
    QString m_source;
    QString m_sourceName;
    QString m_scenario;
    QString m_destination;
    QString m_error;
    QString m_previewUrl;
    QString m_previewMessage;
    QString m_recoveredSize;
    QStringList m_categories;
    QStringList m_recoveryErrors;
    QVariantList m_devices;
    QVariantList m_history;
    QVariantMap m_focused;
    QUrl m_imageLocation;
    QUrl m_destinationLocation;
    QUrl m_scanStateLocation;
    QString m_pendingSavePath;
    QVariantMap m_pendingSaveMetadata;
    QVariantMap m_resultsViewState;
    QVariantMap m_focusRestore;
    bool m_focusRestorePending = false;
    bool m_scanStateBusy = false;
    bool m_scanStateLoading = false;
    bool m_canResume = false;
    QString m_resumeDescription;
};

}  // namespace recovery
