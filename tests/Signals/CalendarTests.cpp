/*
 * Drives the iCalendar store and the density signal built on it, mostly by counting timed events
 * in a window given as a UTC start and a length in hours. Helpers build a store over named
 * locations and query it, while a fake store serves where only the signal's own rules matter. The
 * time zone is state of the whole process, so tests that depend on it set TZ through a scoped
 * guard before they build the store. The fixtures are named by relative paths, so the working
 * directory must hold them. Edge cases and broken calendars are written to temporary folders.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

#include "Signals/CalendarSignal.h"
#include "Signals/IcsCalendarStore.h"
#include "Support/TestSupport.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using TimePoint = CalendarStore::TimePoint;

// "2024-01-15T08:30:00Z" → time point.
TimePoint utc(const char* text) {
    // strptime fills in only the fields it reads, so the rest must start at zero. timegm takes the
    // result as UTC; mktime would apply the local zone, which some tests change.
    std::tm tm{};
    strptime(text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Sets an environment variable for the scope and restores it after.
class ScopedEnv {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // tzset makes a new TZ take effect at once. Only the pointer to the name is kept, so the name
    // must outlive the guard, as a literal does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        setenv(name, value.c_str(), 1);
        tzset();
    }
    ~ScopedEnv() {
        // A variable that was unset is removed again, not left empty: the two can mean different
        // things, and for TZ they do.
        if (previous_) setenv(name_, previous_->c_str(), 1); else unsetenv(name_);
        tzset();
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// Gathers the store's reports. The reporter captures this, so the object must outlive the store it
// was given to and must not be moved meanwhile.
struct Collected {
    std::vector<std::string> lines;
    IcsCalendarStore::Reporter reporter() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// Without a collector the reports are dropped, which suits tests that look only at the events.
std::unique_ptr<IcsCalendarStore> storeOf(const std::vector<std::string>& locations, Collected* reports = nullptr) {
    return std::make_unique<IcsCalendarStore>(IcsCalendarStore::userSources(locations),
                                              reports ? reports->reporter() : [](const std::string&) {});
}

std::size_t timedCount(CalendarStore& store, const char* start, double hours) {
    const auto from = utc(start);
    // The length is turned into whole seconds, so fractions of an hour work: 3 hours are 10800
    // seconds, and any part of a second is cut off.
    const auto events = store.events(from, from + std::chrono::seconds(static_cast<long>(hours * 3600)));
    return std::count_if(events.begin(), events.end(), [](const auto& e) { return !e.allDay; });
}

// A fake store for the signal's own rules.
class FakeStore : public CalendarStore {
public:
    // Both fields are public so that a test can change the answers after the signal has taken the
    // store over.
    bool grant = true;
    std::vector<Event> fixed;
    bool requestAccess() override { return grant; }
    std::vector<Event> events(TimePoint, TimePoint) override { return fixed; }
};

TEST(CalendarSignal, DensityIsAbsentWithoutAccessAndCountsTimedEventsInThirds) {
    auto fake = std::make_unique<FakeStore>();
    // The raw pointer is taken before the move, as fake is null afterwards. It stays usable
    // because the signal owns the store and lives to the end of the test.
    FakeStore* store = fake.get();
    CalendarSignal signal(std::move(fake));
    EXPECT_FALSE(signal.density(3).has_value());  // before any grant

    store->grant = false;
    // Being optional, answer tells a refusal from a callback that never ran: an empty optional is
    // not equal to false. It is read right after the call, so the callback must run before
    // requestAccess returns.
    std::optional<bool> answer;
    signal.requestAccess([&](bool granted) { answer = granted; });
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(signal.density(3).has_value());

    store->grant = true;
    signal.requestAccess([&](bool granted) { answer = granted; });
    EXPECT_EQ(answer, true);
    const auto t = utc("2024-04-10T09:00:00Z");
    // With access and no events the density is 0.0, which is not the same as absent.
    EXPECT_EQ(signal.density(3, t), 0.0);
    // Two of the three events are timed, so the density is 2/3 and the count 2; the all-day one
    // adds to neither. The fake ignores the window, so the times do not matter.
    store->fixed = {{t, t, false}, {t, t, true}, {t, t, false}};
    EXPECT_NEAR(*signal.density(3, t), 2.0 / 3, 1e-12);
    EXPECT_EQ(signal.lastCount(), 2);
    // Seven events would give 7/3, but the density stops at 1.0 while lastCount still says 7.
    store->fixed.assign(7, {t, t, false});
    EXPECT_EQ(signal.density(3, t), 1.0);
    EXPECT_EQ(signal.lastCount(), 7);
}

TEST(IcsCalendarStore, WeeklyMeetingWithExceptionMovedAndCancelledInstances) {
    auto store = storeOf({"fixtures/weekly.ics"});
    struct Case {
        const char* start;
        std::size_t count;
        const char* why;
    };
    // Each window lasts three hours. From 06:00Z it ends at 09:00Z, just as the winter meeting
    // starts, so it counts 0. From 09:30Z the meeting is still running and counts 1, and from
    // 10:00Z it has ended.
    const std::vector<Case> cases = {
        {"2024-01-08T08:30:00Z", 1, "the first instance (10:00 CET = 09:00Z)"},
        {"2024-01-15T09:30:00Z", 1, "an instance under way"},
        {"2024-01-15T10:00:00Z", 0, "an instance that just ended"},
        {"2024-01-15T06:00:00Z", 0, "an instance that starts when the window ends"},
        {"2024-01-22T08:30:00Z", 0, "the EXDATE exception"},
        {"2024-01-29T08:30:00Z", 0, "the instance moved away"},
        {"2024-01-30T13:30:00Z", 1, "the moved instance on Tuesday 15:00"},
        {"2024-02-05T08:30:00Z", 0, "the cancelled instance"},
        {"2024-02-12T08:30:00Z", 1, "the series goes on"},
        {"2025-06-02T07:30:00Z", 1, "summer time, 10:00 CEST = 08:00Z"},
        {"2025-06-02T08:45:00Z", 1, "under way in summer"},
        {"2025-06-02T09:00:00Z", 0, "ended in summer"},
        {"2024-01-01T00:00:00Z", 0, "before the series"},
    };
    for (const auto& c : cases) EXPECT_EQ(timedCount(*store, c.start, 3), c.count) << c.why;
    // 43 days from 1 January end as 13 February begins. Of the six Mondays, 22 January is excluded
    // and 5 February cancelled, while the meeting of 29 January still counts on its Tuesday: 6 - 2
    // = 4.
    EXPECT_EQ(timedCount(*store, "2024-01-01T00:00:00Z", 24 * 43), 4u)
        << "six Mondays to 12 February: one excluded, one moved to Tuesday, one cancelled";
}

TEST(IcsCalendarStore, TimeZoneOfAnotherContinentAcrossDaylightSavingChange) {
    auto store = storeOf({"fixtures/new-york-standup.ics"});
    EXPECT_EQ(timedCount(*store, "2024-03-08T13:30:00Z", 1), 1u);  // 09:00 EST = 14:00Z
    EXPECT_EQ(timedCount(*store, "2024-03-11T12:30:00Z", 1), 1u);  // 09:00 EDT = 13:00Z
    // New York changed its clocks on 10 March. A reader that kept the winter offset would place
    // this meeting at 14:00Z, inside this window.
    EXPECT_EQ(timedCount(*store, "2024-03-11T13:30:00Z", 1), 0u);
    // The seven days reach past the last instance, so the total is the rule's whole count.
    EXPECT_EQ(timedCount(*store, "2024-03-08T00:00:00Z", 24 * 7), 5u);
    EXPECT_EQ(timedCount(*store, "2024-03-13T00:00:00Z", 24), 0u);  // COUNT=5 is over
}

TEST(IcsCalendarStore, AllDayCancelledAndFloatingEvents) {
    {
        ScopedEnv tz("TZ", "UTC");
        auto store = storeOf({"fixtures/mixed-day.ics"});
        const auto from = utc("2024-04-10T09:00:00Z");
        const auto events = store->events(from, from + std::chrono::hours(3));
        // Three events, one of them all-day, leave two timed ones, which is the 2/3 the signal
        // reports below.
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.allDay; }), 1);

        // The signal takes ownership of its store, so it gets a second one over the same file. The
        // callback may be null when nobody waits for the answer.
        CalendarSignal signal(storeOf({"fixtures/mixed-day.ics"}));
        signal.requestAccess(nullptr);
        EXPECT_NEAR(*signal.density(3, from), 2.0 / 3, 1e-12);

        // The window is [start, end): the single 10:00Z review counts once the window reaches past it.
        EXPECT_EQ(timedCount(*store, "2024-04-10T07:00:00Z", 3), 0u);
        EXPECT_EQ(timedCount(*store, "2024-04-10T07:00:01Z", 3), 1u);
    }
    {
        // Floating times are read on the local clock: 21:30 in Tokyo is 12:30Z.
        ScopedEnv tz("TZ", "Asia/Tokyo");
        auto store = storeOf({"fixtures/mixed-day.ics"});
        EXPECT_EQ(timedCount(*store, "2024-04-10T12:00:00Z", 1), 1u);
    }
}

// The window [10:00, 13:00) at its edges: what ends as it opens or starts as it closes is out,
// an instant (no duration) counts from the first second of the window to the last.
TEST(IcsCalendarStore, TheWindowHoldsItsStartAndNotItsEnd) {
    // start and end are times of day as HHMMSS, in UTC on 10 April 2024.
    struct Case {
        const char* start;
        const char* end;
        std::size_t count;
        const char* why;
    };
    const Case cases[] = {
        {"100000", "100000", 1, "an instant as the window opens"},
        {"125959", "125959", 1, "an instant in the last second"},
        {"130000", "130000", 0, "an instant as the window closes"},
        {"090000", "100000", 0, "an event that ends as the window opens"},
        {"090000", "100001", 1, "an event that ends a second into the window"},
        {"125959", "140000", 1, "an event that starts in the last second"},
        {"130000", "140000", 0, "an event that starts as the window closes"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        // Both times go into the name, so each case has a file of its own, such as
        // 090000-100001.ics.
        const fs::path file = dir / (std::string(c.start) + "-" + c.end + ".ics");
        test::writeFile(file, std::string("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:edge\nDTSTART:20240410T") +
                                  c.start + "Z\nDTEND:20240410T" + c.end + "Z\nEND:VEVENT\nEND:VCALENDAR\n");
        EXPECT_EQ(timedCount(*storeOf({file.string()}), "2024-04-10T10:00:00Z", 3), c.count) << c.why;
    }
}

TEST(IcsCalendarStore, AccessNeedsOneReadableSource) {
    test::TempDir dir;
    EXPECT_FALSE(storeOf({})->requestAccess());
    // Neither a missing file nor a missing folder gives access, and two of them do not add up to
    // it.
    EXPECT_FALSE(storeOf({(dir / "missing.ics").string(), (dir / "nowhere").string()})->requestAccess());
    fs::create_directories(dir / "calendars");
    // An existing folder is enough even when it is empty, and the missing file beside it does not
    // spoil the grant.
    EXPECT_TRUE(storeOf({(dir / "missing.ics").string(), (dir / "calendars").string()})->requestAccess());
    EXPECT_TRUE(storeOf({fs::absolute("fixtures/weekly.ics").string()})->requestAccess());
}

TEST(IcsCalendarStore, DefaultSourcesAreEvolutionAndOrvaneCalendarFolders) {
    test::TempDir dir;
    // Points the default sources at the temporary folder, so the calendars of whoever runs the
    // tests cannot change the result.
    ScopedEnv dataHome("XDG_DATA_HOME", dir.path().string());
    Collected reports;
    {
        IcsCalendarStore none(IcsCalendarStore::defaultSources(), reports.reporter());
        EXPECT_FALSE(none.requestAccess());
        EXPECT_TRUE(none.events(utc("2024-01-01T00:00:00Z"), utc("2024-02-01T00:00:00Z")).empty());
    }
    EXPECT_TRUE(reports.lines.empty()) << "missing default locations are not failures";

    fs::create_directories(dir / "evolution/calendar/system");
    fs::copy_file("fixtures/mixed-day.ics", dir / "evolution/calendar/system/calendar.ics");
    fs::create_directories(dir / "Orvane/calendars/work/vdir");
    // The nested folder and the upper-case extension are deliberate: folders are searched in
    // depth, and .ICS counts as .ics. The text file written below must be passed over without a
    // report.
    fs::copy_file("fixtures/new-york-standup.ics", dir / "Orvane/calendars/work/vdir/standup.ICS");
    fs::copy_file("fixtures/weekly.ics", dir / "Orvane/calendars/weekly.ics");
    test::writeFile(dir / "Orvane/calendars/notes.txt", "not a calendar");

    IcsCalendarStore store(IcsCalendarStore::defaultSources(), reports.reporter());
    EXPECT_TRUE(store.requestAccess());
    EXPECT_EQ(timedCount(store, "2024-04-10T10:15:00Z", 1), 1u);  // Evolution's calendar
    EXPECT_EQ(timedCount(store, "2024-03-11T12:30:00Z", 1), 1u);  // a nested vdir
    EXPECT_EQ(timedCount(store, "2024-01-15T08:30:00Z", 3), 1u);  // a file in the folder
    EXPECT_TRUE(reports.lines.empty());
}

TEST(IcsCalendarStore, FilesAreReadAgainOnlyWhenTheyChange) {
    test::TempDir dir;
    const fs::path file = dir / "one.ics";
    // day has two digits in both uses, so the two calendars are equally long and only the
    // modification time can give the change away.
    auto calendar = [](const char* day) {
        return std::string("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:x\nDTSTART:202404") + day +
               "T100000Z\nDTEND:202404" + day + "T110000Z\nEND:VEVENT\nEND:VCALENDAR\n";
    };
    test::writeFile(file, calendar("10"));
    auto store = storeOf({file.string()});
    EXPECT_EQ(timedCount(*store, "2024-04-10T09:00:00Z", 3), 1u);

    // Same size, same modification time: the parsed copy is kept.
    const auto modified = fs::last_write_time(file);
    test::writeFile(file, calendar("20"));
    // Writing the file moved its modification time, so the old one is put back afterwards. The
    // store then still answers with the event of the 10th.
    fs::last_write_time(file, modified);
    EXPECT_EQ(timedCount(*store, "2024-04-10T09:00:00Z", 3), 1u);

    // Only the time changes here, not the size or the content, and that alone makes the store read
    // the file again.
    fs::last_write_time(file, modified + std::chrono::seconds(5));
    EXPECT_EQ(timedCount(*store, "2024-04-10T09:00:00Z", 3), 0u);
    EXPECT_EQ(timedCount(*store, "2024-04-20T09:00:00Z", 3), 1u);
}

TEST(IcsCalendarStore, BadSourcesAreReportedOnceAndSkipped) {
    test::TempDir dir;
    test::writeFile(dir / "garbage.ics", "this is not\nan iCalendar file\n");
    test::writeFile(dir / "truncated.ics", "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:t\nDTSTART:2024041");
    // The first event has no usable value, the second is sound. The sound one still counts, and
    // the file is not among those reported below.
    test::writeFile(dir / "bad-values.ics",
                    "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:b\nDTSTART:yesterday\nDTEND:soon\nRRULE:FREQ=SOMETIMES\n"
                    "END:VEVENT\nBEGIN:VEVENT\nUID:c\nDTSTART:20240410T100000Z\nDURATION:PT1H\nEND:VEVENT\n"
                    "END:VCALENDAR\n");
    test::writeFile(dir / "huge.ics", "");
    // 65 << 20 is 68,157,440 bytes, or 65 MiB. The file has to exist before it can be resized,
    // hence the empty write before.
    fs::resize_file(dir / "huge.ics", 65u << 20);  // sparse: no real data written
    // No one writes to this pipe, so a store that opened it and waited would never return.
    ASSERT_EQ(mkfifo((dir / "pipe.ics").c_str(), 0600), 0);
    fs::copy_file("fixtures/mixed-day.ics", dir / "good.ics");

    ScopedEnv tz("TZ", "UTC");
    Collected reports;
    auto store = storeOf({(dir / "garbage.ics").string(), (dir / "truncated.ics").string(),
                          (dir / "bad-values.ics").string(), (dir / "huge.ics").string(),
                          (dir / "pipe.ics").string(), (dir / "missing.ics").string(), (dir / "good.ics").string()},
                         &reports);
    // The second round repeats the query on unchanged files, to show that the events stay the same
    // and the reports do not pile up.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(timedCount(*store, "2024-04-10T09:00:00Z", 3), 3u);  // the sound event of bad-values.ics, two of good.ics
    }
    // Seven sources less good.ics and bad-values.ics leave five. The count is taken after both
    // rounds, so a report on every query would make it ten.
    ASSERT_EQ(reports.lines.size(), 5u) << testing::PrintToString(reports.lines);
    for (const auto& line : reports.lines) EXPECT_EQ(line.rfind("[Orvane] calendar: ", 0), 0u) << line;
    for (const char* name : {"garbage.ics", "truncated.ics", "huge.ics", "pipe.ics", "missing.ics"}) {
        EXPECT_TRUE(std::any_of(reports.lines.begin(), reports.lines.end(),
                                [&](const auto& l) { return l.find(name) != std::string::npos; }))
            << name;
    }

    // A repaired file is read again; broken again, it is reported again.
    test::writeFile(dir / "garbage.ics", test::readFile("fixtures/new-york-standup.ics"));
    EXPECT_EQ(timedCount(*store, "2024-03-11T12:30:00Z", 1), 1u);
    test::writeFile(dir / "garbage.ics", "BEGIN:nonsense");
    // A time ten seconds ahead differs from the one the store last saw, even if both writes fell
    // within one step of the file system's clock.
    fs::last_write_time(dir / "garbage.ics", fs::file_time_type::clock::now() + std::chrono::seconds(10));
    // The result is not needed: the call makes the store look at its files again, which is when
    // the report is made.
    timedCount(*store, "2024-03-11T12:30:00Z", 1);
    EXPECT_EQ(reports.lines.size(), 6u);
}

TEST(IcsCalendarStore, RunawayRecurrenceRulesEndQuickly) {
    test::TempDir dir;
    // 2,000,000,000 seconds from 1970 reach into 2033. Expanded in full, the counted rule would
    // also put an event in every second of the window, and the count would be 120 instead of 60.
    test::writeFile(dir / "runaway.ics",
                    "BEGIN:VCALENDAR\n"
                    "BEGIN:VEVENT\nUID:a\nDTSTART:19700101T000000Z\nDURATION:PT1S\nRRULE:FREQ=SECONDLY;COUNT=2000000000\n"
                    "END:VEVENT\n"
                    "BEGIN:VEVENT\nUID:b\nDTSTART:19700101T000000Z\nDURATION:PT1S\nRRULE:FREQ=SECONDLY\nEND:VEVENT\n"
                    "BEGIN:VEVENT\nUID:c\nDTSTART:20000101T000000Z\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\n"
                    "END:VEVENT\n"
                    "END:VCALENDAR\n");
    auto store = storeOf({(dir / "runaway.ics").string()});
    // The open-ended secondly rule is expanded within the window only; the counted one is
    // capped long before 2024; the impossible date never occurs.
    EXPECT_EQ(timedCount(*store, "2024-04-10T09:00:00Z", 1.0 / 60), 60u);
}

// Calendar files reach the user's folders from outside: each of these once hung the tick,
// took seconds per call or counted one meeting ten times.
TEST(IcsCalendarStore, HostileFilesAreBoundedAndCountedOnce) {
    test::TempDir dir;
    // The million and more x's already exceed 1 MiB with the property name. The line that begins
    // with a space continues the same property, so folding is covered too. The event itself falls
    // in the window, yet the count expected below is 0.
    test::writeFile(dir / "long-line.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:l\r\nDTSTART:20240410T100000Z\r\nSUMMARY:" +
                                               std::string(1u << 20, 'x') + "\r\n " + std::string(4096, 'y') +
                                               "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // Ten separate UIDs make ten independent series, so the work adds up over the file and not
    // within a single rule.
    std::string counted = "BEGIN:VCALENDAR\r\n";
    for (int i = 0; i < 10; ++i) {
        counted += "BEGIN:VEVENT\r\nUID:s" + std::to_string(i) +
                   "\r\nDTSTART:19700101T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=2000000000\r\nEND:VEVENT\r\n";
    }
    test::writeFile(dir / "too-much-work.ics", counted + "END:VCALENDAR\r\n");

    struct Case {
        fs::path file;
        std::size_t timed;           // in 2024-04-10 09:00–12:00 UTC
        const char* reported;        // part of the one report, or null for none
    };
    // The files with a bad time zone lose the zone, not the event, so they count 1 and are still
    // reported. The 200 * 180 is 200 events for each of the window's 180 minutes, 36000 in all,
    // with no report. The last two files contribute nothing and say why.
    const Case cases[] = {
        {"fixtures/hostile/timezone-hourly.ics", 1, "time zone"},
        {"fixtures/hostile/timezone-secondly.ics", 1, "time zone"},
        {"fixtures/hostile/count-from-1970.ics", 200 * 180, nullptr},  // every minute of the window, fast-forwarded
        {"fixtures/hostile/repeated-overrides.ics", 1, nullptr},
        {dir / "long-line.ics", 0, "longer than 1 MiB"},
        {dir / "too-much-work.ics", 0, "too much work"},
    };
    ScopedEnv tz("TZ", "UTC");  // the dropped zone's times then read as UTC
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        // Declared before the store because the reporter points into it. Each case starts with an
        // empty list, so one report means one for this file over all three rounds.
        Collected reports;
        auto store = storeOf({c.file.string()}, &reports);
        for (int round = 0; round < 3; ++round) EXPECT_EQ(timedCount(*store, "2024-04-10T09:00:00Z", 3), c.timed);
        if (c.reported == nullptr) {
            EXPECT_TRUE(reports.lines.empty()) << testing::PrintToString(reports.lines);
        } else {
            ASSERT_EQ(reports.lines.size(), 1u) << testing::PrintToString(reports.lines);
            EXPECT_NE(reports.lines[0].find(c.reported), std::string::npos) << reports.lines[0];
        }
    }
}

// Found by fuzzing: a date of the year 411 overflowed the clock's nanosecond count.
TEST(IcsCalendarStore, DatesFarFromTodayKeepTheirOrder) {
    test::TempDir dir;
    // The end date of an all-day event is exclusive, so this one runs through 10 April and stops
    // as the 11th begins.
    test::writeFile(dir / "ages.ics", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:ages\nDTSTART;VALUE=DATE:04111203\n"
                                       "DTEND;VALUE=DATE:20240411\nEND:VEVENT\nEND:VCALENDAR\n");
    ScopedEnv tz("TZ", "UTC");
    auto store = storeOf({(dir / "ages.ics").string()});
    const auto from = utc("2024-04-10T09:00:00Z");
    const auto to = from + std::chrono::hours(3);
    const auto events = store->events(from, to);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].allDay);
    // Only the order is checked, not the exact start: 64-bit nanoseconds reach about 292 years
    // either side of 1970, so the year 411 has no exact value. A count that wrapped round could
    // land after the window.
    EXPECT_LT(events[0].start, from);
    EXPECT_EQ(events[0].end, utc("2024-04-11T00:00:00Z"));
}

TEST(IcsCalendarStore, TheLatestRevisionOfARepeatedOverrideWins) {
    ScopedEnv tz("TZ", "UTC");
    auto store = storeOf({"fixtures/hostile/repeated-overrides.ics"});
    const auto from = utc("2024-04-10T00:00:00Z");
    // The window covers the whole day, so an override that lost but was kept at another hour would
    // show up as a second event.
    const auto events = store->events(from, from + std::chrono::hours(24));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].start, utc("2024-04-10T10:00:00Z"));  // SEQUENCE 9 of the ten
}

}  // namespace
}  // namespace orvane
