// GoogleTest main for the services: a GUI application object on the offscreen platform (the clipboard
// needs one), the identity the entry function sets, and XDG folders in a temporary directory so that no
// test reads or writes the real user's settings or data.
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(name));
        setenv(name, path.toUtf8().constData(), 1);
    }
    // Loopback servers only: a proxy from the environment must not take the tests' traffic elsewhere.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
    QCoreApplication::setApplicationName(QStringLiteral("DataRecoveryClient"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
