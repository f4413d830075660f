#include "catalog_translator.h"

#include <QJsonValue>

namespace recovery {

QString CatalogTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    if (!sourceText)
        return {};
    const QJsonValue value = catalog.value(QString::fromUtf8(sourceText));
    // A null text tells Qt that this translator has nothing, so the next one (or the source) is used.
    return value.isString() ? value.toString() : QString();
}

bool CatalogTranslator::isEmpty() const
{
    return catalog.isEmpty();
}

}  // namespace recovery
