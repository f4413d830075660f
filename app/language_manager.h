// The interface language: which one is in force, its catalog and Qt's own translations, the font family
// that suits it, and the mapping of texts the back end produced earlier (in any of the nine languages)
// into the current one. Exposed to the user interface as the context object "i18n".
//
// Lives on the user-interface thread; its properties, setSelected, text and savedText are used there
// only. Translations it installs are read by Qt from any thread.
#pragma once

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QTranslator>

#include "catalog_translator.h"

class QQmlEngine;
class QSettings;

namespace recovery {

class LanguageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString current READ current NOTIFY changed)
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY changed)
    Q_PROPERTY(QStringList codes READ codes CONSTANT)
    Q_PROPERTY(QStringList names READ names CONSTANT)
    Q_PROPERTY(bool restartRequired READ restartRequired NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY changed)
    // `i18n.text(source)` and `i18n.savedText(label)` in QML. They are functions held in properties
    // because a QML binding that calls a C++ method records no dependency, and this Qt has no way to mark
    // such a binding as a translation binding: the functions read `current`, so every binding that calls
    // them is evaluated again when the language changes.
    Q_PROPERTY(QJSValue text READ textFunction NOTIFY changed)
    Q_PROPERTY(QJSValue savedText READ savedTextFunction NOTIFY changed)

public:
    // One re-translation pattern: a whole text made from a catalog text by filling in its placeholders.
    struct SavedTemplate {
        QRegularExpression pattern;
        QString sourceText;
        QList<int> placeholders;  // the placeholder number of each capture group, in group order
        qsizetype literalLength = 0;  // characters of the text outside its placeholders
    };

    // An empty override lets the installer's choice, the stored preference or the system language decide.
    // The JSON catalogs are read from catalogFolder (tests give their own); Qt's come from ":/i18n/qt/".
    explicit LanguageManager(QObject* parent = nullptr, const QString& languageOverride = {},
                             const QString& catalogFolder = QStringLiteral(":/i18n/"));
    ~LanguageManager() override;

    static QStringList codes();
    static QStringList names();
    // The start-up language for a system locale name such as "de_AT" (before any stored choice).
    static QString systemDefaultFor(const QString& localeName);
    static QString startupLanguage(QSettings& settings, const QString& installerFile,
                                   const QString& systemDefault);

    QString current() const { return m_current; }
    QString selected() const { return m_selected; }
    bool restartRequired() const { return false; }
    QString fontFamily() const;

    void setSelected(const QString& code);
    bool applyLanguage(const QString& code);
    // Connects changed() to the engine's retranslate() and makes the QML functions in that engine.
    void attachEngine(QQmlEngine* engine);

    // The current translation of a catalog source text (the text itself where there is none).
    QString text(const QString& source) const;
    // The current-language form of a text made earlier in any supported language; unknown texts come
    // back unchanged, line by line.
    QString savedText(const QString& label) const;

    // What the QML functions call; use text() and savedText() from C++.
    Q_INVOKABLE QString lookUpText(const QString& source) const { return text(source); }
    Q_INVOKABLE QString lookUpSavedText(const QString& label) const { return savedText(label); }

signals:
    void changed();

private:
    QJSValue textFunction() const { return m_textFunction; }
    QJSValue savedTextFunction() const { return m_savedTextFunction; }
    void buildSavedTextTables();
    QString fillTemplate(const QString& label) const;

    QString catalogPath(const QString& code) const { return m_catalogFolder + code + QStringLiteral(".json"); }

    const QString m_catalogFolder;
    QPointer<QQmlEngine> m_engine;
    QString m_current;
    QString m_selected;
    CatalogTranslator m_catalogTranslator;
    QHash<QString, QString> m_reverseCatalog;
    QList<SavedTemplate> m_templates;
    mutable QHash<QString, QString> m_savedTextCache;
    QTranslator m_qtBaseTranslator;
    QTranslator m_qtDeclarativeTranslator;
    QJSValue m_textFunction;
    QJSValue m_savedTextFunction;
    QMetaObject::Connection m_retranslateConnection;
};

}  // namespace recovery
