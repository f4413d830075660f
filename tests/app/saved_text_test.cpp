// Re-translation of texts made earlier, in any language, into the current one.
#include "language_manager.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace recovery {
namespace {

const QString kHealthCheck = QStringLiteral(
    "已收到 %1 的 HTTP %2 响应，但账号健康检查未通过。请核对服务地址及反向代理配置。");

TEST(SavedText, RealCatalogs)
{
    LanguageManager manager(nullptr, QStringLiteral("zh_CN"));
    const QString englishHealth = QStringLiteral(
        "Received HTTP 503 from api.example.org, but account health check failed. Check the service URL and "
        "reverse proxy configuration.");
    const QString germanHealth = QStringLiteral(
        "HTTP 503 von api.example.org empfangen, aber die Zustandsprüfung des Kontos ist fehlgeschlagen. "
        "Prüfen Sie die Dienstadresse und die Konfiguration des Reverse-Proxys.");
    const struct {
        const char* language;
        QString label;
        QString expected;
    } cases[] = {
        {"en_US", QStringLiteral("扫描完成"), QStringLiteral("Scan complete")},
        {"de_DE", QStringLiteral("Scan complete"), QStringLiteral("Scan abgeschlossen")},
        {"zh_CN", QStringLiteral("Scan abgeschlossen"), QStringLiteral("扫描完成")},
        {"ja_JP", QStringLiteral("掃描完成"), QStringLiteral("スキャン完了")},
        // Filled-in arguments come through a template of the catalog text.
        {"en_US", QStringLiteral("工作表 3"), QStringLiteral("Worksheet 3")},
        {"fr_FR", QStringLiteral("Worksheet 12"), QStringLiteral("Feuille de calcul 12")},
        // Reordered placeholders are mapped by number, not by position.
        {"zh_CN", englishHealth, kHealthCheck.arg(QStringLiteral("api.example.org"), QStringLiteral("503"))},
        {"en_US", germanHealth, englishHealth},
        {"ko_KR", englishHealth,
         QStringLiteral("api.example.org에서 HTTP 503 응답을 받았지만 계정 상태 확인에 실패했습니다. "
                        "서비스 주소와 리버스 프록시 구성을 확인하세요.")},
        // "已使用 %1" also fits this text; the template with the most fixed text is the right one.
        {"en_US", QStringLiteral("已使用 10 GB · 空闲 5 GB\n文件系统总容量 15 GB（系统报告值）"),
         QStringLiteral("Used 10 GB · Free 5 GB\nFile system capacity 15 GB (reported by system)")},
        {"es_ES", QStringLiteral("Used 7,5 GB"), QStringLiteral("Usado: 7,5 GB")},
        // Not recognised as a whole: line by line, empty lines kept.
        {"en_US", QStringLiteral("扫描完成\n\n正在扫描\n"), QStringLiteral("Scan complete\n\nScanning\n")},
        {"de_DE", QStringLiteral("\nScanning\nsomething else\n\n工作表 2"),
         QStringLiteral("\nScan läuft\nsomething else\n\nArbeitsblatt 2")},
        // A line made of a file name and a translated suffix is not recognised.
        {"en_US", QStringLiteral("photo.jpg：已跳过同名文件"), QStringLiteral("photo.jpg：已跳过同名文件")},
        {"en_US", QStringLiteral("unknown label"), QStringLiteral("unknown label")},
        {"en_US", QStringLiteral("Scan complete"), QStringLiteral("Scan complete")},
        {"de_DE", QString(), QString()},
    };
    for (const auto& c : cases) {
        manager.setSelected(QString::fromLatin1(c.language));
        // Asked twice: the second answer comes from the cache and must be the same.
        EXPECT_EQ(manager.savedText(c.label).toStdString(), c.expected.toStdString()) << c.language;
        EXPECT_EQ(manager.savedText(c.label).toStdString(), c.expected.toStdString()) << c.language;
    }
    QSettings().clear();
}

TEST(SavedText, CacheIsEmptiedBySwitchAndBounded)
{
    LanguageManager manager(nullptr, QStringLiteral("en_US"));
    EXPECT_EQ(manager.savedText(QStringLiteral("正在扫描")), QStringLiteral("Scanning"));
    manager.setSelected(QStringLiteral("it_IT"));
    EXPECT_EQ(manager.savedText(QStringLiteral("正在扫描")), QStringLiteral("Scansione in corso"));
    // Far more labels than the cache holds: answers stay right when it empties itself.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(manager.savedText(QStringLiteral("Worksheet %1").arg(i)),
                  QStringLiteral("Foglio di lavoro %1").arg(i));
    EXPECT_EQ(manager.savedText(QStringLiteral("正在扫描")), QStringLiteral("Scansione in corso"));
    QSettings().clear();
}

TEST(SavedText, LongLabelsSkipTheTemplatesButKeepTheLinePass)
{
    LanguageManager manager(nullptr, QStringLiteral("en_US"));
    // Pieces of several templates repeated: a label that tempts the matcher to backtrack but fits none.
    QString tempting = QStringLiteral("x");
    while (tempting.size() < 16000)
        tempting += QStringLiteral(" · 磁盘 1 /分区 · 空闲 %1 from Used ");
    tempting.truncate(16000);
    EXPECT_TRUE(manager.savedText(tempting) == tempting);

    const QString over = QStringLiteral("工作表 ") + QString(16384 - 4, QLatin1Char('9'));
    EXPECT_EQ(manager.savedText(over), over);  // would fit "工作表 %1", but is too long to be tried
    EXPECT_EQ(manager.savedText(over + QStringLiteral("\n扫描完成")), over + QStringLiteral("\nScan complete"));
    const QString under = QStringLiteral("工作表 ") + QString(16383 - 4, QLatin1Char('9'));
    EXPECT_EQ(manager.savedText(under), QStringLiteral("Worksheet ") + QString(16383 - 4, QLatin1Char('9')));
}

TEST(SavedText, RepeatedAndMissingPlaceholders)
{
    // A small catalog of made-up texts: the real ones repeat no placeholder.
    LanguageManager manager(nullptr, QStringLiteral("de_DE"), QStringLiteral(":/test-i18n/"));
    const struct {
        QString label;
        QString expected;
    } cases[] = {
        {QStringLiteral("Twice 4 and 4"), QStringLiteral("Zweimal 4 und 4")},
        {QStringLiteral("重复 x y 与 x y"), QStringLiteral("Zweimal x y und x y")},
        // Unequal values cannot come from the repeated placeholder; nothing else explains the text.
        {QStringLiteral("Twice 4 and 5"), QStringLiteral("Twice 4 and 5")},
        // The German text needs %2, which the source text did not supply: it stays as written.
        {QStringLiteral("缺少 disk"), QStringLiteral("Fehlt disk und %2")},
        {QStringLiteral("Only 3"), QStringLiteral("Nur 3")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.savedText(c.label).toStdString(), c.expected.toStdString());
}

}  // namespace
}  // namespace recovery
