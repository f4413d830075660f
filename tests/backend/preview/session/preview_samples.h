// The sample files that tests/fixtures/make_preview_samples.sh makes at test time, and small readers
// of what a preview shows. Used on the test's own thread.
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

// Skips the current test when a sample is absent (its tool is missing here).
#define KORVEL_REQUIRE_PREVIEW_SAMPLE(name)                                                        \
    do {                                                                                           \
        if (!::korvel::test::havePreviewSample(name))                                              \
            GTEST_SKIP() << "preview sample " << (name)                                           \
                         << " was not made (tests/fixtures/make_preview_samples.sh needs its tool)"; \
    } while (0)
