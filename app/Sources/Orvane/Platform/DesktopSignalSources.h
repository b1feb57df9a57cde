#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Signals/FrontmostApplicationSource.h"
#include "Signals/IcsCalendarStore.h"
#include "Signals/SystemPresenceMonitor.h"

namespace orvane {

// The platform sources of the context signals on the Linux desktop, configured from the
// preference store. The presence monitor needs a running Qt event loop.
class DesktopSignalSources {
public:
    // "Orvane.calendarSources" in the preference store; absent when the key is not set.
    static std::optional<std::vector<std::string>> calendarSourcesPreference();
    // The preferred calendar sources, else the default locations.
    static std::unique_ptr<IcsCalendarStore> makeCalendarStore();
    // The X11 active window on $DISPLAY (never an application without a display).
    static std::unique_ptr<FrontmostApplicationSource> makeFrontmostSource();
    // Sleep, lock (D-Bus) and display power (X11 DPMS).
    static std::unique_ptr<SystemPresenceMonitor> makePresenceMonitor();
};

}  // namespace orvane
