// A translator over one of the project's JSON catalogs, looked up by source text alone, as the
// application's language manager does. Lets tests switch the real English catalog in and out.
#pragma once

#include <QHash>
#include <QString>
#include <QTranslator>

namespace recovery::services::testing {

class CatalogTranslator : public QTranslator {
public:
    // Loads resources/i18n/<code>.json; false when it is missing or not a JSON object.
    bool loadCatalog(const QString& code);

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return m_texts.isEmpty(); }

    const QHash<QString, QString>& texts() const { return m_texts; }

private:
    QHash<QString, QString> m_texts;
};

}  // namespace recovery::services::testing
