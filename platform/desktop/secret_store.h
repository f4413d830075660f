// The desktop session's secret store (the Secret Service), for the one secret the application keeps:
// the account's refresh token. Secrets are stored in the user's default collection and found again by
// attributes; the application's own settings hold only a handle naming the item.
//
// No call ever shows a prompt: a locked collection or item counts as unavailable, like a session with
// no Secret Service at all. Blocking calls; use them off hot paths (they talk D-Bus).
#pragma once

#include <string>

namespace platform {

struct SecretStoreResult {
    bool ok = false;
    std::string error;  // why it failed, for diagnostics only (never shown with the secret)
};

// Stores `secret` in the default collection as the item labelled `label` with the attributes
// application=korvel-data-recovery, purpose=`purpose`, handle=`handle`, replacing an item with the
// same attributes. Fails when no Secret Service answers or the default collection is locked.
SecretStoreResult StoreSecret(const std::string& purpose, const std::string& handle, const std::string& label,
                              const std::string& secret);

struct SecretLookup {
    enum class Status { Found, Missing, Unavailable };
    Status status = Status::Unavailable;
    std::string secret;  // only with Found
};

// The secret of the item with these attributes. Missing when the service answered and holds no such
// unlocked item; Unavailable when no Secret Service answered (it may answer later).
SecretLookup LookupSecret(const std::string& purpose, const std::string& handle);

// Removes every item of this application and purpose (all handles). True when the service answered.
bool ClearSecrets(const std::string& purpose);

}  // namespace platform
