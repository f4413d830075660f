#include "credential_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using recovery::services::CredentialStore;

// Every test starts with no stored token (the test main keeps the settings in a temporary folder).
class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().remove(CredentialStore::settingsKey()); }
    QString settingsText() const
    {
        QSettings settings;
        settings.sync();
        QFile file(settings.fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

class WithSecretService : public CredentialStoreTest {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("KORVEL_SECRET_SERVICE"))
            GTEST_SKIP() << "needs a Secret Service; the ctest entry runs this under a private keyring daemon";
        CredentialStoreTest::SetUp();
    }
};

TEST_F(WithSecretService, RoundTripKeepsEveryCharacterAndNothingInClear)
{
    const QString token = QStringLiteral("rt-ünïcödé-令牌-🔑-%1").arg(QString(400, QLatin1Char('x')));
    CredentialStore store;
    ASSERT_TRUE(store.saveRefreshToken(token));
    EXPECT_EQ(store.loadRefreshToken(), token);
    const QString text = settingsText();
    EXPECT_TRUE(text.contains(QStringLiteral("protectedRefreshToken")));
    EXPECT_FALSE(text.contains(QStringLiteral("rt-")));
    EXPECT_FALSE(text.contains(QString::fromLatin1(token.toUtf8().toBase64().left(12))));

    // A second save replaces the item under the same handle.
    const QByteArray handle = QSettings().value(CredentialStore::settingsKey()).toByteArray();
    ASSERT_TRUE(store.saveRefreshToken(QStringLiteral("second")));
    EXPECT_EQ(QSettings().value(CredentialStore::settingsKey()).toByteArray(), handle);
    EXPECT_EQ(store.loadRefreshToken(), QStringLiteral("second"));
}

TEST_F(WithSecretService, EmptyTokenAndClearRemoveIt)
{
    CredentialStore store;
    ASSERT_TRUE(store.saveRefreshToken(QStringLiteral("t1")));
    EXPECT_TRUE(store.saveRefreshToken(QString()));
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
    EXPECT_EQ(store.loadRefreshToken(), QString());

    ASSERT_TRUE(store.saveRefreshToken(QStringLiteral("t2")));
    const QVariant handle = QSettings().value(CredentialStore::settingsKey());
    store.clear();
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
    // The item itself is gone too: the old handle finds nothing.
    QSettings().setValue(CredentialStore::settingsKey(), handle);
    EXPECT_EQ(store.loadRefreshToken(), QString());
}

TEST_F(WithSecretService, DamagedOrForeignValuesLoadEmptyAndAreRemoved)
{
    const QByteArray values[] = {
        QByteArrayLiteral("secret-service:0123456789abcdef0123456789abcdef").toBase64(),  // no such item here
        QByteArrayLiteral("secret-service:0123456789ABCDEF0123456789ABCDEF").toBase64(),  // not our form
        QByteArrayLiteral("secret-service:../../etc").toBase64(),
        QByteArrayLiteral("AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"),                              // some other blob
        QByteArrayLiteral("%%%not base64%%%"),
    };
    CredentialStore store;
    for (const QByteArray& value : values) {
        QSettings().setValue(CredentialStore::settingsKey(), value);
        EXPECT_EQ(store.loadRefreshToken(), QString()) << value.constData();
        EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey())) << value.constData();
    }
}

TEST_F(CredentialStoreTest, NothingStoredLoadsEmptyAndWritesNothing)
{
    CredentialStore store;
    EXPECT_EQ(store.loadRefreshToken(), QString());
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
}

// Run only in the plain test run, before any Secret Service connection is made in this process
// (the connection is shared for the process's lifetime).
TEST_F(CredentialStoreTest, WithoutSecretServiceSavingFailsAndKeepsTheOldValue)
{
    if (qEnvironmentVariableIsSet("KORVEL_SECRET_SERVICE"))
        GTEST_SKIP() << "this run has a Secret Service";
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvel-test-bus");
    const QByteArray old = QByteArrayLiteral("secret-service:00112233445566778899aabbccddeeff").toBase64();
    QSettings().setValue(CredentialStore::settingsKey(), old);
    CredentialStore store;
    EXPECT_FALSE(store.saveRefreshToken(QStringLiteral("new-token")));
    EXPECT_EQ(QSettings().value(CredentialStore::settingsKey()).toByteArray(), old);
    EXPECT_FALSE(settingsText().contains(QStringLiteral("new-token")));
    // An unreachable service is not a foreign value: the handle stays for a later run.
    EXPECT_EQ(store.loadRefreshToken(), QString());
    EXPECT_EQ(QSettings().value(CredentialStore::settingsKey()).toByteArray(), old);
}

}  // namespace
