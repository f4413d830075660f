// The desktop's high-contrast setting. Kept apart from the rest of platform/ because it talks to the
// desktop session (D-Bus, GSettings), which the scanning engine must never depend on.
//
// Where the answer comes from, first that answers wins:
//   1. the override KORVEL_HIGH_CONTRAST=1|0 in the environment (tests, desktops with neither of the next two),
//   2. the desktop portal's appearance setting "contrast" (org.freedesktop.appearance; 1 = high),
//   3. GNOME's org.gnome.desktop.a11y.interface "high-contrast" key, when that schema is installed.
// With none of them the source cannot tell, and the caller decides (the system then counts as normal).
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace platform {

class ContrastSource {
public:
    virtual ~ContrastSource() = default;

    // The current setting, or nothing when no source could be asked. Blocks for at most a fraction
    // of a second when the session bus does not answer.
    virtual std::optional<bool> HighContrast() = 0;

    // Calls `changed` whenever the desktop reports that the setting may have changed. The call comes
    // from the default GLib main context, which is the user-interface thread's event loop under Qt's
    // GLib event dispatcher; the callback must not block. A later Watch replaces the earlier one.
    virtual void Watch(std::function<void()> changed) = 0;
};

// The desktop session's source as described above.
std::unique_ptr<ContrastSource> CreateDesktopContrastSource();

// Reads the override variable alone: 1/on/true -> high, 0/off/false -> normal, anything else -> nothing.
std::optional<bool> ContrastOverride();

}  // namespace platform
