// language_bench: prints, on standard output, what the language manager costs at start-up and per
// re-translated text. The cache is defeated by switching language between rounds where a first look-up
// is what is measured.
//
//   language_bench [ROUNDS]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include "language_manager.h"

namespace {

// Average microseconds of one call of work(), which is run rounds times, each after prepare().
double averageMicroseconds(int rounds, const std::function<void()>& prepare, const std::function<void()>& work)
{
    qint64 total = 0;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        total += timer.nsecsElapsed();
    }
    return double(total) / rounds / 1000.0;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 50;

    QElapsedTimer timer;
    timer.start();
    recovery::LanguageManager manager(nullptr, QStringLiteral("en_US"));
    std::printf("construction (tables built, language applied): %.2f ms\n", timer.nsecsElapsed() / 1e6);

    // Alternate two languages so that every measured look-up misses the cache.
    bool german = false;
    const auto flip = [&] {
        german = !german;
        manager.setSelected(german ? QStringLiteral("de_DE") : QStringLiteral("en_US"));
    };
    QString tempting = QStringLiteral("x");
    while (tempting.size() < 16000)
        tempting += QStringLiteral(" · 磁盘 1 /分区 · 空闲 %1 from Used ");
    tempting.truncate(16000);
    const QString plain(16383, QLatin1Char('a'));
    QString lines;
    while (lines.size() < 16000)
        lines += QStringLiteral("Worksheet 7\n");

    // Texts built to make a template with a fixed ending try every split of its middle: the beginning,
    // then many copies of the separators, never the ending.
    QString twoSplits = QStringLiteral("扫描源：");
    while (twoSplits.size() < 16000)
        twoSplits += QStringLiteral("\n保存位置：");
    twoSplits.truncate(16000);
    QString threeSplits = QStringLiteral("已使用 ");
    while (threeSplits.size() < 16000)
        threeSplits += QStringLiteral(" · 空闲 \n文件系统总容量 ");
    threeSplits.truncate(16000);
    QString reordered;
    while (reordered.size() < 16000)
        reordered += QStringLiteral("에서 HTTP ");
    reordered.truncate(16000);

    const struct {
        const char* what;
        QString label;
    } cases[] = {
        {"direct hit (catalog text)", QStringLiteral("Scan complete")},
        {"template hit (filled-in text)", QStringLiteral("Used 10 GB · Free 5 GB\nFile system capacity 15 GB (reported by system)")},
        {"miss, short", QStringLiteral("photo.jpg: nothing known")},
        {"miss, 16,000 characters of template pieces", tempting},
        {"miss, 16,383 plain characters", plain},
        {"16,000 characters of 1,334 template-hit lines", lines},
        {"miss, 16,000 characters, two-way splits", twoSplits},
        {"miss, 16,000 characters, three-way splits", threeSplits},
        {"miss, 16,000 characters, leading placeholder", reordered},
    };
    for (const auto& c : cases)  // first use compiles the patterns and warms Qt's translators
        manager.savedText(c.label);
    for (const auto& c : cases) {
        const double first = averageMicroseconds(rounds, flip, [&] { manager.savedText(c.label); });
        const double cached = averageMicroseconds(rounds, [] {}, [&] { manager.savedText(c.label); });
        std::printf("%-48s first %10.1f us   cached %8.2f us\n", c.what, first, cached);
    }
    std::printf("language switch (catalog parse, translators): %.1f us\n",
                averageMicroseconds(rounds, [] {}, flip));
    return 0;
}
