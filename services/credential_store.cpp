#include "credential_store.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>

#include "secret_store.h"

namespace recovery::services {

namespace {

const char* const kPurpose = "refresh-token";
const char* const kLabel = "Korvel refresh token";
const QByteArray kHandlePrefix = QByteArrayLiteral("secret-service:");

// The handle in the stored value, or empty when the value is not one of ours.
QByteArray handleOf(const QByteArray& decoded)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    if (!decoded.startsWith(kHandlePrefix))
        return {};
    const QByteArray handle = decoded.mid(kHandlePrefix.size());
    return hex.match(QString::fromLatin1(handle)).hasMatch() ? handle : QByteArray();
}

QByteArray newHandle()
{
    QByteArray raw(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), 4);
    return raw.toHex();
}

}  // namespace

QString CredentialStore::settingsKey()
{
    return QStringLiteral("account/protectedRefreshToken");
}

bool CredentialStore::saveRefreshToken(const QString& token) const
{
    if (token.isEmpty()) {
        clear();
        return true;
    }
    QSettings settings;
    // Keep the handle of an earlier save, so the item is replaced instead of a second one made.
    QByteArray handle = handleOf(QByteArray::fromBase64(settings.value(settingsKey()).toByteArray()));
    if (handle.isEmpty())
        handle = newHandle();
    const QByteArray secret = token.toUtf8();
    const platform::SecretStoreResult stored =
        platform::StoreSecret(kPurpose, handle.toStdString(), kLabel, secret.toStdString());
    if (!stored.ok)
        return false;
    settings.setValue(settingsKey(), (kHandlePrefix + handle).toBase64());
    return true;
}

QString CredentialStore::loadRefreshToken() const
{
    QSettings settings;
    const QByteArray decoded = QByteArray::fromBase64(settings.value(settingsKey()).toByteArray());
    if (decoded.isEmpty())
        return {};
    const QByteArray handle = handleOf(decoded);
    if (handle.isEmpty()) {
        settings.remove(settingsKey());
        return {};
    }
    const platform::SecretLookup found = platform::LookupSecret(kPurpose, handle.toStdString());
    switch (found.status) {
    case platform::SecretLookup::Status::Found:
        return QString::fromUtf8(found.secret.data(), qsizetype(found.secret.size()));
    case platform::SecretLookup::Status::Missing:
        // Names no item of this user: damaged, or copied from elsewhere.
        settings.remove(settingsKey());
        return {};
    case platform::SecretLookup::Status::Unavailable:
        // The service may answer later (it starts with the session); the handle stays for then.
        return {};
    }
    return {};
}

void CredentialStore::clear() const
{
    QSettings settings;
    settings.remove(settingsKey());
    platform::ClearSecrets(kPurpose);
}

}  // namespace recovery::services
