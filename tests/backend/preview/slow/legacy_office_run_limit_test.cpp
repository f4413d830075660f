// The converter's run limit: a converter still busy after 15 seconds is killed with the time-limit text.
#include "legacy_office_converter.h"
#include "office_content.h"

#include "fake_converter.h"

#include <gtest/gtest.h>

namespace {

using korvel::test::preview::FakeConverter;

TEST(LegacyOfficeRunLimit, AConverterStillRunningAfter15SecondsIsKilled)
{
    struct Case {
        const char* name;
        QString body;
    };
    const QList<Case> cases = {
        // Reads its input, then never answers.
        {"silent", QStringLiteral("echo $$ > pid.txt\n/bin/cat > /dev/null\nexec /bin/sleep 60\n")},
        // Answers a valid stream slowly, but not before the limit.
        {"slow to finish",
         QStringLiteral("echo $$ > pid.txt\n/bin/cat > /dev/null\n/bin/sleep 17\n/bin/cat reply.bin\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConverter fake(c.body);
        fake.reply(korvel::test::preview::pageStream({QByteArray("<p>late</p>")}));
        const recovery::OfficeContent content =
            recovery::readLegacyOfficeContent(korvel::test::preview::ole2Document(), nullptr, 0, fake.dir());
        EXPECT_EQ(content.error, QStringLiteral("文档解析超过时间或内容上限，已安全停止预览。"));
        EXPECT_TRUE(content.pages.isEmpty());
        const qint64 pid = fake.read(QStringLiteral("pid.txt")).trimmed().toLongLong();
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(korvel::test::preview::processAlive(pid));
    }
}

}  // namespace
