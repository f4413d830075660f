// GoogleTest main with a QCoreApplication named like the application, so QSettings finds its place
// (tests point XDG_CONFIG_HOME at a temporary folder first).
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
    QCoreApplication::setApplicationName(QStringLiteral("DataRecoveryClient"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
