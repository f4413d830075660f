// The sample files that tests/fixtures/make_preview_samples.sh makes at test time, why one is absent,
// and small readers of what a preview shows. Used on the test's own thread.
#pragma once

#include "fixtures.h"
#include "../../scan/qstring_printer.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace korvel::test {

inline std::string previewSamplePath(const std::string& name)
{
    return fixturePath("preview/" + name);
}

inline bool havePreviewSample(const std::string& name)
{
    const std::string path = previewSamplePath(name);
    return !path.empty() && QFile::exists(QString::fromStdString(path));
}

// Why a sample is absent, as make_preview_samples.sh recorded it in preview/<name>.skipped: the
// reason, and the program it needs when that is the cause (empty when none is named).
struct PreviewSampleSkip {
    bool recorded = false;
    std::string reason;
    std::string tool;
};

inline PreviewSampleSkip previewSampleSkip(const std::string& name)
{
    PreviewSampleSkip skip;
    QFile file(QString::fromStdString(previewSamplePath(name) + ".skipped"));
    if (previewSamplePath(name).empty() || !file.open(QIODevice::ReadOnly))
        return skip;
    skip.recorded = true;
    const QList<QByteArray> lines = file.readAll().split('\n');
    skip.reason = lines.value(0).trimmed().toStdString();
    for (const QByteArray& line : lines)
        if (line.startsWith("tool="))
            skip.tool = line.mid(5).trimmed().toStdString();
    return skip;
}

// For a test that uses several samples. An absent sample whose script recorded a reason this machine
// truly has is noted, and the test ends with KORVEL_SKIP_IF_PARTIAL; one missing with no reason, or
// whose program is installed after all, fails the test.
class PreviewSamples {
public:
    bool Have(const std::string& name)
    {
        if (havePreviewSample(name))
            return true;
        std::string note;
        if (fixtureDir().empty()) {
            note = "preview sample " + name + " unavailable: KORVEL_FIXTURES is not set (run through ctest)";
        } else {
            const PreviewSampleSkip skip = previewSampleSkip(name);
            if (!skip.recorded) {
                ADD_FAILURE() << "preview sample " << name << " is missing from " << previewSamplePath(name)
                              << " and make_preview_samples.sh recorded no reason";
                return false;
            }
            if (!skip.tool.empty() && haveProgram(skip.tool)) {
                ADD_FAILURE() << "preview sample " << name << " was not made although " << skip.tool
                              << " is installed: " << skip.reason;
                return false;
            }
            note = "preview sample " + name + " not made: " + skip.reason;
        }
        if (!m_Notes.empty())
            m_Notes += "; ";
        m_Notes += note;
        return false;
    }
    const std::string& Notes() const { return m_Notes; }

private:
    std::string m_Notes;
};

inline QByteArray readPreviewSample(const std::string& name)
{
    QFile file(QString::fromStdString(previewSamplePath(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString readPreviewSampleText(const std::string& name)
{
    return QString::fromUtf8(readPreviewSample(name));
}

// The picture behind a "data:image/png;base64," URL; a null image for anything else.
inline QImage imageOfUrl(const QString& url)
{
    static const QString prefix = QStringLiteral("data:image/png;base64,");
    if (!url.startsWith(prefix))
        return {};
    return QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "PNG");
}

}  // namespace korvel::test

// Ends the current test when a sample is absent: skipped for the reason its script recorded, failed
// when it recorded none or the program it names is installed.
#define KORVEL_REQUIRE_PREVIEW_SAMPLE(name)                                                        \
    do {                                                                                           \
        ::korvel::test::PreviewSamples required_;                                                  \
        if (!required_.Have(name)) {                                                               \
            if (required_.Notes().empty())                                                         \
                return;                                                                            \
            GTEST_SKIP() << required_.Notes();                                                     \
        }                                                                                          \
    } while (0)
