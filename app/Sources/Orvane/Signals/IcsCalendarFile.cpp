#include "Signals/IcsCalendarFile.h"

#include <libical/ical.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "Shell/Error.h"

namespace orvane {

// Counts the recurrence steps of one expansion; beyond the limit the file is given up.
struct IcsWorkBudget {
    std::size_t left;
    void spend() {
        if (left == 0) throw Error("Calendar", 5, "its recurrence rules need too much work to expand; skipped");
        --left;
    }
};

namespace {

constexpr const char* calendarDomain = "Calendar";
// A guard against rules that would otherwise produce instances for a very long time.
constexpr int maxInstancesPerRule = 100000;
constexpr std::time_t secondsPerDay = 86400;
// Longer (unfolded) content lines are refused: no calendar needs them, and libical's
// unfolding takes time quadratic in a line's length.
constexpr std::size_t maxContentLineBytes = 1u << 20;

using Instances = std::map<std::time_t, std::time_t>;  // start → end

void configureLibical() {
    // libical aborts on its own errors by default; a broken file must never do that.
    static const bool configured = (icalerror_set_errors_are_fatal(0), true);
    (void)configured;
}

bool isCancelled(icalcomponent* event) { return icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED; }

std::optional<std::string> uidOf(icalcomponent* event) {
    const char* uid = icalcomponent_get_uid(event);
    return (uid && *uid) ? std::optional<std::string>(uid) : std::nullopt;
}

// The zone a TZID parameter names: a VTIMEZONE of the same calendar, else a system zone.
const icaltimezone* zoneNamed(const char* tzid, icalcomponent* event) {
    icalcomponent* calendar = icalcomponent_get_parent(event);
    if (calendar && icalcomponent_isa(calendar) == ICAL_VCALENDAR_COMPONENT) {
        if (icaltimezone* zone = icalcomponent_get_timezone(calendar, tzid)) return zone;
    }
    if (icaltimezone* zone = icaltimezone_get_builtin_timezone_from_tzid(tzid)) return zone;
    return icaltimezone_get_builtin_timezone(tzid);
}

// Attaches the zone of the property's TZID; without one a local time stays floating.
icaltimetype withZone(icaltimetype time, icalproperty* property, icalcomponent* event) {
    if (time.is_date || icaltime_is_utc(time)) return time;
    icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (tzid == nullptr) return time;
    if (const icaltimezone* zone = zoneNamed(icalparameter_get_tzid(tzid), event)) {
        time.zone = zone;
    }
    return time;
}

// The clock's time points count nanoseconds in 64 bits (years 1678 to 2262); a file's dates
// may lie far outside (year 411, 9999), so instants are held to what the clock can hold.
CalendarStore::TimePoint asTimePoint(std::time_t t) {
    constexpr std::time_t limit = 9'000'000'000;  // about 285 years either side of 1970
    return CalendarStore::TimePoint::clock::from_time_t(std::clamp<std::time_t>(t, -limit, limit));
}

// Floating times and dates are read on the user's local clock.
std::time_t instant(icaltimetype time) {
    if (time.zone != nullptr && !time.is_date) {
        return icaltime_as_timet_with_zone(time, time.zone);
    }
    std::tm tm{};
    tm.tm_year = time.year - 1900;
    tm.tm_mon = time.month - 1;
    tm.tm_mday = time.day;
    if (!time.is_date) {
        tm.tm_hour = time.hour;
        tm.tm_min = time.minute;
        tm.tm_sec = time.second;
    }
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The wall-clock reading of `t` in the zone (or local clock) of `like`.
icaltimetype wallClock(std::time_t t, icaltimetype like) {
    if (like.zone != nullptr && !like.is_date) return icaltime_from_timet_with_zone(t, 0, like.zone);
    std::tm tm{};
    localtime_r(&t, &tm);
    icaltimetype result = like;
    result.year = tm.tm_year + 1900;
    result.month = tm.tm_mon + 1;
    result.day = tm.tm_mday;
    if (!like.is_date) {
        result.hour = tm.tm_hour;
        result.minute = tm.tm_min;
        result.second = tm.tm_sec;
    }
    return result;
}

std::optional<icaltimetype> timeProperty(icalcomponent* event, icalproperty_kind kind) {
    icalproperty* property = icalcomponent_get_first_property(event, kind);
    if (property == nullptr) return std::nullopt;
    icalvalue* value = icalproperty_get_value(property);
    if (value == nullptr) return std::nullopt;
    icaltimetype time = icalvalue_get_datetime(value);
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) return std::nullopt;
    return withZone(time, property, event);
}

// Length of each instance: DTEND, else DURATION, else a day for dates and nothing for times.
std::time_t durationOf(icalcomponent* event, icaltimetype start) {
    if (auto end = timeProperty(event, ICAL_DTEND_PROPERTY)) return std::max<std::time_t>(0, instant(*end) - instant(start));
    if (icalproperty* p = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        return std::max(0, icaldurationtype_as_int(icalproperty_get_duration(p)));
    }
    return start.is_date ? secondsPerDay : 0;
}

// The window is [start, end); an instant event counts when it lies inside.
bool intersects(std::time_t s, std::time_t e, std::time_t start, std::time_t end) {
    return s < end && (e > start || (e == s && s >= start));
}

// The smallest step between two instances a rule can make, in seconds.
std::time_t finestStep(const icalrecurrencetype& rule) {
    auto has = [](const short* list) { return list[0] != ICAL_RECURRENCE_ARRAY_MAX; };
    if (rule.freq == ICAL_SECONDLY_RECURRENCE || has(rule.by_second)) return 1;
    if (rule.freq == ICAL_MINUTELY_RECURRENCE || has(rule.by_minute)) return 60;
    if (rule.freq == ICAL_HOURLY_RECURRENCE || has(rule.by_hour)) return 3600;
    return secondsPerDay;
}

// Whether a rule's COUNT cannot end it before `to`: it allows at least as many instances as
// could possibly fall between the first and `to` (twice the finest steps, for clock changes).
// Such a rule is expanded like an open-ended one, fast-forwarded to the window.
bool countOutlastsWindow(const icalrecurrencetype& rule, std::time_t first, std::time_t to) {
    if (rule.count <= 0) return true;
    if (to <= first) return true;
    const long double possible = 2.0L * (static_cast<long double>(to - first) / finestStep(rule) + 1);
    return static_cast<long double>(rule.count) >= possible;
}

void addRuleInstances(icalcomponent* master, icaltimetype dtstart, std::time_t duration, std::time_t from,
                      std::time_t to, Instances& out, IcsWorkBudget& budget) {
    const std::time_t first = instant(dtstart);
    for (icalproperty* p = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(master, ICAL_RRULE_PROPERTY)) {
        icalrecurrencetype rule = icalproperty_get_rrule(p);
        if (rule.freq == ICAL_NO_RECURRENCE) continue;
        if (rule.count > 0 && countOutlastsWindow(rule, first, to)) rule.count = 0;
        // Skip ahead to the window; the margin keeps instances that started before it (a day
        // for daily and coarser rules, two hours, past any clock change, for finer ones).
        const std::time_t margin = finestStep(rule) < secondsPerDay ? 2 * 3600 : secondsPerDay;
        const std::time_t skipTo = from - duration - margin;
        if (!icaltime_is_null_time(rule.until)) {
            icaltimetype until = rule.until;
            if (until.zone == nullptr && !icaltime_is_utc(until)) until.zone = dtstart.zone;
            if (instant(until) < skipTo) continue;
        }
        icalrecur_iterator* it = icalrecur_iterator_new(rule, dtstart);
        if (it == nullptr) continue;
        if (rule.count == 0 && skipTo > first) icalrecur_iterator_set_start(it, wallClock(skipTo, dtstart));
        for (int i = 0; i < maxInstancesPerRule; ++i) {
            try {
                budget.spend();
            } catch (...) {
                icalrecur_iterator_free(it);
                throw;
            }
            icaltimetype next = icalrecur_iterator_next(it);
            if (icaltime_is_null_time(next)) break;
            next.zone = dtstart.zone;
            const std::time_t s = instant(next);
            if (s >= to) break;
            if (intersects(s, s + duration, from, to)) out[s] = s + duration;
        }
        icalrecur_iterator_free(it);
    }
}

void addExtraDates(icalcomponent* master, std::time_t duration, Instances& out) {
    for (icalproperty* p = icalcomponent_get_first_property(master, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(master, ICAL_RDATE_PROPERTY)) {
        icaldatetimeperiodtype rdate = icalproperty_get_rdate(p);
        if (!icaltime_is_null_time(rdate.time)) {
            const std::time_t s = instant(withZone(rdate.time, p, master));
            out[s] = s + duration;
        } else if (!icaltime_is_null_time(rdate.period.start)) {
            const std::time_t s = instant(withZone(rdate.period.start, p, master));
            const std::time_t e = icaltime_is_null_time(rdate.period.end)
                                      ? s + icaldurationtype_as_int(rdate.period.duration)
                                      : instant(withZone(rdate.period.end, p, master));
            out[s] = std::max(s, e);
        }
    }
}

void removeExceptionDates(icalcomponent* master, Instances& instances) {
    for (icalproperty* p = icalcomponent_get_first_property(master, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(master, ICAL_EXDATE_PROPERTY)) {
        instances.erase(instant(withZone(icalproperty_get_exdate(p), p, master)));
    }
}

// The length of the longest content line once folded lines (continued by a leading space
// or tab) are joined.
std::size_t longestContentLine(const std::string& text) {
    std::size_t longest = 0, current = 0, lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const bool continues = text[lineStart] == ' ' || text[lineStart] == '\t';
        current = (continues ? current : 0) + (lineEnd - lineStart);
        longest = std::max(longest, current);
        lineStart = lineEnd + 1;
    }
    return longest;
}

// Time-zone observances recur yearly in every real zone; one that changes more often than
// daily (or lists several hours, minutes or seconds) would make libical expand millions of
// transitions. Such a zone is dropped, and times naming it fall back to the system zone of
// that name or stay floating.
bool runawayObservance(icalcomponent* observance) {
    auto listed = [](const short* list) {
        int n = 0;
        while (n < ICAL_BY_SECOND_SIZE && list[n] != ICAL_RECURRENCE_ARRAY_MAX) ++n;
        return n;
    };
    for (icalproperty* p = icalcomponent_get_first_property(observance, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(observance, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(p);
        if (rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
            rule.freq == ICAL_HOURLY_RECURRENCE) {
            return true;
        }
        if (listed(rule.by_hour) > 1 || listed(rule.by_minute) > 1 || listed(rule.by_second) > 1) return true;
    }
    return false;
}

int dropRunawayTimeZones(icalcomponent* calendar) {
    std::vector<icalcomponent*> runaway;
    for (icalcomponent* zone = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); zone;
         zone = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
        for (icalcomponent* o = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); o;
             o = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT)) {
            if (runawayObservance(o)) {
                runaway.push_back(zone);
                break;
            }
        }
    }
    for (icalcomponent* zone : runaway) {
        icalcomponent_remove_component(calendar, zone);
        icalcomponent_free(zone);
    }
    return static_cast<int>(runaway.size());
}

// An override's SEQUENCE; a later revision of the same instance replaces an earlier one.
int sequenceOf(icalcomponent* event) {
    icalproperty* p = icalcomponent_get_first_property(event, ICAL_SEQUENCE_PROPERTY);
    return p ? icalproperty_get_sequence(p) : 0;
}

}  // namespace

IcsCalendarFile::IcsCalendarFile(const std::string& text) {
    configureLibical();
    if (longestContentLine(text) > maxContentLineBytes) {
        throw Error(calendarDomain, 4, "a content line is longer than 1 MiB; skipped");
    }
    root_ = icalparser_parse_string(text.c_str());
    if (root_ == nullptr) throw Error(calendarDomain, 1, "not a complete iCalendar file");
    std::map<std::string, std::size_t> byUID;
    switch (icalcomponent_isa(root_)) {
        case ICAL_VCALENDAR_COMPONENT: collectEvents(root_, byUID); break;
        case ICAL_XROOT_COMPONENT:
            for (icalcomponent* c = icalcomponent_get_first_component(root_, ICAL_VCALENDAR_COMPONENT); c;
                 c = icalcomponent_get_next_component(root_, ICAL_VCALENDAR_COMPONENT)) {
                collectEvents(c, byUID);
            }
            break;
        default:
            icalcomponent_free(root_);
            throw Error(calendarDomain, 2, "no VCALENDAR object in the file");
    }
}

IcsCalendarFile::~IcsCalendarFile() {
    if (root_) icalcomponent_free(root_);
}

void IcsCalendarFile::collectEvents(icalcomponent* calendar, std::map<std::string, std::size_t>& byUID) {
    droppedTimeZones_ += dropRunawayTimeZones(calendar);
    for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        const bool isOverride = icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        const auto uid = uidOf(e);
        auto found = uid ? byUID.find(*uid) : byUID.end();
        std::size_t index;
        if (found == byUID.end() || (!isOverride && series_[found->second].master != nullptr)) {
            series_.emplace_back();
            index = series_.size() - 1;
            if (uid) byUID[*uid] = index;
        } else {
            index = found->second;
        }
        Series& series = series_[index];
        if (isOverride) {
            addOverride(series, e);
        } else {
            series.master = e;
        }
    }
}

