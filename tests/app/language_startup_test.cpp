// Which language the application starts in: system locale, installer file revisions, stored choice.
#include "language_manager.h"

#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace recovery {
namespace {

TEST(LanguageStartup, SystemLocaleGivesTheNearestInterfaceLanguage)
{
    // Chinese from Hong Kong and Macau maps to zh_TW and from Singapore to zh_CN. Other regions of
    // a supported language map to its single code, and unsupported languages and the C locale map
    // to en_US.
    const struct {
        const char* locale;
        const char* expected;
    } cases[] = {
        {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_TW", "zh_TW"}, {"zh_SG", "zh_CN"}, {"zh_CN", "zh_CN"},
        {"de_AT", "de_DE"}, {"de_CH", "de_DE"}, {"en_GB", "en_US"}, {"pt_BR", "en_US"}, {"ja_JP", "ja_JP"},
        {"fr_CA", "fr_FR"}, {"es_MX", "es_ES"}, {"ko_KR", "ko_KR"}, {"it_CH", "it_IT"}, {"C", "en_US"},
    };
    for (const auto& c : cases) {
        // The constructor passes the system locale's own name; build it the same way.
        const QString name = QLocale(QString::fromLatin1(c.locale)).name();
        EXPECT_EQ(LanguageManager::systemDefaultFor(name), QString::fromLatin1(c.expected)) << c.locale;
    }
}

class InstallerFile : public ::testing::Test {
protected:
    // Each call truncates and rewrites the same file, so later bodies replace earlier ones under
    // one path.
    QString writeInstaller(const QByteArray& body)
    {
        const QString path = dir.filePath(QStringLiteral("installer-language.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(body);
        return path;
    }
    // fr_FR is used as the system default so that a result of fr_FR shows both the installer file
    // and the stored choice were passed over.
    QString start(const QString& installer, const QString& systemDefault = QStringLiteral("fr_FR"))
    {
        return LanguageManager::startupLanguage(store, installer, systemDefault);
    }

    QTemporaryDir dir;
    // A store of its own, inside the temporary folder, is passed to startupLanguage, so these
    // tests never read or write the default settings.
    QSettings store{dir.filePath(QStringLiteral("store.ini")), QSettings::IniFormat};
};

TEST_F(InstallerFile, WinsOncePerRevisionThenTheUsersChoiceHolds)
{
    const QString installer = writeInstaller("[Install]\nLanguage=ja_JP\nRevision=r1\n");
    // First start for revision r1: the installer's language wins and is stored. The store also
    // records the marker "revision/language", here r1/ja_JP.
    EXPECT_EQ(start(installer), QStringLiteral("ja_JP"));
    EXPECT_EQ(store.value(QStringLiteral("preferences/language")).toString(), QStringLiteral("ja_JP"));
    EXPECT_EQ(store.value(QStringLiteral("preferences/installLanguageRevision")).toString(),
              QStringLiteral("r1/ja_JP"));
    // The same revision again still gives ja_JP, now because ja_JP is the stored choice.
    EXPECT_EQ(start(installer), QStringLiteral("ja_JP"));

    store.setValue(QStringLiteral("preferences/language"), QStringLiteral("de_DE"));  // the user switches
    // Once r1 is recorded, the installer file no longer wins over the user's later choice.
    EXPECT_EQ(start(installer), QStringLiteral("de_DE"));

    // A new installation with the same language is a new revision and wins once more.
    const QString reinstalled = writeInstaller("[Install]\nLanguage=ja_JP\nRevision=r2\n");
    EXPECT_EQ(start(reinstalled), QStringLiteral("ja_JP"));
    store.setValue(QStringLiteral("preferences/language"), QStringLiteral("es_ES"));
    EXPECT_EQ(start(reinstalled), QStringLiteral("es_ES"));

    // While its revision is current, the installer's language is the fallback for a broken preference.
    store.setValue(QStringLiteral("preferences/language"), QStringLiteral("xx_XX"));
    EXPECT_EQ(start(reinstalled), QStringLiteral("ja_JP"));
    // Only the result falls back to the installer's language. The broken stored value is left as
    // it was.
    EXPECT_EQ(store.value(QStringLiteral("preferences/language")).toString(), QStringLiteral("xx_XX"));
}

TEST_F(InstallerFile, UnusableFilesAreIgnored)
{
    // 128 characters is the longest revision that is accepted. The case with one more character is
    // refused.
    const QByteArray longest(128, 'r');
    const struct {
        const char* what;
        QByteArray body;
        const char* expected;
    } cases[] = {
        {"empty revision", "[Install]\nLanguage=ja_JP\nRevision=\n", "fr_FR"},
        {"no revision", "[Install]\nLanguage=ja_JP\n", "fr_FR"},
        {"revision of 129 characters", "[Install]\nLanguage=ja_JP\nRevision=" + longest + "r\n", "fr_FR"},
        {"revision of 128 characters", "[Install]\nLanguage=ja_JP\nRevision=" + longest + "\n", "ja_JP"},
        {"unknown language", "[Install]\nLanguage=pt_BR\nRevision=7\n", "fr_FR"},
        {"wrong case", "[Install]\nLanguage=JA_jp\nRevision=7\n", "fr_FR"},
        {"no section", "Language=ja_JP\nRevision=7\n", "fr_FR"},
    };
    for (const auto& c : cases) {
        // The store is cleared per case, so no revision or language recorded by the previous case
        // decides the result.
        store.clear();
        EXPECT_EQ(start(writeInstaller(c.body)), QString::fromLatin1(c.expected)) << c.what;
    }
    store.clear();
    // A missing file and an empty path are both treated as having no installer at all.
    EXPECT_EQ(start(dir.filePath(QStringLiteral("absent.ini"))), QStringLiteral("fr_FR"));
    EXPECT_EQ(start(QString()), QStringLiteral("fr_FR"));
}

TEST_F(InstallerFile, StoredChoiceAndFallbacks)
{
    // With no installer and no stored choice, the system default is used when it is an interface
    // language, and en_US otherwise.
    EXPECT_EQ(start({}, QStringLiteral("ko_KR")), QStringLiteral("ko_KR"));
    EXPECT_EQ(start({}, QStringLiteral("pt_BR")), QStringLiteral("en_US"));  // not an interface language
    store.setValue(QStringLiteral("preferences/language"), QStringLiteral("it_IT"));
    EXPECT_EQ(start({}, QStringLiteral("ko_KR")), QStringLiteral("it_IT"));
    store.setValue(QStringLiteral("preferences/language"), QStringLiteral("klingon"));
    // A stored value that is no interface code is passed over for the system default.
    EXPECT_EQ(start({}, QStringLiteral("ko_KR")), QStringLiteral("ko_KR"));
}

}  // namespace
}  // namespace recovery
