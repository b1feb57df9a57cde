// orvane bench engine: the engine as the desktop drives it, measured end to end: how long
// the control calls take, how soon a switch is heard, and what the engine costs while
// playing and while paused.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <thread>

#include "Cli/CommandRegistry.h"
#include "Cli/ModelFiles.h"
#include "Engine/NativeAudioEngine.h"
#include "Shell/AppRuntime.h"
#include "Shell/Error.h"

namespace orvane::cli {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double millisecondsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU seconds this process has used (user + system).
double cpuSeconds() {
    // RUSAGE_SELF sums all threads of the process, so the engine's threads and the measuring
    // thread are counted together. 1 second and 500,000 microseconds become 1.5.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times any thread of this process went to sleep and woke again (voluntary switches).
long long wakeUps() {
    // Linux lists one folder per live thread here. A thread that ends takes its count with it, so
    // a difference between two calls is meaningful while the set of threads stays the same.
    long long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // Matching at position 0 leaves out the nonvoluntary_ctxt_switches line, which
            // contains the same words. The prefix is 24 characters long, and atoll skips the white
            // space before the number.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atoll(line.c_str() + 24);
        }
    }
    closedir(tasks);
    return total;
}

// Polls every 5 ms and tests the condition before the deadline, so a condition that already holds
// returns true at once. A timeout gives false, which several callers ignore on purpose of going on
// with what they have.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The cost of one window: share of one core, and wake-ups per second.
json measureWindow(double seconds) {
    const double cpu0 = cpuSeconds();
    const long long wake0 = wakeUps();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The sleep may overshoot, so the rates divide by the time that really passed. With 0.6 CPU
    // seconds over 30 seconds the share is 2 percent; several busy threads can take it above 100.
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // This thread's own wake-up at the end is not the engine's.
    return {{"seconds", wall},
            {"cpu_percent_of_a_core", 100.0 * (cpuSeconds() - cpu0) / wall},
            {"wakeups_per_second", static_cast<double>(wakeUps() - wake0 - 1) / wall}};
}

// Median and worst of `repeats` calls, in microseconds.
json timeCalls(int repeats, const std::function<void(int)>& call) {
    // `repeats` must be at least 1, or the median and the maximum would read an empty vector. The
    // samples are sorted, and for an even count the upper of the two middle ones is taken: index
    // 100 of 200.
    std::vector<double> us;
    for (int i = 0; i < repeats; ++i) {
        const auto t = Clock::now();
        call(i);
        us.push_back(millisecondsSince(t) * 1000);
    }
    std::sort(us.begin(), us.end());
    return {{"median_us", us[us.size() / 2]}, {"max_us", us.back()}};
}

