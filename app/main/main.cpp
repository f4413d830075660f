// The application: one instance per user, its data folder ready, every service created in a fixed
// order, the window shown and fitted to its screen, and everything torn down in reverse order.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QImageReader>
#include <QLockFile>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

#include "account_service.h"
#include "appearance.h"
#include "client_settings.h"
#include "contrast_icon_provider.h"
#include "feedback_service.h"
#include "file_access.h"
#include "language_manager.h"
#include "native_file_dialogs.h"
#include "preview_session.h"
#include "recovery_controller.h"
#include "shell_setup.h"
#include "window_fit.h"
#ifdef KORVEL_UI_DRIVER
#include "ui_driver.h"
#endif

namespace {

// Only the family follows the language; a point size and weight of -1 leave both to Qt's defaults.
// This runs at start and again on every language change.
void useLanguageFont(const recovery::LanguageManager& languages)
{
    QApplication::setFont(QFont(languages.fontFamily(), -1, -1, false));
}

// Looks the text up in the "Recovery" translation context; when no loaded translator has it, Qt
// returns the source text unchanged.
QString trRecovery(const char* text)
{
    return QCoreApplication::translate("Recovery", text);
}

}  // namespace

int main(int argc, char** argv)
{
    // This must run before the QApplication is constructed. PassThrough keeps fractional scale
    // factors such as 1.25 instead of rounding them to whole numbers.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Qt Multimedia's back end is chosen through the environment, before any thread starts.
    recovery::PreviewSession::useMediaBackend();
    QApplication app(argc, argv);
    // Set before anything asks for a standard path or a default QSettings, because both build
    // their locations from the organization and application names.
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
    QCoreApplication::setApplicationName(QStringLiteral("DataRecoveryClient"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Korvel Data Recovery"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));

    recovery::LanguageManager languages(nullptr, QString());
    useLanguageFont(languages);
    QIcon icon(QStringLiteral(":/branding/KorvelDataRecovery.ico"));
    icon.addFile(QStringLiteral(":/branding/AppIcon1024.png"), QSize(1024, 1024), QIcon::Normal, QIcon::Off);
    QApplication::setWindowIcon(icon);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // QImageReader refuses to decode an image that needs more than 128 MB, so one oversized
    // picture cannot exhaust memory.
    QImageReader::setAllocationLimit(128);

    // The folder is made before the lock is tried. The result of mkpath is not checked, because an
    // unwritable folder shows up as FolderUnwritable below.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dataFolder);
    QLockFile lock(dataFolder + QStringLiteral("/client.lock"));
    switch (recovery::takeInstanceLock(lock)) {
    case recovery::InstanceLock::Taken:
        break;
    case recovery::InstanceLock::HeldByAnother:
        QMessageBox::information(nullptr, QGuiApplication::applicationDisplayName(),
                                 trRecovery("客户端已在运行，请使用已打开的窗口。"));
        return 0;
    case recovery::InstanceLock::FolderUnwritable:
        // Not "already running": the user must fix the folder, and needs to know which one.
        QMessageBox::warning(nullptr, QGuiApplication::applicationDisplayName(),
                             trRecovery("无法写入应用数据文件夹：%1\n请检查该文件夹的权限后重新启动。")
                                 .arg(QDir::toNativeSeparators(dataFolder)));
        return 1;
    }
    // This runs only once the lock is held, so two instances never rewrite the configuration files
    // together. Everything created after it sees the data folder as the current directory.
    recovery::prepareDataFolder(dataFolder);
    // Declared before the services: locals are destroyed in reverse order, so these dialogs
    // outlive everything declared after them.
    recovery::NativeFileDialogs nativeDialogs;
    recovery::FileAccess::setDialogs(&nativeDialogs);

    recovery::services::AccountService account;
    recovery::services::ClientSettings preferences;
    recovery::services::FeedbackService feedback;
    recovery::RecoveryController controller;
    preferences.recordEvent(QStringLiteral("app.started"));
    // The controller is declared after the settings, so it is destroyed first and this connection
    // goes with it before the captured settings do.
    QObject::connect(&controller, &recovery::RecoveryController::taskFinished, &app,
                     [&] { recovery::onTaskFinished(&controller, preferences); });

    recovery::Appearance appearance;
    // Declared after the services, so the engine and its QML objects are destroyed before the
    // objects exposed to them.
    QQmlApplicationEngine engine;
    // Where the module's documents are compiled in (Qt 6.4 does not search there by default).
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The font changes first, then the account's phone rule, then the bindings re-translate.
    QObject::connect(&languages, &recovery::LanguageManager::changed, &app, [&] {
        useLanguageFont(languages);
        emit account.languageChanged();
    });
    languages.attachEngine(&engine);
    engine.addImageProvider(QStringLiteral("contrast-icons"), new recovery::ContrastIconProvider);
    // Every context property is set before the document loads, so the bindings in Main.qml find
    // them on their first evaluation.
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("appearance"), &appearance);
    context->setContextProperty(QStringLiteral("i18n"), &languages);
    context->setContextProperty(QStringLiteral("recovery"), &controller);
    context->setContextProperty(QStringLiteral("account"), &account);
    context->setContextProperty(QStringLiteral("preferences"), &preferences);
    context->setContextProperty(QStringLiteral("feedback"), &feedback);

    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Korvel/Recovery/qml/Main.qml"), QUrl::TolerantMode));
    // No root object means the document failed to load, and without a window there is nothing to
    // show.
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    window->setIcon(icon);
    recovery::fitNewWindow(window);
    // The refit is posted to the next turn of the event loop rather than run inside the signal.
    // With the window as context, the posted call is dropped if the window is gone.
    QObject::connect(window, &QWindow::screenChanged, window,
                     [window] { QTimer::singleShot(0, window, [window] { recovery::refitWindow(window); }); });
#ifdef KORVEL_UI_DRIVER
    const auto driver = recovery::driver::UiDriver::startFromEnvironment(engine);  // test builds only
#endif
    window->show();
    return QApplication::exec();
}
