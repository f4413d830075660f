/*
 * Fills a source-text-to-translation table from a JSON catalog and answers Qt's lookups from it,
 * ignoring context, disambiguation and count.
 */
#include "catalog_translator.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace recovery::services::testing {

bool CatalogTranslator::loadCatalog(const QString& code)
{
    QFile file(QStringLiteral(KORVEL_I18N_DIR "/%1.json").arg(code));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument catalog = QJsonDocument::fromJson(file.readAll());
    if (!catalog.isObject())
        return false;
    // Cleared only after the new file parsed, so a failed load keeps the previous table;
    // non-string values become empty texts.
    m_texts.clear();
    const QJsonObject object = catalog.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        m_texts.insert(it.key(), it.value().toString());
    return true;
}

QString CatalogTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    return m_texts.value(QString::fromUtf8(sourceText));
}

}  // namespace recovery::services::testing