int runBenchEngine(const std::vector<std::string>& words) {
    Arguments args(words);
    const AppRuntime runtime = AppRuntime::resolve();
    const ModelFiles files = modelFiles(args, runtime);
    const std::string station = args.option("--station").value_or("warm-analog");
    const std::string other = args.option("--switch-to").value_or("jazz");
    const double playingSeconds = args.doubleOption("--playing-seconds").value_or(30);
    const double pausedSeconds = args.doubleOption("--paused-seconds").value_or(60);
    args.rejectUnknown();
    // Written as a negated comparison so that NaN is refused too.
    if (!(playingSeconds > 0) || !(pausedSeconds > 0)) usageError("the windows must be positive numbers of seconds");

    NativeAudioEngine engine(runtime.stationsDir, runtime.rvqURL, runtime.embeddingsURL, station, files.model);
    auto t = Clock::now();
    engine.start(files.model, files.mlxfn, files.state);
    const double startMs = millisecondsSince(t);
    // The wait ends on success or on an engine error, so the error is tested again afterwards. The
    // fallback text is for the timeout, where the engine has reported no error.
    if (!waitFor([&] { return engine.snapshot().ready || engine.snapshot().error; }, 120s) || engine.snapshot().error) {
        throw Error("NativeAudioEngine", 1, engine.snapshot().error.value_or("the model did not load in 2 minutes"));
    }
    const double readyMs = millisecondsSince(t);
    // Lets the buffer fill first, so that the playing window does not include the initial fill.
    // After 60 seconds the measurement goes on with whatever is buffered.
    waitFor([&] { return engine.snapshot().bufferedSeconds >= NativeAudioEngine::bufferTargetSeconds; }, 60s);

    // The counters in a status run on, so the underruns of the window are the difference between
    // the snapshots on either side of it.
    const EngineStatus before = engine.snapshot();
    const json playing = measureWindow(playingSeconds);
    const EngineStatus after = engine.snapshot();

    // A switch: regenerated once the next chunk is queued; heard after the kept audio, fully
    // once the crossfade is half through.
    const std::uint64_t chunks = engine.generationStats().chunks;
    // The clock starts before the call, so regeneratedMs includes switchCallMs.
    t = Clock::now();
    engine.setStation(other);
    const double switchCallMs = millisecondsSince(t);
    waitFor([&] { return engine.generationStats().chunks > chunks; }, 30s);
    const double regeneratedMs = millisecondsSince(t);
    // An estimate, not a measurement: a chunk after 800 ms gives 0.8 seconds plus the audio kept
    // across the switch. The report adds half the crossfade for the moment the new sound
    // dominates.
    const double heardSeconds = regeneratedMs / 1000 + NativeAudioEngine::switchKeepSeconds;

    const std::vector<Station> stations = engine.allStations();
    // The entries run from top to bottom and leave their state behind. The setPaused run ends at i
    // = 199 with true, so the calls after it are timed on a paused engine. The energy steps
    // through 0.0 to 0.9, and the setStation run ends at i = 19 on `other`, which stays selected
    // for the rest of the bench.
    json calls = {
        {"snapshot", timeCalls(200, [&](int) { (void)engine.snapshot(); })},
        {"setPaused", timeCalls(200, [&](int i) { engine.setPaused(i % 2 == 1); })},
        {"setVector", timeCalls(200, [&](int i) { engine.setVector({{"energy", (i % 10) / 10.0}}); })},
        {"freshenHarmony", timeCalls(20, [&](int) { engine.freshenHarmony(); })},
        {"setStation", timeCalls(20, [&](int i) { engine.setStation(i % 2 ? other : station); })},
    };
    // Undoes the pause left by the timing above and refills the buffer, so that the paused window
    // starts from a filled buffer.
    engine.setPaused(false);
    waitFor([&] { return engine.snapshot().bufferedSeconds >= NativeAudioEngine::bufferTargetSeconds; }, 60s);

    engine.setPaused(true);
    std::this_thread::sleep_for(1s);  // the fade, and the stream corked
    const json paused = measureWindow(pausedSeconds);
    // Resuming: the time until playback takes audio from the ring again.
    const int64_t held = engine.output().ring().filled();
    t = Clock::now();
    engine.setPaused(false);
    // A fill level below the one held during the pause shows that playback has taken audio out. If
    // that is not seen within 10 seconds, the reported time is about 10,000 ms.
    waitFor([&] { return engine.output().ring().filled() < held; }, 10s);
    const double resumeMs = millisecondsSince(t);

    t = Clock::now();
    // Both stop figures count from the same instant: stopMs is how long the caller is held up,
    // stoppedMs also covers the wait for the engine to finish.
    engine.stop();
    const double stopMs = millisecondsSince(t);
    engine.waitUntilStopped(10s);
    const double stoppedMs = millisecondsSince(t);

    printJson({{"model", files.model.rawValue()},
               {"sink", engine.output().sinkName()},
               {"start_call_ms", startMs},
               {"ready_ms", readyMs},
               {"stop_call_ms", stopMs},
               {"stopped_ms", stoppedMs},
               {"calls", calls},
               {"switch", {{"call_ms", switchCallMs},
                           {"regenerated_ms", regeneratedMs},
                           {"new_sound_starts_s", heardSeconds},
                           {"new_sound_dominant_s", heardSeconds + NativeAudioEngine::switchFadeSeconds / 2}}},
               {"playing", playing},
               {"playing_underrun_frames", after.underrunFrames - before.underrunFrames},
               {"playing_device_underflows", after.deviceUnderflows - before.deviceUnderflows},
               {"paused", paused},
               {"resume_to_sound_ms", resumeMs}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(benchEngine, {"bench engine",
                             "[--model small|base] [--mlxfn P --state P] [--station ID] [--switch-to ID] "
                             "[--playing-seconds N] [--paused-seconds N]",
                             "Time the engine's control calls and a switch, and its cost while playing and paused.",
                             orvane::cli::runBenchEngine})
