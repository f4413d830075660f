/*
 * Keeps, finds and clears secrets in the session's Secret Service through libsecret's blocking
 * calls. Each public function opens its own connection, builds an attribute table for the one
 * shared schema, makes one libsecret call and releases what it took before returning. Items match
 * on application and purpose, and also on handle when one is given. takeError turns a GError into
 * text and frees it.
 */
#include "secret_store.h"

#include <libsecret/secret.h>

namespace platform {

namespace {

// Written as the application attribute of each stored item and each search, so lookups and clears
// match only items carrying this value.
constexpr const char* kApplication = "korvel-data-recovery";

// The attribute names must match the keys that attributes() inserts. The nullptr entry ends the
// list, as libsecret schemas require.
const SecretSchema* schema()
{
    static const SecretSchema value = {
        "com.korvel.DataRecovery.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"handle", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

// The table owns copies of its keys and values, freed by g_free on unref. A null handle leaves the
// handle key out, so the search then matches every handle of the purpose; ClearSecrets relies on
// this.
GHashTable* attributes(const std::string& purpose, const std::string* handle)
{
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("application"), g_strdup(kApplication));
    g_hash_table_insert(table, g_strdup("purpose"), g_strdup(purpose.c_str()));
    if (handle)
        g_hash_table_insert(table, g_strdup("handle"), g_strdup(handle->c_str()));
    return table;
}

// Clears the error so the caller's variable is null again; the fallback covers an error that is
// missing or has no message.
std::string takeError(GError*& error, const char* fallback)
{
    std::string text = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

// A connection to the session's Secret Service with an open session for transferring secrets, or null.
SecretService* connect(GError** error)
{
    return secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION), nullptr, error);
}

}  // namespace

// CREATE_REPLACE overwrites an item with the same attributes instead of adding a second one. ok
// becomes true only when libsecret returns the item; every other path sets error.
SecretStoreResult StoreSecret(const std::string& purpose, const std::string& handle, const std::string& label,
                              const std::string& secret)
{
    SecretStoreResult result;
    GError* error = nullptr;
    SecretService* service = connect(&error);
    if (!service) {
        result.error = takeError(error, "no Secret Service");
        return result;
    }
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (!collection) {
        result.error = takeError(error, "no default collection");
    } else if (secret_collection_get_locked(collection)) {
        // Unlocking would mean a prompt; a locked store is an unavailable store.
        result.error = "the default collection is locked";
    } else {
        GHashTable* attrs = attributes(purpose, &handle);
        SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
        SecretItem* item = secret_item_create_sync(collection, schema(), attrs, label.c_str(), value,
                                                   SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
        if (item) {
            result.ok = true;
            g_object_unref(item);
        } else {
            result.error = takeError(error, "the item could not be stored");
        }
        secret_value_unref(value);
        g_hash_table_unref(attrs);
    }
    if (collection)
        g_object_unref(collection);
    g_object_unref(service);
    return result;
}

// result starts as Unavailable, so a failed connection returns Unavailable with an empty secret.
SecretLookup LookupSecret(const std::string& purpose, const std::string& handle)
{
    SecretLookup result;
    GError* error = nullptr;
    SecretService* service = connect(&error);
    if (!service) {
        g_clear_error(&error);
        return result;
    }
    GHashTable* attrs = attributes(purpose, &handle);
    // No SECRET_SEARCH_UNLOCK: a locked item is not offered for unlocking (that would prompt).
    GList* items = secret_service_search_sync(service, schema(), attrs, SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    // A search error gives Unavailable. A clean search gives Missing, which stays until the loop
    // finds an unlocked item whose secret was loaded.
    result.status = error ? SecretLookup::Status::Unavailable : SecretLookup::Status::Missing;
    g_clear_error(&error);
    g_hash_table_unref(attrs);
    // Stops at the first usable item. Locked items are skipped, so a search returning only locked
    // items reports Missing.
    for (GList* node = items; node && result.status != SecretLookup::Status::Found; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item))
            continue;
        if (SecretValue* value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            result.secret.assign(bytes, length);
            result.status = SecretLookup::Status::Found;
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return result;
}

// Returns false when the connection fails or the clear fails with a D-Bus error. Other errors,
// such as nothing matching, still count as success.
bool ClearSecrets(const std::string& purpose)
{
    GError* error = nullptr;
    SecretService* service = connect(&error);
    if (!service) {
        g_clear_error(&error);
        return false;
    }
    GHashTable* attrs = attributes(purpose, nullptr);
    secret_service_clear_sync(service, schema(), attrs, nullptr, &error);
    // "Nothing matched" is not a failure; only a service that did not answer is.
    const bool ok = !error || error->domain != G_DBUS_ERROR;
    g_clear_error(&error);
    g_hash_table_unref(attrs);
    g_object_unref(service);
    return ok;
}

}  // namespace platform
