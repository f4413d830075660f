// Runs the window's component tests (qml/tst_*.qml) against the real back end: the language manager,
// the appearance watcher with a contrast switch the tests control, the preferences on a temporary XDG
// folder, the account service (not configured in this build), the feedback service, the workflow
// controller with its real file model and thumbnail service, and the tinted-icon provider. The helper
// "uiTest" feeds the file model and flips high contrast.
#include "account_service.h"
#include "appearance.h"
#include "client_settings.h"
#include "contrast_icon_provider.h"
#include "contrast_source.h"
#include "feedback_service.h"
#include "file_access.h"
#include "file_dialogs.h"
#include "file_model.h"
#include "language_manager.h"
#include "loopback_server.h"
#include "preview_session.h"
#include "recovery_controller.h"
#include "recovery_engine.h"
#include "scan_helpers.h"
#include "shell_setup.h"
#include "test_tls.h"
#include "thumbnail_service.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtQuickTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

namespace {

class SwitchableContrast : public platform::ContrastSource {
public:
    std::optional<bool> HighContrast() override { return high; }
    void Watch(std::function<void()>) override {}
    bool high = false;
};

}  // namespace

class UiTestHelper : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList thumbnailReads MEMBER thumbnailReads NOTIFY thumbnailReadsChanged)

public:
    UiTestHelper(recovery::RecoveryController& controller, recovery::Appearance& appearance,
                 SwitchableContrast& contrast)
        : m_controller(controller), m_appearance(appearance), m_contrast(contrast)
    {
        connect(m_controller.thumbnailService(), &recovery::ThumbnailService::readRequested, this,
                [this](int id, uint) {
                    thumbnailReads.append(id);
                    emit thumbnailReadsChanged();
                });
    }

    // Files as the engine service delivers them: maps with id, name, path, extension, bytes, deleted.
    Q_INVOKABLE void addFiles(const QVariantList& files)
    {
        recovery::FileBatch batch;
        for (const QVariant& value : files) {
            const QVariantMap map = value.toMap();
            recovery::RecoveredFile file;
            file.id = map.value(QStringLiteral("id")).toInt();
            file.name = map.value(QStringLiteral("name")).toString();
            file.path = map.value(QStringLiteral("path"), QStringLiteral("丢失路径")).toString();
            file.extension = map.value(QStringLiteral("extension")).toString();
            file.category = recovery::categoryFor(file.extension);
            file.bytes = map.value(QStringLiteral("bytes"), 1).toULongLong();
            file.deleted = map.value(QStringLiteral("deleted")).toBool();
            batch.append(file);
        }
        m_controller.filesModel()->append(batch);
    }
    Q_INVOKABLE void clearFiles()
    {
        m_controller.filesModel()->resetForCategories(recovery::fileCategories());
        thumbnailReads.clear();
        emit thumbnailReadsChanged();
    }
    // Lets the screenshot gallery take its language, contrast and output from the script that runs it.
    Q_INVOKABLE QString environment(const QString& name) const { return qEnvironmentVariable(name.toUtf8().constData()); }
    // What this machine lacks for the last helper that could not do its work (the test then skips,
    // naming it); empty when the helper failed for any other reason, which the test counts as a failure.
    Q_INVOKABLE QString lacking() const { return m_lacking; }
    // Why a fixture's script could not make the fixture here, as it noted in its ".make_x.skipped" file;
    // empty when none says so.
    Q_INVOKABLE QString fixtureSkipReason(const QString& name) const
    {
        const QString folder = qEnvironmentVariable("KORVEL_FIXTURES");
        if (folder.isEmpty())
            return QStringLiteral("KORVEL_FIXTURES is not set (run through ctest)");
        const QStringList notes = QDir(folder).entryList({QStringLiteral(".*.skipped")}, QDir::Files | QDir::Hidden);
        for (const QString& note : notes) {
            QFile file(QDir(folder).filePath(note));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.contains(name))
                return line;
        }
        return {};
    }
    // The manifest a fixture script wrote beside its image: "facts" (the "# key=value" lines) and
    // "files" (the names of the file entries, without their folders). Empty when there is none.
    Q_INVOKABLE QVariantMap fixtureManifest(const QString& name) const
    {
        const QString folder = qEnvironmentVariable("KORVEL_FIXTURES");
        QFile file(QDir(folder).filePath(name + QStringLiteral(".manifest.tsv")));
        if (folder.isEmpty() || !file.open(QIODevice::ReadOnly))
            return {};
        QVariantMap facts;
        QStringList files;
        QStringList header;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).chopped(1);
            if (line.startsWith(QLatin1String("# "))) {
                const qsizetype equals = line.indexOf(QLatin1Char('='));
                if (equals > 2)
                    facts.insert(line.mid(2, equals - 2), line.mid(equals + 1));
                continue;
            }
            if (line.isEmpty())
                continue;
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (header.isEmpty()) {
                header = fields;
                continue;
            }
            const qsizetype kind = header.indexOf(QStringLiteral("kind"));
            if (kind >= 0 && kind < fields.size() && fields[kind] == QLatin1String("file"))
                files << fields[0].section(QLatin1Char('/'), -1);
        }
        return {{QStringLiteral("facts"), facts}, {QStringLiteral("files"), files}};
    }
    Q_INVOKABLE void setHighContrast(bool on)
    {
        m_contrast.high = on;
        m_appearance.refresh();
    }

    QVariantList thumbnailReads;

