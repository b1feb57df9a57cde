/*
 * Builds the desktop's signal sources and joins them into one ContextSignals. makeContextSignals
 * takes what the caller supplies and fills each gap from the matching factory; the calendar
 * factory also reads the preference store. Ownership of every source moves into the object built.
 */
#include "Platform/DesktopSignalSources.h"

#include <QSettings>
#include <QStringList>

#include "Platform/DBusPresenceSource.h"
#include "Platform/QSettingsPreferenceStore.h"
#include "Signals/X11DisplayPowerSource.h"
#include "Signals/X11FrontmostApplicationSource.h"

namespace orvane {

std::optional<std::vector<std::string>> DesktopSignalSources::calendarSourcesPreference() {
    const std::unique_ptr<QSettings> settings = QSettingsPreferenceStore::applicationSettings();
    const QString key = QStringLiteral("Orvane.calendarSources");
    // An unset key and an empty list differ: unset leads makeCalendarStore to the default
    // locations, while a list holding only blanks gives an empty vector and so userSources with no
    // location. Entries are trimmed, so {" /a.ics ", " "} becomes {"/a.ics"}.
    if (!settings->contains(key)) return std::nullopt;
    std::vector<std::string> locations;
    for (const QString& location : settings->value(key).toStringList()) {
        if (!location.trimmed().isEmpty()) locations.push_back(location.trimmed().toStdString());
    }
    return locations;
}

std::unique_ptr<ContextSignals> DesktopSignalSources::makeContextSignals(
    const std::filesystem::path& appsConfig, std::unique_ptr<FrontmostApplicationSource> frontmost,
    std::unique_ptr<CalendarStore> calendar, std::unique_ptr<SystemPresenceMonitor> presence,
    std::function<ContextSignals::Clock::time_point()> now) {
    // Each argument is checked by itself, so a caller can replace one source and keep the
    // desktop's others.
    if (!frontmost) frontmost = makeFrontmostSource();
    if (!calendar) calendar = makeCalendarStore();
    if (!presence) presence = makePresenceMonitor();
    // Calling an empty std::function throws, so it is filled before being handed on.
    if (!now) now = ContextSignals::Clock::now;
    return std::make_unique<ContextSignals>(AppBuckets(appsConfig), activityTauSeconds, std::move(frontmost),
                                            std::move(calendar), std::move(presence), std::move(now));
}

std::unique_ptr<IcsCalendarStore> DesktopSignalSources::makeCalendarStore() {
    auto preferred = calendarSourcesPreference();
    return std::make_unique<IcsCalendarStore>(preferred ? IcsCalendarStore::userSources(*preferred)
                                                        : IcsCalendarStore::defaultSources());
}

std::unique_ptr<FrontmostApplicationSource> DesktopSignalSources::makeFrontmostSource() {
    return std::make_unique<X11FrontmostApplicationSource>();
}

std::unique_ptr<SystemPresenceMonitor> DesktopSignalSources::makePresenceMonitor() {
    std::vector<std::unique_ptr<PresenceEventSource>> sources;
    sources.push_back(std::make_unique<DBusPresenceSource>());
    sources.push_back(std::make_unique<X11DisplayPowerSource>());
    return std::make_unique<SystemPresenceMonitor>(std::move(sources));
}

}  // namespace orvane
