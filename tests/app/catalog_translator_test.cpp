// The application's translator over one JSON catalog.
#include "catalog_translator.h"
#include "language_manager.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

namespace recovery {
namespace {

TEST(CatalogTranslator, LooksUpBySourceTextAlone)
{
    CatalogTranslator translator;
    EXPECT_TRUE(translator.isEmpty());
    translator.catalog = QJsonObject{{QStringLiteral("扫描完成"), QStringLiteral("Done")},
                                     {QStringLiteral("数字"), 5},
                                     {QStringLiteral("空"), QString()}};
    EXPECT_FALSE(translator.isEmpty());
    EXPECT_EQ(translator.translate("Recovery", "扫描完成"), QStringLiteral("Done"));
    EXPECT_EQ(translator.translate("recovery::services::AccountService", "扫描完成", "note", 3),
              QStringLiteral("Done"));
    // No translation (null) lets Qt fall back to the next translator or the source text.
    EXPECT_TRUE(translator.translate("Recovery", "数字").isNull());
    EXPECT_TRUE(translator.translate("Recovery", "没有").isNull());
    EXPECT_TRUE(translator.translate("Recovery", nullptr).isNull());

    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(QCoreApplication::translate("Anything", "扫描完成"), QStringLiteral("Done"));
    EXPECT_EQ(QCoreApplication::translate("Recovery", "数字"), QStringLiteral("数字"));
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(QCoreApplication::translate("Anything", "扫描完成"), QStringLiteral("扫描完成"));
}

TEST(CatalogTranslator, LanguageWithoutCatalogShowsTheSourceTexts)
{
    const QLocale before;
    // The test catalogs have no French one: the language stays chosen but nothing is installed.
    LanguageManager manager(nullptr, QStringLiteral("fr_FR"), QStringLiteral(":/test-i18n/"));
    EXPECT_EQ(manager.current(), QStringLiteral("fr_FR"));
    EXPECT_EQ(manager.selected(), QStringLiteral("fr_FR"));
    EXPECT_EQ(manager.text(QStringLiteral("只有 %1")), QStringLiteral("只有 %1"));
    EXPECT_EQ(QLocale(), before);
    // Another language the test catalogs have still switches.
    manager.setSelected(QStringLiteral("de_DE"));
    EXPECT_EQ(manager.text(QStringLiteral("只有 %1")), QStringLiteral("Nur %1"));
    manager.setSelected(QStringLiteral("es_ES"));  // no catalog: refused
    EXPECT_EQ(manager.current(), QStringLiteral("de_DE"));
}

}  // namespace
}  // namespace recovery