signals:
    void thumbnailReadsChanged();

private:
    recovery::RecoveryController& m_controller;
    recovery::Appearance& m_appearance;
    SwitchableContrast& m_contrast;

    // ---- Scan set-up pages (scenario, source, file types) ----
    // What the engine worker and the desktop would hand the controller: a device list as an enumeration
    // delivers it, a workflow state held for as long as a test needs (the pages while busy), the answer
    // of the open-file dialog, and a small file to pick as a disk image.
public:
    Q_INVOKABLE void setDevices(const QVariantList& rows) { m_controller.setProperty("devices", rows); }
    Q_INVOKABLE void holdState(const QString& state) { m_controller.setProperty("state", state); }
    // An empty path answers "cancelled".
    Q_INVOKABLE void answerOpenFile(const QString& path)
    {
        m_setupDialogs.answer = path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
        recovery::FileAccess::setDialogs(&m_setupDialogs);
    }
    Q_INVOKABLE QString writeScratchFile(const QString& name, int bytes)
    {
        QFile file(m_setupScratch.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(bytes, '\0')) != bytes)
            return {};
        return file.fileName();
    }

    // A disk of this machine for the source list: an 8 MiB image with an MBR and one FAT16 partition,
    // attached read-only as a loop device with its partition (root only). With mount true the partition
    // is also mounted read-only, so that it is listed as a volume with its usage. Returns /dev/loopN,
    // or an empty text when this machine cannot do it (the test then skips).
    Q_INVOKABLE QString attachLoopDisk(bool mount)
    {
        m_lacking.clear();
        if (::geteuid() != 0) {
            m_lacking = QStringLiteral("loop devices and mounts need root");
            return {};
        }
        for (const QString& tool : {QStringLiteral("sfdisk"), QStringLiteral("mkfs.fat"), QStringLiteral("losetup"),
                                   QStringLiteral("mount")}) {
            if (QStandardPaths::findExecutable(tool).isEmpty()
                && QStandardPaths::findExecutable(tool, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty()) {
                m_lacking = tool + QStringLiteral(" is missing");
                return {};
            }
        }
        if (!QFileInfo::exists(QStringLiteral("/dev/loop-control"))) {
            m_lacking = QStringLiteral("this machine has no loop devices (/dev/loop-control)");
            return {};
        }
        const QString image = m_setupScratch.filePath(QStringLiteral("loop-disk.img"));
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(8 << 20))
            return {};
        file.close();
        if (!runTool(QStringLiteral("sfdisk"), {QStringLiteral("--quiet"), QStringLiteral("--no-reread"),
                                                QStringLiteral("--no-tell-kernel"), image},
                     "label: dos\nstart=2048, size=8192, type=6\n")
            || !runTool(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("16"), QStringLiteral("-s"), QStringLiteral("1"),
                                                     QStringLiteral("-S"), QStringLiteral("512"), QStringLiteral("-h"),
                                                     QStringLiteral("2048"), QStringLiteral("--offset=2048"), image,
                                                     QStringLiteral("4096")}))
            return {};
        QByteArray out;
        if (!runTool(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"),
                                                 QStringLiteral("--read-only"), QStringLiteral("--partscan"), image},
                     {}, &out))
            return {};
        const QString device = QString::fromLocal8Bit(out).trimmed();
        m_setupLoops.append(device);
        const QString partition = device + QStringLiteral("p1");
        if (mount) {
            // Without udev the partition's node may come late, or (in some containers) never.
            for (int i = 0; i < 50 && !QFileInfo::exists(partition); ++i)
                QThread::msleep(20);
            if (!QFileInfo::exists(partition)) {
                m_lacking = QStringLiteral("this kernel exposes no partitions of loop devices (no %1)").arg(partition);
                return {};
            }
            const QString dir = m_setupScratch.filePath(QStringLiteral("mnt"));
            QDir().mkpath(dir);
            if (!runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("ro"), QStringLiteral("-t"),
                                                   QStringLiteral("vfat"), partition, dir})) {
                m_lacking = QStringLiteral("this kernel does not mount vfat here (mount -t vfat %1 failed)").arg(partition);
                return {};
            }
            m_setupMounts.append(dir);
        }
        return device;
    }
    Q_INVOKABLE void detachLoopDisks()
    {
        for (const QString& dir : std::exchange(m_setupMounts, {}))
            runTool(QStringLiteral("umount"), {dir});
        for (const QString& device : std::exchange(m_setupLoops, {}))
            runTool(QStringLiteral("losetup"), {QStringLiteral("--detach"), device});
    }

