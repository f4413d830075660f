/*
 * Checks how the high-contrast setting is resolved. KORVEL_HIGH_CONTRAST, read through
 * ContrastOverride, maps 1, on and true to true and 0, off and false to false, and gives no
 * override for the other values tried or when unset. A set override decides HighContrast even with
 * a desktop present. When KORVEL_FAKE_PORTAL is set, the last test reads the portal's contrast and
 * changes it over the session bus. It then spins the default GLib context so Watch callbacks can
 * arrive, and finally clears the callback. ScopedEnv restores each variable the tests set.
 */
#include "contrast_source.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// Sets one environment variable, or unsets it for a null value, and puts back the earlier value or
// its absence on destruction. name_ keeps the caller's pointer, so the name must outlive the
// object; the string literals used here do.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST(ContrastSource, OverrideValues)
{
    struct Case {
        const char* value;
        std::optional<bool> expected;
    };
    // The empty value, yes and 2 give no override, the same as the unset variable that nullptr
    // exercises.
    const Case cases[] = {{"1", true}, {"on", true},       {"true", true},  {"0", false},
                          {"off", false}, {"false", false}, {"", std::nullopt}, {"yes", std::nullopt},
                          {"2", std::nullopt}, {nullptr, std::nullopt}};
    for (const Case& c : cases) {
        ScopedEnv env("KORVEL_HIGH_CONTRAST", c.value);
        EXPECT_EQ(platform::ContrastOverride(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(ContrastSource, OverrideWinsOverTheDesktop)
{
    ScopedEnv env("KORVEL_HIGH_CONTRAST", "0");
    auto source = platform::CreateDesktopContrastSource();
    EXPECT_EQ(source->HighContrast(), false);
}

// Runs the default GLib context until `done` or two seconds have passed.
template <typename Done>
bool iterateUntil(Done done)
{
    // The deadline is fixed once, so the wait stays bounded however many events arrive; the
    // non-blocking iteration makes this a busy loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE);
    // Checks once more, so a condition met right at the deadline still counts.
    return done();
}

void setPortalContrast(unsigned value)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "SetContrast", g_variant_new("(u)", value), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    // ASSERT in a void helper only returns from the helper; the calling test keeps running, and
    // its later checks then fail.
    ASSERT_NE(reply, nullptr) << (error ? error->message : "");
    g_variant_unref(reply);
    g_object_unref(bus);
}

TEST(ContrastSource, ReadsAndWatchesTheDesktopPortal)
{
    if (!std::getenv("KORVEL_FAKE_PORTAL"))
        GTEST_SKIP() << "no desktop portal on this bus; the ctest entry runs this under a stand-in portal";
    ScopedEnv env("KORVEL_HIGH_CONTRAST", nullptr);
    auto source = platform::CreateDesktopContrastSource();
    // The portal this runs against must start with contrast on.
    EXPECT_EQ(source->HighContrast(), true);

    int calls = 0;
    source->Watch([&calls] { ++calls; });
    setPortalContrast(0);
    EXPECT_TRUE(iterateUntil([&] { return calls > 0; })) << "no change reported";
    EXPECT_EQ(source->HighContrast(), false);

    setPortalContrast(1);
    EXPECT_TRUE(iterateUntil([&] { return calls > 1; }));
    EXPECT_EQ(source->HighContrast(), true);

    // After Watch(nullptr) nothing is reported any more.
    source->Watch(nullptr);
    setPortalContrast(0);
    // The condition never holds, so this spins the full two seconds and gives a late signal time
    // to arrive before the count is checked.
    iterateUntil([] { return false; });
    EXPECT_EQ(calls, 2);
}

}  // namespace