// One override per instance: a repeated RECURRENCE-ID replaces the earlier one unless that
// carries a higher SEQUENCE.
void IcsCalendarFile::addOverride(Series& series, icalcomponent* override) {
    const auto id = timeProperty(override, ICAL_RECURRENCEID_PROPERTY);
    if (id) {
        const std::time_t at = instant(*id);
        for (icalcomponent*& existing : series.overrides) {
            const auto existingID = timeProperty(existing, ICAL_RECURRENCEID_PROPERTY);
            if (!existingID || instant(*existingID) != at) continue;
            if (sequenceOf(override) >= sequenceOf(existing)) existing = override;
            return;
        }
    }
    series.overrides.push_back(override);
}

std::vector<CalendarStore::Event> IcsCalendarFile::events(std::time_t start, std::time_t end,
                                                          std::size_t workLimit) const {
    std::vector<CalendarStore::Event> out;
    IcsWorkBudget budget{workLimit};
    for (const Series& s : series_) expandSeries(s, start, end, out, budget);
    return out;
}

void IcsCalendarFile::expandSeries(const Series& series, std::time_t from, std::time_t to,
                                   std::vector<CalendarStore::Event>& out, IcsWorkBudget& budget) const {
    auto emit = [&out](std::time_t s, std::time_t e, bool allDay) {
        out.push_back({asTimePoint(s), asTimePoint(e), allDay});
    };
    if (series.master != nullptr && isCancelled(series.master)) return;

    if (series.master != nullptr) {
        if (auto dtstart = timeProperty(series.master, ICAL_DTSTART_PROPERTY)) {
            const std::time_t duration = durationOf(series.master, *dtstart);
            Instances instances;
            const std::time_t first = instant(*dtstart);
            instances[first] = first + duration;
            addRuleInstances(series.master, *dtstart, duration, from, to, instances, budget);
            addExtraDates(series.master, duration, instances);
            removeExceptionDates(series.master, instances);
            for (icalcomponent* o : series.overrides) {
                if (auto id = timeProperty(o, ICAL_RECURRENCEID_PROPERTY)) instances.erase(instant(*id));
            }
            for (const auto& [s, e] : instances) {
                if (intersects(s, e, from, to)) emit(s, e, dtstart->is_date);
            }
        }
    }
    // Overridden instances count on their own dates, unless cancelled.
    for (icalcomponent* o : series.overrides) {
        auto dtstart = timeProperty(o, ICAL_DTSTART_PROPERTY);
        if (!dtstart || isCancelled(o)) continue;
        const std::time_t s = instant(*dtstart);
        const std::time_t e = s + durationOf(o, *dtstart);
        if (intersects(s, e, from, to)) emit(s, e, dtstart->is_date);
    }
}

}  // namespace orvane
