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
#include "preview_session.h"
#include "recovery_controller.h"
#include "scan_helpers.h"
#include "thumbnail_service.h"

#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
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
