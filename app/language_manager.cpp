/*
 * Picks the interface language at start-up. A non-empty override wins; otherwise startupLanguage
 * decides from the settings, an installer file beside the executable and the system default. Any
 * code outside the table becomes en_US. applyLanguage is the only place that swaps translators and
 * moves current and selected. setSelected adds persistence and the changed signal, which
 * attachEngine wires to QML retranslation. The two functions built in attachEngine read current
 * before delegating, so bindings that call them run again after changed.
 */
#include "language_manager.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QQmlEngine>
#include <QSettings>

namespace recovery {

namespace {

struct Language {
    const char* code;
    const char* nativeName;
};

// The interface languages in the order the language list shows them.
constexpr Language kLanguages[] = {
    {"zh_CN", "简体中文"}, {"zh_TW", "繁體中文"}, {"en_US", "English"},
    {"ja_JP", "日本語"},   {"ko_KR", "한국어"},   {"de_DE", "Deutsch"},
    {"fr_FR", "Français"}, {"it_IT", "Italiano"}, {"es_ES", "Español"},
};

// Simplified Chinese is the language of the source texts, so it has no catalog of its own.
const QString kSourceLanguage = QStringLiteral("zh_CN");

// Qt names its catalogs by language alone, except Chinese, whose two scripts differ.
QString qtCatalogSuffix(const QString& code)
{
    // For example, de_DE gives "de", but zh_TW stays "zh_TW".
    return code.startsWith(QLatin1String("zh_")) ? code : code.section(QLatin1Char('_'), 0, 0);
}

}  // namespace

QStringList LanguageManager::codes()
{
    QStringList list;
    for (const Language& language : kLanguages)
        list.append(QString::fromLatin1(language.code));
    return list;
}

QStringList LanguageManager::names()
{
    QStringList list;
    for (const Language& language : kLanguages)
        list.append(QString::fromUtf8(language.nativeName));
    return list;
}

LanguageManager::LanguageManager(QObject* parent, const QString& languageOverride, const QString& catalogFolder)
    : QObject(parent), m_catalogFolder(catalogFolder)
{
    const QString systemDefault = systemDefaultFor(QLocale::system().name());
    if (!languageOverride.isEmpty()) {
        m_current = languageOverride;
    } else {
        QSettings settings;
        m_current = startupLanguage(settings, QCoreApplication::applicationDirPath()
                                                  + QStringLiteral("/installer-language.ini"),
                                    systemDefault);
    }
    // This also covers an empty result from startupLanguage.
    if (!codes().contains(m_current))
        m_current = QStringLiteral("en_US");
    // Set here as well because applyLanguage can fail. In that case both keep the chosen code, and
    // no catalog is installed.
    m_selected = m_current;
    buildSavedTextTables();
    applyLanguage(m_current);
}

LanguageManager::~LanguageManager() = default;

QString LanguageManager::fontFamily() const
{
    // The Noto families that stand for each script's interface font on this platform.
    if (m_current == QLatin1String("zh_CN"))
        return QStringLiteral("Noto Sans CJK SC");
    if (m_current == QLatin1String("zh_TW"))
        return QStringLiteral("Noto Sans CJK TC");
    if (m_current == QLatin1String("ja_JP"))
        return QStringLiteral("Noto Sans CJK JP");
    if (m_current == QLatin1String("ko_KR"))
        return QStringLiteral("Noto Sans CJK KR");
    return QStringLiteral("Noto Sans");
}

bool LanguageManager::applyLanguage(const QString& code)
{
    QJsonObject catalog;
    // The source language needs no file, so applying it cannot fail.
    if (code != kSourceLanguage) {
        QFile file(catalogPath(code));
        // A missing or unreadable file, a non-object document or an empty catalog returns before
        // anything is touched, so the previous language stays fully in force.
        if (!file.open(QIODevice::ReadOnly))
            return false;
        catalog = QJsonDocument::fromJson(file.readAll()).object();
        if (catalog.isEmpty())
            return false;
    }

    // All three translators are removed first, so a language without a Qt catalog does not keep
    // the previous language's translations.
    QCoreApplication::removeTranslator(&m_catalogTranslator);
    QCoreApplication::removeTranslator(&m_qtBaseTranslator);
    QCoreApplication::removeTranslator(&m_qtDeclarativeTranslator);

    m_selected = code;
    m_current = m_selected;
    // Cached saved-text results were made for the old language.
    m_savedTextCache.clear();
    // Number and date formatting now follow the chosen language as well.
    QLocale::setDefault(QLocale(m_current));

    // Replaced only while uninstalled: other threads may be translating through it.
    m_catalogTranslator.catalog = catalog;
    if (m_current != kSourceLanguage)
        QCoreApplication::installTranslator(&m_catalogTranslator);

    // Qt's own catalogs; a language without one keeps Qt's English for that module.
    const QString suffix = qtCatalogSuffix(m_current);
    // If no Qt catalog exists for the suffix, load fails and that translator stays uninstalled.
    if (m_qtBaseTranslator.load(QStringLiteral(":/i18n/qt/qtbase_") + suffix + QStringLiteral(".qm")))
        QCoreApplication::installTranslator(&m_qtBaseTranslator);
    if (m_qtDeclarativeTranslator.load(QStringLiteral(":/i18n/qt/qtdeclarative_") + suffix
                                       + QStringLiteral(".qm")))
        QCoreApplication::installTranslator(&m_qtDeclarativeTranslator);
    return true;
}

void LanguageManager::setSelected(const QString& code)
{
    // Unknown codes and the language already selected are ignored, so changed is emitted only for
    // a real switch.
    if (!codes().contains(code) || code == m_selected)
        return;
    if (!applyLanguage(code))
        return;
    // The choice is stored only after the switch succeeds, so a broken catalog never becomes the
    // saved preference.
    QSettings().setValue(QStringLiteral("preferences/language"), code);
    emit changed();
}

void LanguageManager::attachEngine(QQmlEngine* engine)
{
    // Only the connection to the previous engine is dropped.
    if (m_engine)
        disconnect(m_retranslateConnection);
    m_retranslateConnection = {};
    // The old functions belong to the previous engine. They are cleared before the early return,
    // so a null engine leaves both properties empty.
    m_textFunction = QJSValue();
    m_savedTextFunction = QJSValue();
    m_engine = engine;
    if (!engine)
        return;
    m_retranslateConnection = connect(this, &LanguageManager::changed, engine, &QQmlEngine::retranslate);

    // The engine must never take this object for its own when it wraps it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    // The factory closes over the wrapped manager. In each function, void discards the value of
    // current; the read alone records the dependency in the calling binding.
    const QJSValue factory = engine->evaluate(QStringLiteral(
        "(function (manager) {"
        "    return ["
        "        function (source) { void manager.current; return manager.lookUpText(source); },"
        "        function (label) { void manager.current; return manager.lookUpSavedText(label); }"
        "    ];"
        "})"));
    // The result is a JS array whose elements 0 and 1 are the text and savedText functions.
    const QJSValue pair = factory.call({engine->newQObject(this)});
    m_textFunction = pair.property(0);
    m_savedTextFunction = pair.property(1);
}

QString LanguageManager::text(const QString& source) const
{
    // The installed translators are asked under the context "Recovery" with n = -1. If none has
    // the text, Qt returns the source itself.
    return QCoreApplication::translate("Recovery", source.toUtf8().constData(), nullptr, -1);
}

}  // namespace recovery
