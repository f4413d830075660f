/*
 * Checks ClientSettings::legalDocument and legal::qtSourceArchiveUrl. The two licences must be
 * returned byte for byte as the files in KORVEL_LEGAL_DIR and stay untranslated under any catalog.
 * The notices and the Qt source offer are composed in the installed language and name the Qt
 * version reported by qVersion(). Only four exact document names give text; every other name gives
 * an empty string.
 */
#include "client_settings.h"
#include "legal_documents.h"

#include "catalog_translator.h"
#include "qstring_printer.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

namespace recovery::services {
namespace {

using testing::CatalogTranslator;

// The translated catalogs; the untranslated source texts serve as the Chinese baseline.
const char* const kLanguages[] = {"zh_TW", "en_US", "ja_JP", "ko_KR", "de_DE", "fr_FR", "it_IT", "es_ES"};

QString expectedArchive()
{
    // For example qVersion() "6.4.2" gives the parts 6, 4 and 2 and the address
    // .../qt/6.4/6.4.2/single/.
    const QStringList parts = QString::fromLatin1(qVersion()).split(QLatin1Char('.'));
    return QStringLiteral("https://download.qt.io/archive/qt/%1.%2/%3/single/")
        .arg(parts.value(0), parts.value(1), QString::fromLatin1(qVersion()));
}

TEST(LegalDocumentsTest, LicenceTextsAreTheBuiltInOnesInEveryLanguage)
{
    const ClientSettings settings;
    const struct {
        const char* name;
        const char* title;
    } licences[] = {
        {"LICENSE.GPL3", "GNU GENERAL PUBLIC LICENSE"},
        {"LICENSE.LGPL3", "GNU LESSER GENERAL PUBLIC LICENSE"},
    };
    CatalogTranslator german;
    ASSERT_TRUE(german.loadCatalog(QStringLiteral("de_DE")));
    for (const auto& licence : licences) {
        SCOPED_TRACE(licence.name);
        const QString chinese = settings.legalDocument(QString::fromLatin1(licence.name));
        // The first non-blank line of the text must be the licence's title.
        EXPECT_EQ(chinese.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed(), QLatin1String(licence.title));
        EXPECT_TRUE(chinese.contains(QLatin1String("Version 3, 29 June 2007")));
        QFile source(QStringLiteral(KORVEL_LEGAL_DIR "/") + QLatin1String(licence.name));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        // Compares the whole text, so any change in wording or encoding shows up.
        EXPECT_EQ(chinese, QString::fromUtf8(source.readAll())) << "the whole text, decoded as UTF-8";
        ASSERT_TRUE(QCoreApplication::installTranslator(&german));
        // Installing a German catalog leaves the licence text unchanged.
        EXPECT_EQ(settings.legalDocument(QString::fromLatin1(licence.name)), chinese) << "licences are never translated";
        QCoreApplication::removeTranslator(&german);
    }
}

TEST(LegalDocumentsTest, OnlyTheFourExactNamesAreDocuments)
{
    const ClientSettings settings;
    for (const char* name : {"THIRD_PARTY_NOTICES.txt", "LICENSE.LGPL3", "LICENSE.GPL3", "QT_SOURCE_OFFER.txt"})
        EXPECT_FALSE(settings.legalDocument(QString::fromLatin1(name)).isEmpty()) << name;
    // Lower case, a different version, an empty name, path prefixes, a trailing slash and a
    // resource path are all refused.
    for (const char* name : {"third_party_notices.txt", "license.gpl3", "LICENSE.GPL2", "", "../LICENSE.GPL3",
                             "LICENSE.GPL3/", ":/legal/LICENSE.GPL3"})
        EXPECT_EQ(settings.legalDocument(QString::fromLatin1(name)), QString()) << name;
}

// The notices and the source offer are re-composed in the current language on every call; every
// paragraph exists in every catalog, and the archive address is never translated.
TEST(LegalDocumentsTest, NoticesFollowTheLanguageAndStateTheQtInUse)
{
    const ClientSettings settings;
    const QString notices = settings.legalDocument(QStringLiteral("THIRD_PARTY_NOTICES.txt"));
    const QString offer = settings.legalDocument(QStringLiteral("QT_SOURCE_OFFER.txt"));
    const QString version = QString::fromLatin1(qVersion());
    EXPECT_TRUE(notices.contains(QStringLiteral("Qt ") + version)) << notices.toStdString();
    EXPECT_TRUE(notices.endsWith(QLatin1Char(' ')));
    // The notices consist of three paragraphs separated by blank lines.
    EXPECT_EQ(notices.split(QStringLiteral("\n\n")).size(), 3);
    const QStringList offerLines = offer.split(QLatin1Char('\n'));
    ASSERT_GE(offerLines.size(), 4);
    // The second line of the offer is the archive address and the third line is empty.
    EXPECT_EQ(offerLines[1], expectedArchive());
    EXPECT_EQ(offerLines[2], QString()) << "an empty line follows the address";

    for (const char* code : kLanguages) {
        SCOPED_TRACE(code);
        CatalogTranslator catalog;
        ASSERT_TRUE(catalog.loadCatalog(QString::fromLatin1(code)));
        ASSERT_TRUE(QCoreApplication::installTranslator(&catalog));
        const QStringList translatedNotices =
            settings.legalDocument(QStringLiteral("THIRD_PARTY_NOTICES.txt")).split(QStringLiteral("\n\n"));
        const QString translatedOffer = settings.legalDocument(QStringLiteral("QT_SOURCE_OFFER.txt"));
        // Removed before the comparisons so a failed assertion cannot leave the catalog installed.
        QCoreApplication::removeTranslator(&catalog);

        const QStringList chineseNotices = notices.split(QStringLiteral("\n\n"));
        ASSERT_EQ(translatedNotices.size(), 3);
        // Every paragraph must differ from the Chinese one, which shows that each is translated.
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(translatedNotices[i], chineseNotices[i]) << "notice paragraph " << i + 1 << " untranslated";
        EXPECT_TRUE(translatedNotices[0].contains(version));

        const QStringList lines = translatedOffer.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), offerLines.size());
        // The address is the same in every language.
        EXPECT_EQ(lines[1], expectedArchive());
        for (int i : {0, 3, 5})
            EXPECT_NE(lines[i], offerLines[i]) << "offer line " << i << " untranslated";
        EXPECT_TRUE(lines[0].contains(version));
    }
}

TEST(LegalDocumentsTest, ArchiveAddressOfAVersion)
{
    EXPECT_EQ(legal::qtSourceArchiveUrl(QStringLiteral("6.4.2")),
              QStringLiteral("https://download.qt.io/archive/qt/6.4/6.4.2/single/"));
    // A two-digit minor version is kept whole in both places.
    EXPECT_EQ(legal::qtSourceArchiveUrl(QStringLiteral("6.11.1")),
              QStringLiteral("https://download.qt.io/archive/qt/6.11/6.11.1/single/"));
}

}  // namespace
}  // namespace recovery::services
