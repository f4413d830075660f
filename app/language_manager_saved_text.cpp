// Re-translation of texts the back end made earlier: error lines, phases, stored scan descriptions.
// They were translated into the language in force then, often with values filled in, so a text is
// traced back to its catalog source (directly, or through a template of one catalog text with its
// placeholders as capture groups) and translated again into the current language.
#include "language_manager.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace recovery {

namespace {

// Labels this long are never matched against templates, so a huge text cannot cost a long search.
constexpr qsizetype kLongestTemplateLabel = 16383;
constexpr qsizetype kCacheLimit = 512;

const QRegularExpression& placeholderToken()
{
    static const QRegularExpression token(QStringLiteral("%L?([1-9][0-9]?)"));
    return token;
}

}  // namespace

void LanguageManager::buildSavedTextTables()
{
    const QRegularExpression& token = placeholderToken();
    QSet<QString> patterns;
    const QStringList all = codes();
    for (const QString& code : all.mid(1)) {
        QFile file(catalogPath(code));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject catalog = QJsonDocument::fromJson(file.readAll()).object();
        for (auto member = catalog.begin(); member != catalog.end(); ++member) {
            const QString key = member.key();
            const QString value = member.value().toString();
            m_reverseCatalog.insert(value, key);
            for (const QString& text : {key, value}) {
                if (!text.contains(token))
                    continue;
                QString pattern = QStringLiteral("\\A");
                QList<int> numbers;
                qsizetype position = 0;
                qsizetype placeholderLength = 0;
                for (auto it = token.globalMatch(text); it.hasNext();) {
                    const QRegularExpressionMatch match = it.next();
                    pattern += QRegularExpression::escape(text.mid(position, match.capturedStart() - position));
                    pattern += QStringLiteral("([\\s\\S]*?)");
                    numbers.append(match.captured(1).toInt());
                    placeholderLength += match.capturedLength();
                    position = match.capturedEnd();
                }
                pattern += QRegularExpression::escape(text.mid(position)) + QStringLiteral("\\z");
                if (patterns.contains(pattern))
                    continue;
                patterns.insert(pattern);
                m_templates.append({QRegularExpression(pattern), key, numbers, text.size() - placeholderLength});
            }
        }
    }
    // When several templates fit one text, the one with the most fixed text is the right one: "已使用 %1"
    // also fits every text made from "已使用 %1 · 空闲 %2 ...". Trying them most specific first lets the
    // first fit win; among equals the build order stands.
    std::stable_sort(m_templates.begin(), m_templates.end(),
                     [](const SavedTemplate& a, const SavedTemplate& b) { return a.literalLength > b.literalLength; });
}

QString LanguageManager::savedText(const QString& label) const
{
    if (label.isEmpty())
        return label;
    const auto cached = m_savedTextCache.constFind(label);
    if (cached != m_savedTextCache.constEnd())
        return *cached;

    QString result = text(m_reverseCatalog.value(label, label));
    if (result == label && label.size() <= kLongestTemplateLabel && !m_templates.isEmpty())
        result = fillTemplate(label);
    if (result == label && label.contains(QLatin1Char('\n'))) {
        QStringList lines = label.split(QLatin1Char('\n'));
        for (QString& line : lines)
            line = savedText(line);
        result = lines.join(QLatin1Char('\n'));
    }

    if (m_savedTextCache.size() >= kCacheLimit)
        m_savedTextCache.clear();
    m_savedTextCache.insert(label, result);
    return result;
}

QString LanguageManager::fillTemplate(const QString& label) const
{
    for (const SavedTemplate& candidate : m_templates) {
        const QRegularExpressionMatch match = candidate.pattern.match(label);
        if (!match.hasMatch())
            continue;
        QHash<int, QString> values;
        bool consistent = true;
        for (int group = 1; group <= match.lastCapturedIndex() && consistent; ++group) {
            const int number = candidate.placeholders.value(group - 1);
            const QString value = match.captured(group);
            const auto known = values.constFind(number);
            if (known != values.constEnd())
                consistent = *known == value;
            else
                values.insert(number, value);
        }
        if (!consistent)
            continue;

        // Placeholders the current translation has but the text did not supply stay as written.
        const QString translated = text(candidate.sourceText);
        QString result;
        qsizetype position = 0;
        for (auto it = placeholderToken().globalMatch(translated); it.hasNext();) {
            const QRegularExpressionMatch token = it.next();
            result += translated.mid(position, token.capturedStart() - position);
            result += values.value(token.captured(1).toInt(), token.captured(0));
            position = token.capturedEnd();
        }
        result += translated.mid(position);
        return result;
    }
    return label;
}

}  // namespace recovery