private:
    static bool runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                        QByteArray* out = nullptr)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForStarted(10000))
            return false;
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(60000))
            return false;
        if (out)
            *out = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    struct LoopDisks {
        ~LoopDisks() { if (owner) owner->detachLoopDisks(); }
        UiTestHelper* owner = nullptr;
    };

    struct AnsweringDialogs : recovery::FileDialogs {
        ~AnsweringDialogs() override { recovery::FileAccess::setDialogs(nullptr); }
        QUrl openFile(const QString&, const QUrl&, const QString&) override { return answer; }
        QUrl saveFile(const QString&, const QUrl&, const QString&) override { return {}; }
        QUrl existingDirectory(const QString&, const QUrl&) override { return {}; }
        QUrl answer;
    };
    AnsweringDialogs m_setupDialogs;
    QTemporaryDir m_setupScratch;
    QStringList m_setupLoops;
    QStringList m_setupMounts;
    LoopDisks m_setupLoopGuard{this};
    // ---- end of scan set-up pages ----
    // ---- Destination, completion and scan-history pages ----
public:
    ~UiTestHelper() override
    {
        releaseWorker();
        if (m_dialogsInstalled)
            recovery::FileAccess::setDialogs(nullptr);
        if (m_recordingUrls)
            QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        for (const QString& mount : m_readOnlyMounts)
            ::umount2(mount.toLocal8Bit().constData(), MNT_DETACH);
    }
    void setWorkerEngine(recovery::RecoveryEngine* engine) { m_workerEngine = engine; }
    // The file dialogs answer from this queue, as a user would pick ("" cancels; the queue empty too).
    Q_INVOKABLE void queueDialogAnswers(const QStringList& paths)
    {
        if (!m_dialogsInstalled) {
            recovery::FileAccess::setDialogs(&m_dialogs);
            m_dialogsInstalled = true;
        }
        for (const QString& path : paths)
            m_dialogs.answers << (path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
    }
    Q_INVOKABLE QStringList dialogCaptions() const { return m_dialogs.captions; }
    // Holds the engine's worker thread inside a queued call, so that work queued after it (a recovery's
    // copy) waits and the controller stays in the state that work would end.
    Q_INVOKABLE void holdWorker()
    {
        if (!m_workerEngine || m_workerHeld)
            return;
        m_workerHeld = true;
        QMetaObject::invokeMethod(m_workerEngine, [this] {
            m_workerEntered.release();
            m_workerOpen.acquire();
        }, Qt::QueuedConnection);
        m_workerEntered.acquire();
    }
    Q_INVOKABLE void releaseWorker()
    {
        if (m_workerHeld) {
            m_workerHeld = false;
            m_workerOpen.release();
        }
    }
    // The data folder the application prepares at start (the engine's feature files, the working
    // folder), in the run's temporary home: scans that carve need it.
    Q_INVOKABLE void prepareDataFolder()
    {
        recovery::prepareDataFolder(qEnvironmentVariable("XDG_DATA_HOME"));
    }
    // A new empty folder below the run's temporary home.
    Q_INVOKABLE QString makeFolder(const QString& name)
    {
        const QString path = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("pages/") + name);
        QDir(path).removeRecursively();
        return QDir().mkpath(path) ? path : QString();
    }
    // Files below a folder at any depth, relative to it and sorted (what a recovery wrote there).
    Q_INVOKABLE QStringList filesBelow(const QString& folder) const
    {
        QStringList files;
        const QDir root(folder);
        for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            files << root.relativeFilePath(it.next());
        files.sort();
        return files;
    }
    // Folders opened through the desktop services are recorded here instead of opening a file manager.
    Q_INVOKABLE void recordOpenedFolders()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "recordOpenedUrl");
        m_recordingUrls = true;
    }
    Q_INVOKABLE QStringList openedFolders() const { return m_openedFolders; }
    Q_INVOKABLE void recordOpenedUrl(const QUrl& url) { m_openedFolders << url.toLocalFile(); }
    // A folder on a read-only memory file system mounted for this run; empty where mounting is not
    // allowed (not root).
    Q_INVOKABLE QString readOnlyFolder()
    {
        m_lacking.clear();
        if (::geteuid() != 0) {
            m_lacking = QStringLiteral("mounting a read-only file system needs root");
            return {};
        }
        const QString path = makeFolder(QStringLiteral("read-only"));
        if (path.isEmpty())
            return {};
        if (::mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
            const int error = errno;
            // A container may deny mounts even to root.
            if (error == EPERM || error == EACCES)
                m_lacking = QStringLiteral("this machine refuses mounts (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
            return {};
        }
        m_readOnlyMounts << path;
        return path;
    }

private:
    class ScriptedDialogs final : public recovery::FileDialogs {
    public:
        QUrl openFile(const QString& caption, const QUrl&, const QString&) override { return next(caption); }
        QUrl saveFile(const QString& caption, const QUrl&, const QString&) override { return next(caption); }
        QUrl existingDirectory(const QString& caption, const QUrl&) override { return next(caption); }
        QList<QUrl> answers;
        QStringList captions;

    private:
        QUrl next(const QString& caption)
        {
            captions << caption;
            return answers.isEmpty() ? QUrl() : answers.takeFirst();
        }
    };
    ScriptedDialogs m_dialogs;
    bool m_dialogsInstalled = false;
    recovery::RecoveryEngine* m_workerEngine = nullptr;
    QString m_lacking;
    QSemaphore m_workerEntered;
    QSemaphore m_workerOpen;
    bool m_workerHeld = false;
    QStringList m_readOnlyMounts;
    bool m_recordingUrls = false;
    QStringList m_openedFolders;
    // ---- end of destination, completion and scan-history pages ----
public:
    // --- main window: real sources, destinations and scan-state saves without the system's file dialogs
    // A sparse image file of the given size at path, chosen as the scan source. Its folder becomes the
    // engine's data folder with the built-in feature files, as the application's is.
    Q_INVOKABLE bool useImage(const QString& path, qint64 bytes)
    {
        recovery::prepareDataFolder(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(bytes))
            return false;
        file.close();
        return m_controller.setImage(QUrl::fromLocalFile(path));
    }
    Q_INVOKABLE void useDestination(const QString& folder)
    {
        m_controller.setDestination(QUrl::fromLocalFile(folder));
    }
    Q_INVOKABLE bool saveScanState(const QString& path) { return m_controller.saveScanStateTo(QUrl::fromLocalFile(path)); }
    Q_INVOKABLE bool loadScanState(const QString& path) { return m_controller.loadScanStateFrom(QUrl::fromLocalFile(path)); }
public:
    // --- utility pages (help, account, settings) ----------------------------------------------------------
    // A loopback HTTPS service, its certificate signed by a test CA that the clients then trust, answers
    // account and feedback requests from a script (404 for anything unscripted); documents created by
    // createWithOnlineAccount see an account client configured for it as "account". Returns the service's
    // address, empty when it cannot run (no openssl).
    Q_INVOKABLE QString startOnlineService()
    {
        m_lacking.clear();
        if (!m_online) {
            if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
                m_lacking = QStringLiteral("openssl is missing (it makes the loopback HTTPS service's certificates)");
                return {};
            }
            const auto& tls = recovery::services::testing::TestTls::instance();
            if (!tls.valid) {
                qWarning("the loopback HTTPS service's certificates: %s", qPrintable(tls.error));
                return {};
            }
            QSslConfiguration::setDefaultConfiguration(tls.clientConfiguration());
            m_online = std::make_unique<recovery::services::testing::LoopbackServer>(
                recovery::services::testing::LoopbackServer::Tls::Trusted);
            if (!m_online->start())
                return {};
            m_online->setHandler([this](QTcpSocket* socket, const recovery::services::testing::ReceivedRequest& request) {
                const QString path = QString::fromUtf8(request.path.split('?').first());
                if (m_heldPaths.contains(path)) {
                    m_heldSockets.append({path, socket});
                    return;
                }
                const auto answer = m_onlineAnswers.value(path, {404, QByteArrayLiteral("{}")});
                recovery::services::testing::LoopbackServer::answer(
                    socket, recovery::services::testing::LoopbackServer::response(answer.first, answer.second));
            });
            recovery::services::AccountService::Options options;
            options.baseUrl = m_online->url().toString();
            m_onlineAccount = std::make_unique<recovery::services::AccountService>(options, nullptr);
            // Handed to QML by onlineAccount(): without a parent it would otherwise belong to the script.
            QQmlEngine::setObjectOwnership(m_onlineAccount.get(), QQmlEngine::CppOwnership);
        }
        return m_online->url().toString();
    }
    Q_INVOKABLE void answerOnline(const QString& path, int status, const QString& body)
    {
        m_onlineAnswers.insert(path, {status, body.toUtf8()});
    }
    // Requests for the path wait for releaseOnline, which answers them with what is scripted then.
    Q_INVOKABLE void holdOnline(const QString& path) { m_heldPaths.insert(path); }
    Q_INVOKABLE void releaseOnline(const QString& path)
    {
        m_heldPaths.remove(path);
        const auto held = std::exchange(m_heldSockets, {});
        for (const auto& [heldPath, socket] : held) {
            if (heldPath != path) {
                m_heldSockets.append({heldPath, socket});
            } else if (socket) {
                const auto answer = m_onlineAnswers.value(path, {404, QByteArrayLiteral("{}")});
                recovery::services::testing::LoopbackServer::answer(
                    socket, recovery::services::testing::LoopbackServer::response(answer.first, answer.second));
            }
        }
    }
    // The JSON bodies the service received for the path, oldest first.
    Q_INVOKABLE QVariantList onlineRequests(const QString& path) const
    {
        QVariantList bodies;
        if (m_online) {
            for (const auto& request : m_online->requests()) {
                if (QString::fromUtf8(request.path.split('?').first()) == path)
                    bodies.append(QJsonDocument::fromJson(request.body).toVariant());
            }
        }
        return bodies;
    }
    Q_INVOKABLE QObject* onlineAccount() const { return m_onlineAccount.get(); }
    Q_INVOKABLE QObject* createWithOnlineAccount(const QUrl& document, QQuickItem* parent)
    {
        QQmlEngine* engine = qmlEngine(parent);
        if (!engine || !m_onlineAccount)
            return nullptr;
        auto* context = new QQmlContext(engine->rootContext(), parent);
        context->setContextProperty(QStringLiteral("account"), m_onlineAccount.get());
        QQmlComponent component(engine, document);
        QObject* object = component.create(context);
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        object->setParent(parent);
        QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
        if (auto* item = qobject_cast<QQuickItem*>(object))
            item->setParentItem(parent);
        return object;
    }
    // The five preferences as a second preferences object reads them from the same settings store, as the
    // next start of the application would.
    Q_INVOKABLE QVariantMap reloadedPreferences() const
    {
        const recovery::services::ClientSettings reloaded;
        return {{QStringLiteral("preserveDirectories"), reloaded.preserveDirectories()},
                {QStringLiteral("skipExisting"), reloaded.skipExisting()},
                {QStringLiteral("openAfterSave"), reloaded.openAfterSave()},
                {QStringLiteral("rememberHistory"), reloaded.rememberHistory()},
                {QStringLiteral("diagnosticsEnabled"), reloaded.diagnosticsEnabled()}};
    }
    Q_INVOKABLE QString diagnosticsLogPath() const { return recovery::services::ClientSettings::diagnosticPath(); }
    Q_INVOKABLE bool writeTextFile(const QString& path, const QString& text) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
    }
    Q_INVOKABLE QString readTextFile(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    Q_INVOKABLE bool makeSymbolicLink(const QString& target, const QString& link) const
    {
        QFile::remove(link);
        return QFile::link(target, link);
    }
    Q_INVOKABLE bool removeFile(const QString& path) const { return QFile::remove(path); }

private:
    std::unique_ptr<recovery::services::testing::LoopbackServer> m_online;
    std::unique_ptr<recovery::services::AccountService> m_onlineAccount;
    QHash<QString, std::pair<int, QByteArray>> m_onlineAnswers;
    QSet<QString> m_heldPaths;
    QList<std::pair<QString, QPointer<QTcpSocket>>> m_heldSockets;
    // --- Results page: a real scan to pause, stop and resume, on a blank (sparse) image of the given size.
public:
    // The scan opens its feature files by relative path, so the folder becomes the current one with a
    // copy of the built-in files under "Data", as the application prepares its data folder.
    Q_INVOKABLE bool useBlankImage(int megabytes)
    {
        QDir(m_blankImages.path()).mkpath(QStringLiteral("Data"));
        for (const QString file : {QStringLiteral("Feature.txt"), QStringLiteral("DeepConfig.txt")}) {
            const QString copy = m_blankImages.filePath(QStringLiteral("Data/") + file);
            if (!QFile::exists(copy) && !QFile::copy(QStringLiteral(":/config/") + file, copy))
                return false;
        }
        QDir::setCurrent(m_blankImages.path());
        QFile image(m_blankImages.filePath(QStringLiteral("blank.img")));
        if (megabytes <= 0 || !image.open(QIODevice::WriteOnly) || !image.resize(qint64(megabytes) << 20))
            return false;
        image.close();
        return m_controller.setImage(QUrl::fromLocalFile(image.fileName()));
    }

    // Many files at once, made here rather than in script: file i is "f<i>.jpg" in the folder
    // "top<i % 4>/sub<i % folders>", deleted when i is odd.
    Q_INVOKABLE void addManyFiles(int count, int folders)
    {
        recovery::FileBatch batch;
        const int first = m_controller.filesModel()->count();
        for (int i = first; i < first + count; ++i) {
            recovery::RecoveredFile file;
            file.id = i;
            file.name = QStringLiteral("f%1.jpg").arg(i);
            file.path = QStringLiteral("top%1/sub%2").arg(i % 4).arg(i % qMax(1, folders));
            file.extension = QStringLiteral("jpg");
            file.category = recovery::categoryFor(file.extension);
            file.bytes = 1000 + i;
            file.deleted = i % 2 == 1;
            batch.append(file);
        }
        m_controller.filesModel()->append(batch);
    }

private:
    QTemporaryDir m_blankImages;
    // --- end of the results page block

    // --- Preview pane, preview mode and quick info.
public:
    // Takes a volume image of the fixture folder (KORVEL_FIXTURES) as the scan source, as the source
    // page's image choice does. False when the image was not made here (lacking() then gives the reason
    // its script recorded, if any) or the controller refused it (a failure of the product).
    Q_INVOKABLE bool useFixtureImage(const QString& name)
    {
        m_lacking.clear();
        const QString folder = qEnvironmentVariable("KORVEL_FIXTURES");
        const QString path = QDir(folder).filePath(name);
        if (folder.isEmpty() || !QFileInfo(path).isFile()) {
            m_lacking = fixtureSkipReason(name);
            if (!m_lacking.isEmpty())
                m_lacking = name + QStringLiteral(" was not made here: ") + m_lacking;
            return false;
        }
        return m_controller.setImage(QUrl::fromLocalFile(path));
    }
    // The clipboard, to see what the preview's text view copied (and that it never cuts).
    Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE void setClipboardText(const QString& text) { QGuiApplication::clipboard()->setText(text); }
    // --- end of the preview block
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qputenv(variable, home.path().toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
        QCoreApplication::setApplicationName(QStringLiteral("DataRecoveryClient"));
        i18n = std::make_unique<recovery::LanguageManager>(nullptr, QStringLiteral("en_US"));
        auto source = std::make_unique<SwitchableContrast>();
        contrast = source.get();
        appearance = std::make_unique<recovery::Appearance>(std::move(source));
        account = std::make_unique<recovery::services::AccountService>();
        preferences = std::make_unique<recovery::services::ClientSettings>();
        feedback = std::make_unique<recovery::services::FeedbackService>();
        auto* engine = new recovery::RecoveryEngine;  // owned by the controller, kept for holding its worker
        recovery = std::make_unique<recovery::RecoveryController>(engine, nullptr);
        helper = std::make_unique<UiTestHelper>(*recovery, *appearance, *contrast);
        helper->setWorkerEngine(engine);
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->addImageProvider(QStringLiteral("contrast-icons"), new recovery::ContrastIconProvider);
        i18n->attachEngine(engine);
        QQmlContext* root = engine->rootContext();
        root->setContextProperty(QStringLiteral("appearance"), appearance.get());
        root->setContextProperty(QStringLiteral("i18n"), i18n.get());
        root->setContextProperty(QStringLiteral("recovery"), recovery.get());
        root->setContextProperty(QStringLiteral("account"), account.get());
        root->setContextProperty(QStringLiteral("preferences"), preferences.get());
        root->setContextProperty(QStringLiteral("feedback"), feedback.get());
        root->setContextProperty(QStringLiteral("uiTest"), helper.get());
    }
    void cleanupTestCase()
    {
        helper.reset();
        recovery.reset();
        feedback.reset();
        preferences.reset();
        account.reset();
        appearance.reset();
        i18n.reset();
    }

private:
    QTemporaryDir home;
    SwitchableContrast* contrast = nullptr;
    std::unique_ptr<recovery::LanguageManager> i18n;
    std::unique_ptr<recovery::Appearance> appearance;
    std::unique_ptr<recovery::services::AccountService> account;
    std::unique_ptr<recovery::services::ClientSettings> preferences;
    std::unique_ptr<recovery::services::FeedbackService> feedback;
    std::unique_ptr<recovery::RecoveryController> recovery;
    std::unique_ptr<UiTestHelper> helper;
};

