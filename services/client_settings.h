// The user's persisted preferences, the opt-in local diagnostics log and the legal documents, exposed
// to the user interface as "preferences". User-interface thread only. The settings store is opened
// afresh for every read and write, so other readers of the same keys always see the last saved value.
#pragma once

#include <QObject>
#include <QString>

namespace recovery::services {

class ClientSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool preserveDirectories READ preserveDirectories WRITE setPreserveDirectories NOTIFY changed)
    Q_PROPERTY(bool skipExisting READ skipExisting WRITE setSkipExisting NOTIFY changed)
    Q_PROPERTY(bool openAfterSave READ openAfterSave WRITE setOpenAfterSave NOTIFY changed)
    Q_PROPERTY(bool rememberHistory READ rememberHistory WRITE setRememberHistory NOTIFY changed)
    Q_PROPERTY(bool diagnosticsEnabled READ diagnosticsEnabled WRITE setDiagnosticsEnabled NOTIFY changed)
    Q_PROPERTY(QString diagnosticsSize READ diagnosticsSize NOTIFY changed)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY changed)

public:
    explicit ClientSettings(QObject* parent = nullptr);

    bool preserveDirectories() const { return m_preserveDirectories; }
    bool skipExisting() const { return m_skipExisting; }
    bool openAfterSave() const { return m_openAfterSave; }
    bool rememberHistory() const { return m_rememberHistory; }
    bool diagnosticsEnabled() const { return m_diagnosticsEnabled; }
    QString diagnosticsSize() const;
    QString version() const;
    QString status() const { return m_status; }

    // Every setter stores its value and saves all five keys, also when the value is unchanged.
    void setPreserveDirectories(bool value);
    void setSkipExisting(bool value);
    void setOpenAfterSave(bool value);
    void setRememberHistory(bool value);
    void setDiagnosticsEnabled(bool value);
    void save();

    Q_INVOKABLE void resetDefaults();
    Q_INVOKABLE void clearDiagnostics();
    Q_INVOKABLE QString legalDocument(const QString& name) const;

    // Appends one line for one of the three known events when diagnostics are on; best effort and
    // silent on failure. Nothing but the time, the event name and the version is ever written.
    void recordEvent(const QString& name);

    static QString diagnosticPath();

signals:
    void changed();

private:
    bool m_preserveDirectories = true;
    bool m_skipExisting = false;
    bool m_openAfterSave = false;
    bool m_rememberHistory = true;
    bool m_diagnosticsEnabled = false;
    QString m_status;
};

}  // namespace recovery::services
