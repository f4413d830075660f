// The application's translator over one JSON catalog: member names are the Simplified Chinese source
// texts, member values their translations. Contexts, disambiguations and plural numbers are ignored,
// because every source text is unique across the application.
#pragma once

#include <QJsonObject>
#include <QTranslator>

namespace recovery {

class CatalogTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;

    // Runs on any thread that translates (the engine worker and decoding threads too); it only reads
    // `catalog`, which the language manager replaces only while this translator is not installed.
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;

    QJsonObject catalog;
};

}  // namespace recovery
