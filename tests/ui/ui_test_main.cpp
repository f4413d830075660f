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
#include "file_model.h"
#include "language_manager.h"
#include "loopback_server.h"
#include "preview_session.h"
#include "recovery_controller.h"
#include "scan_helpers.h"
#include "test_tls.h"
#include "thumbnail_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <memory>
#include <optional>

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

public:
    // --- utility pages (help, account, settings) ----------------------------------------------------------
    // A loopback HTTPS service, its certificate signed by a test CA that the clients then trust, answers
    // account and feedback requests from a script (404 for anything unscripted); documents created by
    // createWithOnlineAccount see an account client configured for it as "account". Returns the service's
    // address, empty when it cannot run (no openssl).
    Q_INVOKABLE QString startOnlineService()
    {
        if (!m_online) {
            const auto& tls = recovery::services::testing::TestTls::instance();
            if (!tls.valid)
                return {};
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
        recovery = std::make_unique<recovery::RecoveryController>();
        helper = std::make_unique<UiTestHelper>(*recovery, *appearance, *contrast);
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

int main(int argc, char** argv)
{
    // The media backend is chosen before any thread starts, as the application does.
    recovery::PreviewSession::useMediaBackend();
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "window_components", nullptr, &setup);
}

#include "ui_test_main.moc"
