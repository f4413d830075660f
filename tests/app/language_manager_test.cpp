// Switching the interface language: catalogs, Qt's own translations, locale, font, stored choice.
#include "language_manager.h"

#include <QCoreApplication>
#include <QLocale>
#include <QQmlEngine>
#include <QSettings>

#include <gtest/gtest.h>

namespace recovery {
namespace {

// Looks up the Cancel text through the application's installed translators, so the result follows
// whichever Qt base catalog is installed at that moment.
QString qtBaseCancel() { return QCoreApplication::translate("QPlatformTheme", "Cancel"); }
// Whether a text of Qt's Quick catalog is translated (Qt's Traditional Chinese catalog is very small).
bool qtQuickTranslated(const QString& code)
{
    // zh_TW is probed with a different context and text from the other codes. translate returns
    // the source text unchanged when no installed translator knows it, so any difference means a
    // Quick catalog answered.
    const char* context = code == QLatin1String("zh_TW") ? "QQuickPlatformDialog" : "Object";
    const char* text = code == QLatin1String("zh_TW") ? "Dialog is an abstract base class" : "Duplicate property name";
    return QCoreApplication::translate(context, text) != QLatin1String(text);
}
// Reads the persisted choice from the default settings store under the same key the startup logic
// uses. It is empty when nothing was stored.
QString storedLanguage() { return QSettings().value(QStringLiteral("preferences/language")).toString(); }

class LanguageSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stored choice is cleared so that one left by an earlier test cannot leak in. The
        // connection is made after the manager is built, so any emission during construction is
        // not counted.
        QSettings().clear();
        QObject::connect(&manager, &LanguageManager::changed, [this] { ++changes; });
    }

    // The manager has no parent and gets an en_US override, so every test in this fixture starts
    // in English whatever the default store or the system locale holds.
    LanguageManager manager{nullptr, QStringLiteral("en_US")};
    int changes = 0;
};

TEST_F(LanguageSwitch, OverrideAppliesTheCatalogAndQtTranslations)
{
    EXPECT_EQ(manager.current(), QStringLiteral("en_US"));
    EXPECT_EQ(manager.selected(), QStringLiteral("en_US"));
    // The Chinese source text is the key. It comes back in English both from text() and from
    // QCoreApplication::translate in the Recovery context, so the manager's catalog is also
    // installed on the application. An unknown key comes back unchanged (next line).
    EXPECT_EQ(manager.text(QStringLiteral("扫描完成")), QStringLiteral("Scan complete"));
    EXPECT_EQ(QCoreApplication::translate("Recovery", "扫描完成"), QStringLiteral("Scan complete"));
    EXPECT_EQ(manager.text(QStringLiteral("没有这个文本")), QStringLiteral("没有这个文本"));
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    EXPECT_FALSE(manager.restartRequired());
    // Nine codes and nine names, one per row of the table in the next test.
    EXPECT_EQ(manager.codes().size(), 9);
    EXPECT_EQ(manager.names().size(), 9);
}

TEST_F(LanguageSwitch, EachLanguageSwitchesEverythingAtOnce)
{
    const struct {
        const char* code;
        const char* scanComplete;
        const char* font;
        const char* cancel;  // from Qt's base catalog
        bool quickCatalog;   // Qt's Quick catalog installed
    } cases[] = {
        {"de_DE", "Scan abgeschlossen", "Noto Sans", "Abbrechen", true},
        {"zh_CN", "扫描完成", "Noto Sans CJK SC", "取消", true},
        {"zh_TW", "掃描完成", "Noto Sans CJK TC", "取消", true},
        {"ja_JP", "スキャン完了", "Noto Sans CJK JP", "キャンセル", true},
        {"ko_KR", "스캔 완료", "Noto Sans CJK KR", "취소", true},
        {"fr_FR", "Analyse terminée", "Noto Sans", "Annuler", true},
        // Qt publishes no Quick catalog for Italian: its Quick texts stay in English.
        {"it_IT", "Scansione completata", "Noto Sans", "Annulla", false},
        {"es_ES", "Análisis completado", "Noto Sans", "Cancelar", true},
        {"en_US", "Scan complete", "Noto Sans", "Cancel", true},
    };
    int expectedChanges = 0;
    for (const auto& c : cases) {
        const QString code = QString::fromLatin1(c.code);
        // Each switch to a code different from the current one must raise changed exactly once.
        // That single call must also swap the catalog, font, Qt catalogs, default locale and
        // stored preference.
        manager.setSelected(code);
        ++expectedChanges;
        EXPECT_EQ(changes, expectedChanges) << c.code;
        EXPECT_EQ(manager.current(), code);
        EXPECT_EQ(manager.selected(), code);
        EXPECT_EQ(manager.text(QStringLiteral("扫描完成")), QString::fromUtf8(c.scanComplete)) << c.code;
        EXPECT_EQ(manager.fontFamily(), QString::fromLatin1(c.font)) << c.code;
        EXPECT_EQ(qtBaseCancel(), QString::fromUtf8(c.cancel)) << c.code;
        // The probe texts are English, so for en_US a translation could not differ from its source
        // and the probe would prove nothing.
        if (code != QLatin1String("en_US")) {
            EXPECT_EQ(qtQuickTranslated(code), c.quickCatalog) << c.code;
        }
        EXPECT_EQ(QLocale().name(), code);
        EXPECT_EQ(storedLanguage(), code);
        EXPECT_FALSE(manager.restartRequired());
    }
}