// A run whose cases all passed but some skipped exits with this status, which CTest's SKIP_RETURN_CODE
// counts as skipped: a skip never reads as a pass.
constexpr int kSkippedStatus = 77;

// The number of skipped cases in a plain-text test log.
int skippedCases(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int skipped = 0;
    while (!file.atEnd())
        skipped += file.readLine().startsWith("SKIP   :");
    return skipped;
}

int main(int argc, char** argv)
{
    // The media backend is chosen before any thread starts, as the application does.
    recovery::PreviewSession::useMediaBackend();
    QTEST_SET_MAIN_SOURCE_PATH
    // Unless the caller chose its own logs, the results go to the console as always and to a second
    // plain-text log that is read for skips afterwards.
    std::vector<char*> arguments(argv, argv + argc);
    bool ownLogs = false;
    for (int i = 1; i < argc; ++i)
        ownLogs = ownLogs || std::strcmp(argv[i], "-o") == 0;
    QTemporaryDir logFolder;
    QByteArray console = "-,txt";
    QByteArray copy = QDir(logFolder.path()).filePath(QStringLiteral("results.txt")).toLocal8Bit() + ",txt";
    QByteArray option = "-o";
    if (!ownLogs && logFolder.isValid()) {
        for (char* extra : {option.data(), console.data(), option.data(), copy.data()})
            arguments.push_back(extra);
    }
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    Setup setup;
    const int failures = quick_test_main_with_setup(count, arguments.data(), "window_components", nullptr, &setup);
    if (failures != 0)
        return failures == kSkippedStatus ? kSkippedStatus + 1 : failures;
    if (!ownLogs && logFolder.isValid()) {
        const int skipped = skippedCases(QDir(logFolder.path()).filePath(QStringLiteral("results.txt")));
        if (skipped > 0) {
            std::printf("%d case(s) skipped: this run counts as skipped, not passed\n", skipped);
            return kSkippedStatus;
        }
    }
    return 0;
}

#include "ui_test_main.moc"
