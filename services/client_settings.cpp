/*
 * Loads five yes/no preferences from the settings store when constructed. Each setter writes all
 * five back through save, which flushes them and emits changed. The diagnostics log lives in the
 * application's local data folder. recordEvent appends to it only when diagnostics are on and the
 * name is one of three known events, and starts it afresh once it has grown large.
 * clearDiagnostics removes the log and sets a status text. Status, size and the preferences all
 * share the one changed signal.
 */
#include "client_settings.h"

#include "service_text.h"

#include "legal_documents.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace recovery::services {

namespace {

// The constructor and save must use the same key names, or a saved value would never be read back.
constexpr char kPreserveDirectoriesKey[] = "preferences/preserveDirectories";
constexpr char kSkipExistingKey[] = "preferences/skipExisting";
constexpr char kOpenAfterSaveKey[] = "preferences/openAfterSave";
constexpr char kRememberHistoryKey[] = "preferences/rememberHistory";
constexpr char kDiagnosticsKey[] = "preferences/diagnostics";

// The log starts afresh at the first event after it has grown past this size.
constexpr qint64 kLogRestartSize = 262144;

// Only these three names ever reach the log; recordEvent drops any other name, so no caller text
// is written.
bool isKnownEvent(const QString& name)
{
    return name == QLatin1String("app.started") || name == QLatin1String("scan.completed")
        || name == QLatin1String("recovery.completed");
}

}  // namespace

// The defaults for absent keys match the member initialisers and resetDefaults: directories
// preserved and history remembered are on, the other three are off.
ClientSettings::ClientSettings(QObject* parent) : QObject(parent)
{
    const QSettings settings;
    m_preserveDirectories = settings.value(kPreserveDirectoriesKey, true).toBool();
    m_skipExisting = settings.value(kSkipExistingKey, false).toBool();
    m_openAfterSave = settings.value(kOpenAfterSaveKey, false).toBool();
    m_rememberHistory = settings.value(kRememberHistoryKey, true).toBool();
    m_diagnosticsEnabled = settings.value(kDiagnosticsKey, false).toBool();
}

// Reports the raw byte count: a 1500-byte log gives "1500 B", and a missing log gives "0 B".
QString ClientSettings::diagnosticsSize() const
{
    const QFileInfo log(diagnosticPath());
    const qint64 size = log.exists() ? log.size() : 0;
    return QString::number(size) + QLatin1String(" B");
}

QString ClientSettings::version() const
{
    return QCoreApplication::applicationVersion();
}

void ClientSettings::setPreserveDirectories(bool value)
{
    m_preserveDirectories = value;
    save();
}

void ClientSettings::setSkipExisting(bool value)
{
    m_skipExisting = value;
    save();
}

void ClientSettings::setOpenAfterSave(bool value)
{
    m_openAfterSave = value;
    save();
}

void ClientSettings::setRememberHistory(bool value)
{
    m_rememberHistory = value;
    save();
}

void ClientSettings::setDiagnosticsEnabled(bool value)
{
    m_diagnosticsEnabled = value;
    save();
}

// sync writes to storage at once, so a settings object opened later sees these values; changed is
// emitted even when nothing differed.
void ClientSettings::save()
{
    QSettings settings;
    settings.setValue(kPreserveDirectoriesKey, m_preserveDirectories);
    settings.setValue(kSkipExistingKey, m_skipExisting);
    settings.setValue(kOpenAfterSaveKey, m_openAfterSave);
    settings.setValue(kRememberHistoryKey, m_rememberHistory);
    settings.setValue(kDiagnosticsKey, m_diagnosticsEnabled);
    settings.sync();
    emit changed();
}

// The status is set before save, so the one changed signal that save emits also carries the new
// status.
void ClientSettings::resetDefaults()
{
    m_preserveDirectories = true;
    m_skipExisting = false;
    m_openAfterSave = false;
    m_rememberHistory = true;
    m_diagnosticsEnabled = false;
    m_status = trRecovery("已恢复默认设置；账号、扫描记录和恢复文件保持不变");
    save();
}

// A missing log counts as cleared, so clearing twice reports success both times.
void ClientSettings::clearDiagnostics()
{
    const QString path = diagnosticPath();
    const QFileInfo log(path);
    // A link is never followed or removed, dangling or not: the log is only ever our own plain file.
    if (log.isSymLink())
        m_status = trRecovery("无法清除诊断日志");
    else if (!log.exists() || QFile::remove(path))
        m_status = trRecovery("已清除本地诊断日志，不影响扫描结果和恢复文件");
    else
        m_status = trRecovery("无法清除诊断日志");
    emit changed();
}

QString ClientSettings::legalDocument(const QString& name) const
{
    return legal::document(name);
}

void ClientSettings::recordEvent(const QString& name)
{
    if (!m_diagnosticsEnabled || !isKnownEvent(name))
        return;
    const QString path = diagnosticPath();
    const QFileInfo log(path);
    if (log.isSymLink())
        return;
    // Anything but a plain file (a folder, a pipe that would block the interface) is left alone.
    if (log.exists() && !log.isFile())
        return;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(log.absolutePath()))
        return;
    QFile file(path);
    // A log of 262145 bytes is truncated and the new line becomes its only content; at exactly
    // 262144 bytes the line is still appended, so before a restart the log exceeds the limit by at
    // most one line.
    const QIODevice::OpenMode mode = log.exists() && log.size() > kLogRestartSize
        ? QIODevice::WriteOnly | QIODevice::Truncate
        : QIODevice::WriteOnly | QIODevice::Append;
    if (!file.open(mode))
        return;
    // Each line holds three space-separated parts: the UTC time in ISO form, the event name and
    // the application version.
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + name
        + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n');
    file.write(line.toUtf8());
    file.close();
    emit changed();
}

// The location is asked of QStandardPaths on each call, so it follows the application's
// organisation and name settings.
QString ClientSettings::diagnosticPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QLatin1String("/recovery-events.log");
}

}  // namespace recovery::services
