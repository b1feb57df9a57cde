// orvane classify / timeofday / mix / calendar / signals: the context signals.
#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cmath>
#include <iostream>

#include "Cli/CommandRegistry.h"
#include "OrvaneBase/RegularFile.h"
#include "Platform/DesktopSignalSources.h"
#include "Platform/SignalSourceNotifiers.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"
#include "Signals/AppActivitySmoother.h"
#include "Signals/CalendarSignal.h"
#include "Signals/ContextSignals.h"
#include "Signals/SignalMixer.h"

namespace orvane::cli {
namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr double calendarWindowHours = 3.0;
// 24 * 366 = 8784, the figure spelled out in runCalendar's error message; change both together.
constexpr double maxCalendarWindowHours = 24.0 * 366;
constexpr int watchIntervalMs = 2000;
// How long a single `signals` waits for the presence answer before it prints what it has.
constexpr int presenceAnswerMs = 5000;

// A missing value becomes null, so the key stays in the output.
json optionalJson(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }
json optionalJson(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

json vectorJson(const MoodVector& v) {
    return {{"focus", v.focus}, {"energy", v.energy}, {"warmth", v.warmth}, {"density", v.density}};
}

// --at HH:MM and --day-of-year N; each part not given is read from the local clock now.
TimeOfDaySignal::Clock clockOption(const Arguments& args) {
    // Starts from the local time so that either option can be given alone and the other part stays
    // current.
    TimeOfDaySignal::Clock clock = TimeOfDaySignal::Clock::local(Clock::now());
    if (auto at = args.option("--at")) {
        const double minutes = parseClockMinutes(*at);
        // For 14:30 the parsed value is 870 minutes: 870 / 60 is cut to hour 14, and 870 % 60
        // leaves minute 30.
        clock.hour = static_cast<int>(minutes / 60);
        clock.minute = static_cast<int>(minutes) % 60;
    }
    if (auto day = args.intOption("--day-of-year")) {
        // 366 is allowed for the last day of a leap year.
        if (*day < 1 || *day > 366) usageError("--day-of-year must be between 1 and 366");
        clock.dayOfYear = static_cast<int>(*day);
    }
    return clock;
}

int runClassify(const std::vector<std::string>& words) {
    Arguments args(words);
    auto apps = args.option("--apps");
    args.rejectUnknown();
    if (args.positional().size() != 1) usageError("classify takes one application id");
    // The runtime is resolved only without --apps, so a named file can be tried independently of
    // the installed configuration.
    std::filesystem::path file = apps ? std::filesystem::path(*apps) : AppRuntime::resolve().appsConfigURL;
    if (apps) openRegularFile(file);  // a file the user names must be one (missing, a FIFO: an error)
    const AppBuckets buckets(file);
    printJson({{"bucket", AppBuckets::name(buckets.bucket(args.positional()[0]))}});
    return 0;
}

int runTimeOfDay(const std::vector<std::string>& words) {
    Arguments args(words);
    const auto clock = clockOption(args);
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("timeofday takes no positional arguments");
    const auto c = TimeOfDaySignal::contribution(clock);
    printJson({{"energy", c.energy}, {"warmth", c.warmth}});
    return 0;
}

// Without --buckets the default weights are used. With it, the named buckets are overwritten and
// the others keep their defaults. An unknown name or a weight outside 0 to maxWeight is a usage
// error.
SignalMixer::BucketWeights bucketWeightsOption(const Arguments& args) {
    SignalMixer::BucketWeights weights;
    auto text = args.option("--buckets");
    if (!text) return weights;
    for (const auto& [name, weight] : parseKeyValuesWithin(*text, "--buckets", 0, maxWeight)) {
        auto bucket = AppBuckets::bucketNamed(name);
        if (!bucket) usageError("Unknown bucket in --buckets: " + name + " (focus, comms, leisure or neutral)");
        weights[*bucket] = weight;
    }
    return weights;
}

int runMix(const std::vector<std::string>& words) {
    Arguments args(words);
    const auto weights = bucketWeightsOption(args);
    const auto density = args.doubleOption("--density");
    const auto clock = clockOption(args);
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("mix takes no positional arguments");
    // A density that isn't given goes to the mixer as an empty optional, which is distinct from 0.
    if (density && (*density < 0 || *density > 1)) usageError("--density must be between 0 and 1");
    printJson(vectorJson(SignalMixer::vector(weights, density, clock)));
    return 0;
}

// Without the option this is the current time. An offset in the text is honoured: 09:30 at +02:00
// becomes 07:30 UTC. A text without one is read as local time.
Clock::time_point instantOption(const std::optional<std::string>& text) {
    if (!text) return Clock::now();
    const QDateTime at = QDateTime::fromString(QString::fromStdString(*text), Qt::ISODateWithMs);
    if (!at.isValid()) usageError("Expected an ISO-8601 date and time for --at, e.g. 2024-05-01T09:30:00+02:00: " + *text);
    return Clock::time_point(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
}

int runCalendar(const std::vector<std::string>& words) {
    Arguments args(words);
    const double within = args.doubleOption("--within").value_or(calendarWindowHours);
    const auto at = instantOption(args.option("--at"));
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("calendar takes no positional arguments");
    if (within < 0 || within > maxCalendarWindowHours) usageError("--within must be between 0 and 8784 hours");
    CalendarSignal calendar(DesktopSignalSources::makeCalendarStore());
    // Access is requested before the query; the null argument means that no callback is passed.
    calendar.requestAccess(nullptr);
    // Queried in a statement of its own, so that authorized and lastCount are read after it.
    const auto density = calendar.density(within, at);
    printJson({{"authorized", calendar.authorized()}, {"count", calendar.lastCount()}, {"density", optionalJson(density)}});
    return 0;
}

// The live context as the controller samples it on its signal tick, as JSON.
class LiveSignals {
public:
    // Calendar access is requested right away, ahead of the first sample.
    LiveSignals()
        : signals_(DesktopSignalSources::makeContextSignals(AppRuntime::resolve().appsConfigURL)) {
        signals_->requestCalendarAccess(nullptr);
    }

    // Both kinds of notification end in the same onChange; the flag that comes with the first is
    // dropped, because the caller takes a fresh sample anyway.
    void start(const std::function<void()>& onChange) {
        signals_->start([onChange](bool) { onChange(); }, onChange);
    }

    ContextSignals& context() { return *signals_; }

    json sample() {
        const ContextSignals::Sample s = signals_->sample();
        json weights = json::object();
        for (const auto& [bucket, weight] : s.activity.weights) weights[AppBuckets::name(bucket)] = rounded(weight);
        const MoodVector& v = s.vector;
        json away = json::array();
        // The presence monitor may be absent; away_reasons is then an empty list and not a missing
        // key.
        if (const SystemPresenceMonitor* presence = signals_->presence()) {
            for (const std::string& reason : presence->awayReasons()) away.push_back(reason);
        }
        return {
            {"frontmost_app_id", optionalJson(s.application ? s.application->identifier : std::nullopt)},
            {"frontmost_app_name", optionalJson(s.application ? s.application->localizedName : std::nullopt)},
            {"bucket", AppBuckets::name(s.activity.dominant)},
            {"bucket_weights", weights},
            {"calendar_authorized", signals_->calendar().authorized()},
            {"calendar_density", optionalJson(s.calendarDensity)},
            {"time_of_day", {{"energy", rounded(s.timeOfDay.energy)}, {"warmth", rounded(s.timeOfDay.warmth)}}},
            {"vector", {{"focus", rounded(v.focus)}, {"energy", rounded(v.energy)}, {"warmth", rounded(v.warmth)},
                        {"density", rounded(v.density)}}},
            {"away", signals_->isAway()},
            {"away_reasons", away},
        };
    }

private:
    // Three decimals: enough to read, and the watch prints only visible changes.
    static double rounded(double x) { return std::round(x * 1000.0) / 1000.0; }

    std::unique_ptr<ContextSignals> signals_;
};

// Prints one sample, or with --watch one line per change until the application quits. Both ways
// use the same LiveSignals and the same comparison with the last printed sample.
int runSignals(const std::vector<std::string>& words) {
    Arguments args(words, {"--watch"});
    const bool watch = args.flag("--watch");
    args.rejectUnknown();
    if (!args.positional().empty()) usageError("signals takes no positional arguments");

    static int argc = 1;
    static char name[] = "orvane";
    static char* argv[] = {name, nullptr};
    // Created before LiveSignals so that it exists when the sources are set up and is destroyed
    // after them.
    QCoreApplication app(argc, argv);
    LiveSignals live;
    // Starts as null, which never equals a sample's object, so the first call prints.
    json last;
    auto printIfChanged = [&] {
        json now = live.sample();
        if (now == last) return;
        last = now;
        printJson(now);
        // Flushed at once, so that a reader on a pipe sees each change as it happens.
        std::cout.flush();
    };
    // Without --watch the callbacks print nothing, which keeps the output to the single sample
    // below.
    live.start([&] { if (watch) printIfChanged(); });
    if (!watch) {
        // A screen saver already active or a session already locked is known only once
        // its answer is in; a bus that does not answer is given up on after a few seconds.
        bool known = false;
        // The callback may run immediately, before exec. quit has no effect on a loop that isn't
        // running yet, so `known` records the answer and the wait is skipped; otherwise the
        // command would sit out the full timeout.
        live.context().whenPresenceKnown([&] {
            known = true;
            QCoreApplication::quit();
        });
        if (!known) {
            QTimer::singleShot(presenceAnswerMs, &app, &QCoreApplication::quit);
            QCoreApplication::exec();
        }
        // Reached after the timeout as well; the sample then shows the state known so far.
        printIfChanged();
        return 0;
    }
    // The watch prints its first line without waiting for the presence answer; a difference that
    // the answer makes is printed as a later change.
    printIfChanged();
    SignalSourceNotifiers notifiers;
    notifiers.watch(live.context());
    QTimer tick;
    // The time of day moves on without any notification, so the sample is also compared every two
    // seconds. printIfChanged drops ticks on which nothing visible changed.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        live.context().poll();
        printIfChanged();
    });
    tick.start(watchIntervalMs);
    // The callbacks hold references to this function's locals, which stay valid because exec
    // returns only when the application quits.
    return QCoreApplication::exec();
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(classify, {"classify", "ID [--apps FILE]", "Classify an application id into its activity bucket.",
                          orvane::cli::runClassify})
ORVANE_COMMAND(timeOfDay, {"timeofday", "[--at HH:MM] [--day-of-year N]",
                           "Time-of-day energy and warmth (default: now).", orvane::cli::runTimeOfDay})
ORVANE_COMMAND(mix, {"mix", "[--buckets focus=w,comms=w,leisure=w,neutral=w] [--density D] [--at HH:MM] [--day-of-year N]",
                     "Mix bucket weights, calendar density and time of day into a mood vector.",
                     orvane::cli::runMix})
ORVANE_COMMAND(calendar, {"calendar", "[--within HOURS] [--at ISO-8601]",
                          "Count the timed calendar events in a window (default: the next 3 hours).",
                          orvane::cli::runCalendar})
ORVANE_COMMAND(signals, {"signals", "[--watch]",
                         "Print the live context signals; --watch prints a line whenever they change.",
                         orvane::cli::runSignals})
