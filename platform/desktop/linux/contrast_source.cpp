/*
 * Answers the desktop's high-contrast setting on Linux and reports when it may have changed. The
 * constructor takes the session bus and, when the GNOME schema and its key are installed, a
 * GSettings object; both are held until destruction and may be null. HighContrast asks the
 * environment override, then the portal's Settings.Read call, then the GNOME key, and the first
 * answer wins. Watch connects the portal's SettingChanged signal and the GNOME key's change
 * signal, and both lead to the one stored callback; unwatch undoes both and must run before the
 * bus or the GSettings object is released.
 */
#include "contrast_source.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kContrastKey = "contrast";
constexpr const char* kGnomeSchema = "org.gnome.desktop.a11y.interface";
constexpr const char* kGnomeKey = "high-contrast";
// A portal that does not answer within this time counts as absent; the caller is the UI thread.
constexpr int kPortalTimeoutMs = 250;

// The portal wraps the value in one or two variant layers depending on its version.
std::optional<bool> contrastFromVariant(GVariant* value)
{
    // An extra reference is taken so every layer, the outer one included, is released the same way
    // inside the loop while the caller keeps its own. For example, v(v(uint32 1)) unwraps twice
    // and gives true; any type other than uint32 gives nothing.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<bool> result;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        result = g_variant_get_uint32(inner) == 1;
    g_variant_unref(inner);
    return result;
}

class DesktopContrastSource final : public ContrastSource {
public:
    DesktopContrastSource()
    {
        // Errors are not reported: a null bus only means the portal is neither read nor watched.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
        // g_settings_new aborts the program for a schema that is not installed, and reading a
        // missing key does too, so the object is created only after both were found.
        GSettingsSchema* schema =
            schemas ? g_settings_schema_source_lookup(schemas, kGnomeSchema, TRUE) : nullptr;
        if (schema) {
            if (g_settings_schema_has_key(schema, kGnomeKey))
                gnome_ = g_settings_new(kGnomeSchema);
            g_settings_schema_unref(schema);
        }
    }

    ~DesktopContrastSource() override
    {
        // Disconnecting first ensures no signal reaches this object while its members are being
        // released.
        unwatch();
        if (gnome_)
            g_object_unref(gnome_);
        if (bus_)
            g_object_unref(bus_);
    }

    std::optional<bool> HighContrast() override
    {
        if (auto forced = ContrastOverride())
            return forced;
        if (auto portal = readPortal())
            return portal;
        if (gnome_)
            return g_settings_get_boolean(gnome_, kGnomeKey) != FALSE;
        return std::nullopt;
    }

    void Watch(std::function<void()> changed) override
    {
        // unwatch clears changed_, so the new callback is stored after it; an empty callback
        // leaves nothing connected.
        unwatch();
        changed_ = std::move(changed);
        if (!changed_)
            return;
        if (bus_) {
            // The bus filters on sender, interface, signal, path and first argument (the
            // namespace); the key is still checked in onPortalSignal.
            subscription_ = g_dbus_connection_signal_subscribe(
                bus_, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearanceNamespace,
                G_DBUS_SIGNAL_FLAGS_NONE, &DesktopContrastSource::onPortalSignal, this, nullptr);
        }
        if (gnome_) {
            gnomeHandler_ = g_signal_connect(gnome_, "changed::high-contrast",
                                             G_CALLBACK(&DesktopContrastSource::onGnomeChanged), this);
        }
    }

private:
    std::optional<bool> readPortal()
    {
        if (!bus_)
            return std::nullopt;
        // NO_AUTO_START keeps the call from launching a portal that is not running, and the
        // timeout bounds the wait on the UI thread. The expected reply type "(v)" makes child 0
        // the wrapped value.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kPortalName, kPortalPath, kSettingsInterface, "Read",
            g_variant_new("(ss)", kAppearanceNamespace, kContrastKey), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, nullptr);
        if (!reply)
            return std::nullopt;
        GVariant* value = g_variant_get_child_value(reply, 0);
        std::optional<bool> result = contrastFromVariant(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        return result;
    }

    void unwatch()
    {
        // A zero id or a null owner means nothing was connected.
        if (subscription_ && bus_)
            g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        subscription_ = 0;
        if (gnomeHandler_ && gnome_)
            g_signal_handler_disconnect(gnome_, gnomeHandler_);
        gnomeHandler_ = 0;
        changed_ = nullptr;
    }

    static void onPortalSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer self)
    {
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // The type is checked before unpacking because g_variant_get requires the format to match.
        // "&s" borrows the strings, but "v" returns a new reference that must be released.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
            return;
        g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
        const bool ours = std::string_view(ns) == kAppearanceNamespace && std::string_view(key) == kContrastKey;
        g_variant_unref(value);
        auto* source = static_cast<DesktopContrastSource*>(self);
        if (ours && source->changed_)
            source->changed_();
    }

    static void onGnomeChanged(GSettings*, const gchar*, gpointer self)
    {
        auto* source = static_cast<DesktopContrastSource*>(self);
        if (source->changed_)
            source->changed_();
    }

    GDBusConnection* bus_ = nullptr;
    GSettings* gnome_ = nullptr;
    guint subscription_ = 0;
    gulong gnomeHandler_ = 0;
    std::function<void()> changed_;
};

}  // namespace

std::optional<bool> ContrastOverride()
{
    const char* value = std::getenv("KORVEL_HIGH_CONTRAST");
    if (!value)
        return std::nullopt;
    const std::string_view text(value);
    // Matching is exact and case-sensitive, so "TRUE" or "yes" gives nothing.
    if (text == "1" || text == "on" || text == "true")
        return true;
    if (text == "0" || text == "off" || text == "false")
        return false;
    return std::nullopt;
}

std::unique_ptr<ContrastSource> CreateDesktopContrastSource()
{
    return std::make_unique<DesktopContrastSource>();
}

}  // namespace platform
