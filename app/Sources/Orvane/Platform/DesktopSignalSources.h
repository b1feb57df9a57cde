#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Signals/ContextSignals.h"
#include "Signals/FrontmostApplicationSource.h"
#include "Signals/IcsCalendarStore.h"
#include "Signals/SystemPresenceMonitor.h"

namespace orvane {

// The platform sources of the context signals on the Linux desktop, configured from the
// preference store. The presence monitor needs a running Qt event loop.
class DesktopSignalSources {
public:
    // How long the frontmost application's activity takes to fade from the mix.
    static constexpr double activityTauSeconds = 240;

    // The context signals over the apps file `appsConfig`; each source left null is the
    // desktop's own (below), `now` empty is the system clock.
    static std::unique_ptr<ContextSignals> makeContextSignals(
        const std::filesystem::path& appsConfig, std::unique_ptr<FrontmostApplicationSource> frontmost = nullptr,
        std::unique_ptr<CalendarStore> calendar = nullptr, std::unique_ptr<SystemPresenceMonitor> presence = nullptr,
        std::function<ContextSignals::Clock::time_point()> now = {});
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
