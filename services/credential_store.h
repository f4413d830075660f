// Keeps the account's refresh token across runs, in the desktop's Secret Service, so that the token
// never lies in the settings in clear. The settings key holds only a handle naming the stored item
// ("secret-service:" and 32 hexadecimal digits, Base64-encoded); the token itself exists in memory only.
//
// Without a reachable, unlocked Secret Service nothing is stored: saving fails and the caller tells the
// user that the session cannot be kept. A handle that names no item of this user (damaged, or copied
// from another user's settings) is discarded on load.
//
// User-interface thread only. Each operation opens the settings afresh.
#pragma once

#include <QString>

namespace recovery::services {

class CredentialStore {
public:
    static QString settingsKey();

    // True when the token is stored, or an empty token removed the stored one. On false, whatever was
    // stored before stays as it was.
    bool saveRefreshToken(const QString& token) const;
    // The stored token, or empty.
    QString loadRefreshToken() const;
    // Removes the stored token.
    void clear() const;
};

}  // namespace recovery::services