TEST_F(LanguageSwitch, SameUnknownOrMissingLanguagesChangeNothing)
{
    // Covers the current code, an unknown code, the right letters in the wrong case, an empty code
    // and a bare language: codes must match exactly. None of them emits changed or stores
    // anything.
    for (const char* code : {"en_US", "xx_XX", "EN_us", "", "en"}) {
        manager.setSelected(QString::fromLatin1(code));
        EXPECT_EQ(manager.current(), QStringLiteral("en_US")) << code;
    }
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(storedLanguage().isEmpty());
    // A language whose catalog cannot be read is refused by applyLanguage and keeps the old one.
    EXPECT_FALSE(manager.applyLanguage(QStringLiteral("pt_BR")));
    EXPECT_EQ(manager.current(), QStringLiteral("en_US"));
    EXPECT_EQ(manager.text(QStringLiteral("扫描完成")), QStringLiteral("Scan complete"));
}

TEST(LanguageManagerStart, StoredChoiceIsUsedWithoutOverride)
{
    QSettings().clear();
    // With no override, the constructor reads preferences/language from the default store. The
    // clear at the end keeps fr_FR from reaching later tests.
    QSettings().setValue(QStringLiteral("preferences/language"), QStringLiteral("fr_FR"));
    LanguageManager manager;
    EXPECT_EQ(manager.current(), QStringLiteral("fr_FR"));
    EXPECT_EQ(manager.text(QStringLiteral("扫描完成")), QStringLiteral("Analyse terminée"));
    QSettings().clear();
}

TEST(LanguageManagerStart, UnknownOverrideFallsBackToEnglish)
{
    // An override outside the nine codes falls back to en_US rather than leaving the manager
    // without a language.
    LanguageManager manager(nullptr, QStringLiteral("tlh_QO"));
    EXPECT_EQ(manager.current(), QStringLiteral("en_US"));
    EXPECT_EQ(manager.text(QStringLiteral("扫描完成")), QStringLiteral("Scan complete"));
}

TEST(LanguageManagerEngine, EngineGoneOrReplacedIsHandled)
{
    LanguageManager manager(nullptr, QStringLiteral("en_US"));
    auto* first = new QQmlEngine;
    manager.attachEngine(first);
    delete first;  // held weakly: a later switch must not reach it
    // The switch must still complete after the engine it was attached to has been deleted.
    manager.setSelected(QStringLiteral("de_DE"));
    EXPECT_EQ(manager.current(), QStringLiteral("de_DE"));

    QQmlEngine second;
    manager.attachEngine(&second);
    // text is reached as a callable property of the manager as the second engine wraps it. The
    // German answer shows the catalog switched before attaching is in use there.
    const QJSValue text = second.toScriptValue(&manager).property(QStringLiteral("text"));
    ASSERT_TRUE(text.isCallable());
    EXPECT_EQ(text.call({QStringLiteral("扫描完成")}).toString(), QStringLiteral("Scan abgeschlossen"));
    // Detaching with nullptr must leave later switches working.
    manager.attachEngine(nullptr);
    manager.setSelected(QStringLiteral("ja_JP"));
    EXPECT_EQ(manager.current(), QStringLiteral("ja_JP"));

    // The manager outlives the engine it was attached to and goes without re-attaching.
    auto* last = new QQmlEngine;
    auto* shortLived = new LanguageManager(nullptr, QStringLiteral("ko_KR"));
    shortLived->attachEngine(last);
    delete last;
    // A switch after the attached engine was freed, followed by deleting the manager, must not
    // reach the freed engine. The test passes by not crashing.
    shortLived->setSelected(QStringLiteral("es_ES"));
    delete shortLived;
}

}  // namespace
}  // namespace recovery
