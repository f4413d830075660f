// Which language the application starts in: the installer's choice once per installer revision, then
// the user's stored choice, then the system language.
#include "language_manager.h"

#include <QFileInfo>
#include <QSettings>

namespace recovery {

namespace {

const QString kLanguageKey = QStringLiteral("preferences/language");
const QString kRevisionKey = QStringLiteral("preferences/installLanguageRevision");
constexpr qsizetype kLongestRevision = 128;

}  // namespace

QString LanguageManager::systemDefaultFor(const QString& localeName)
{
    if (localeName.startsWith(QLatin1String("zh"))) {
        // Hong Kong and Macau read Traditional characters; Singapore reads Simplified ones.
        static const QStringList traditional = {QStringLiteral("zh_TW"), QStringLiteral("zh_HK"),
                                                QStringLiteral("zh_MO")};
        return traditional.contains(localeName) ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN");
    }
    const QString language = localeName.section(QLatin1Char('_'), 0, 0);
    QString result = QStringLiteral("en_US");
    for (const QString& code : codes()) {
        if (code.startsWith(language + QLatin1Char('_')))
            result = code;
    }
    return result;
}

QString LanguageManager::startupLanguage(QSettings& settings, const QString& installerFile,
                                         const QString& systemDefault)
{
    const QStringList known = codes();
    QString fallback = known.contains(systemDefault) ? systemDefault : QStringLiteral("en_US");

    if (!installerFile.isEmpty() && QFileInfo::exists(installerFile)) {
        QSettings installer(installerFile, QSettings::IniFormat);
        const QString language = installer.value(QStringLiteral("Install/Language")).toString();
        const QString revision = installer.value(QStringLiteral("Install/Revision")).toString();
        if (installer.status() == QSettings::NoError && known.contains(language) && !revision.isEmpty()
            && revision.size() <= kLongestRevision) {
            fallback = language;
            const QString marker = revision + QLatin1Char('/') + language;
            if (settings.value(kRevisionKey).toString() != marker) {
                // A new installation chose this language: it wins once, then the user's choice does.
                settings.setValue(kLanguageKey, language);
                settings.setValue(kRevisionKey, marker);
                settings.sync();
                return language;
            }
        }
    }

    const QString stored = settings.value(kLanguageKey, fallback).toString();
    return known.contains(stored) ? stored : fallback;
}

}  // namespace recovery
