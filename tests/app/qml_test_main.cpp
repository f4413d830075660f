// Runs the QML documents under qml/ with a language manager as the context object "i18n", wired to the
// engine as the application wires it.
#include "language_manager.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
        QCoreApplication::setApplicationName(QStringLiteral("DataRecoveryClient"));
        manager = std::make_unique<recovery::LanguageManager>(nullptr, QStringLiteral("en_US"));
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        manager->attachEngine(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("i18n"), manager.get());
    }
    void cleanupTestCase() { manager.reset(); }

private:
    QTemporaryDir home;
    std::unique_ptr<recovery::LanguageManager> manager;
};

QUICK_TEST_MAIN_WITH_SETUP(language_switch, Setup)

#include "qml_test_main.moc"
