#include "ui_text.h"

#include "catalog_translator.h"
#include "qstring_printer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace recovery::services {
namespace {

using testing::CatalogTranslator;

// Two texts of the account client's wording, as its status composes them.
constexpr char kTemplate[] = "账号服务 %1 连接中断（网络错误 %2），请检查网络后重试。";
constexpr char kArgument[] = "账号请求已取消，未确认操作结果。";

// Installs the real English catalog; removes it again when the test ends, also on failure.
class EnglishCatalog {
public:
    EnglishCatalog() { m_loaded = m_translator.loadCatalog(QStringLiteral("en_US")); }
    ~EnglishCatalog() { remove(); }
    bool install() { return m_loaded && QCoreApplication::installTranslator(&m_translator); }
    void remove() { QCoreApplication::removeTranslator(&m_translator); }
    QString english(const char* source) const { return m_translator.texts().value(QString::fromUtf8(source)); }

private:
    CatalogTranslator m_translator;
    bool m_loaded = false;
};

// The owner pattern of the account client: a status kept as a UiText, re-announced on a language change.
class StatusOwner : public QObject {
public:
    StatusOwner()
    {
        auto* observer = new UiLanguageObserver(this, [this] { ++reannounced; });
        QCoreApplication::instance()->installEventFilter(observer);
    }
    UiText status;
    int reannounced = 0;
};

TEST(UiTextTest, FixedAndEmptyTextsNeverChange)
{
    EnglishCatalog catalog;
    const UiText empty;
    const UiText fixed(QString::fromUtf8(kArgument));
    EXPECT_EQ(empty.toString(), QString());
    EXPECT_EQ(fixed.toString(), QString::fromUtf8(kArgument));
    ASSERT_TRUE(catalog.install());
    EXPECT_EQ(empty.toString(), QString());
    EXPECT_EQ(fixed.toString(), QString::fromUtf8(kArgument)) << "a fixed piece is never translated";
    EXPECT_EQ(UiText::translated("Recovery", nullptr).toString(), QString());
}

TEST(UiTextTest, ComposedStatusTurnsEnglishAndBackWithoutBeingRebuilt)
{
    EnglishCatalog catalog;
    ASSERT_FALSE(catalog.english(kTemplate).isEmpty()) << "the English catalog lacks the template";
    const UiText status = UiText::translated("Recovery", kTemplate)
                              .arg(UiText::translated("recovery::services::AccountService", kArgument))
                              .arg(QStringLiteral("5"));
    const QString chinese = QString::fromUtf8(kTemplate).arg(QString::fromUtf8(kArgument), QStringLiteral("5"));
    EXPECT_EQ(status.toString(), chinese);

    ASSERT_TRUE(catalog.install());
    const QString english = catalog.english(kTemplate).arg(catalog.english(kArgument), QStringLiteral("5"));
    EXPECT_EQ(status.toString(), english);

    catalog.remove();
    EXPECT_EQ(status.toString(), chinese);
}

TEST(UiTextTest, TextArgumentStaysAsGivenAndTemplateIsUntouched)
{
    EnglishCatalog catalog;
    const UiText refused = UiText::translated("Recovery", "账号服务 %1 拒绝连接，请确认服务端 HTTPS 端口与网络状态。");
    // A value that looks like a catalog key and carries its own marker is still used exactly as given.
    const QString value = QString::fromUtf8(kArgument) + QStringLiteral(" %2");
    const UiText filled = refused.arg(value);
    ASSERT_TRUE(catalog.install());
    const QString text = filled.toString();
    EXPECT_TRUE(text.contains(value)) << text.toStdString();
    EXPECT_FALSE(text.contains(catalog.english(kArgument)));
    EXPECT_TRUE(text.startsWith(QStringLiteral("The account service "))) << text.toStdString();
    EXPECT_TRUE(refused.toString().contains(QStringLiteral("%1"))) << "arg must leave its template unchanged";

    // Copies are independent: reassigning the template afterwards does not reach the filled text.
    UiText templateCopy = refused;
    const UiText filledCopy = templateCopy.arg(QStringLiteral("example.test"));
    templateCopy = UiText(QStringLiteral("other"));
    EXPECT_TRUE(filledCopy.toString().contains(QStringLiteral("example.test")));
    EXPECT_TRUE(filledCopy.toString().startsWith(QStringLiteral("The account service ")));

    // Without a marker the template comes back unchanged.
    EXPECT_EQ(UiText(QStringLiteral("plain")).arg(QStringLiteral("x")).toString(), QStringLiteral("plain"));
}

TEST(UiTextTest, ObserverRunsOncePerTranslatorChangeOfTheApplicationOnly)
{
    EnglishCatalog first;
    CatalogTranslator second;
    ASSERT_TRUE(second.loadCatalog(QStringLiteral("de_DE")));
    auto owner = std::make_unique<StatusOwner>();

    ASSERT_TRUE(first.install());
    EXPECT_EQ(owner->reannounced, 1);
    ASSERT_TRUE(QCoreApplication::installTranslator(&second));
    EXPECT_EQ(owner->reannounced, 2) << "each installed translator is one language change";
    QCoreApplication::removeTranslator(&second);
    first.remove();
    EXPECT_EQ(owner->reannounced, 4);

    // A language change sent to any other object is not the application's language.
    QObject other;
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&other, &change);
    EXPECT_EQ(owner->reannounced, 4);

    // Destroyed with its owner, the observer leaves the application's filters; later changes are safe.
    owner.reset();
    ASSERT_TRUE(first.install());
    first.remove();
}

}  // namespace
}  // namespace recovery::services
