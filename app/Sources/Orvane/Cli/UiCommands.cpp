// orvane bench ui: what the tray icon and the popover cost to draw, on the offscreen platform.
#include <chrono>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>

#include "App/TrayApplication.h"
#include "Cli/CommandRegistry.h"
#include "Cli/Programs.h"
#include "UI/Popover/PlayerCommands.h"
#include "UI/Popover/PopoverWindow.h"
#include "UI/Tray/StatusIcon.h"

namespace orvane::cli {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Clock is the steady clock, so a change of the system time during a run cannot distort the
// result. Fractions of a microsecond are kept because callers divide by their run count.
double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Controls that do nothing and a meter that counts its readers.
class CountingCommands final : public ui::PlayerCommands {
public:
    // Grows by one per meterLevels call and is not reset; readsOver works with the difference
    // between two readings.
    int meterReads = 0;
    void setPaused(bool) override {}
    void stepStation(int) override {}
    void selectStation(const std::string&) override {}
    void pushVolume(double) override {}
    void setMode(const std::string&) override {}
    void setManualWeight(const std::string&, double) override {}
    void pushManualWeights() override {}
    void openStationFile() override {}
    void launchSelectedModel() override {}
    void setAutoDuckOnMic(bool) override {}
    void setHarmonicGuideEnabled(bool) override {}
    void freshenHarmony() override {}
    void selectModel(const std::string&) override {}
    std::vector<double> meterLevels() override {
        ++meterReads;
        return {0.7, 0.5, 0.4, 0.3, 0.2};
    }
};

// Each call builds a fresh value, so runBenchUi can set ducked or paused on its copy without
// touching the next one.
ui::PlayerState playingState() {
    ui::PlayerState s;
    s.hasEngine = true;
    s.status.ready = true;
    s.status.station = "jazz";
    s.status.stationName = "Jazz";
    s.status.weights = {{"warm_keys", 0.6}, {"soft_rain", 0.4}};
    s.stations = {{"jazz", "Jazz", "Brushes"}, {"ambient", "Ambient", ""}};
    s.formattedNowPlaying = "Warm Keys 60% \u00B7 Soft Rain 40%";
    return s;
}

json benchIcons() {
    constexpr int kRuns = 400;
    // The order matters: names below pairs with this array by index.
    const ui::IconState states[] = {ui::IconState::playing(4), ui::IconState::of(ui::IconState::Kind::loading),
                                    ui::IconState::of(ui::IconState::Kind::error)};
    json out;
    const char* names[] = {"wave_us", "dashed_us", "warning_us"};
    for (int k = 0; k < 3; ++k) {
        const auto start = Clock::now();
        for (int i = 0; i < kRuns; ++i) (void)ui::StatusIcon::renderIcon(states[k], 2.0, Qt::black);
        // The mean over all runs: 200000 microseconds for 400 runs is reported as 500.
        out[names[k]] = microsSince(start) / kRuns;
    }
    return out;
}

int runBenchUi(const std::vector<std::string>& words) {
    Arguments args(words);
    const double seconds = args.doubleOption("--seconds").value_or(3.0);
    args.rejectUnknown();
    if (seconds <= 0) usageError("--seconds must be positive");
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    // With the offscreen plugin no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::chooseQuickRenderer();
    // QApplication keeps a reference to argc and uses argv for as long as it lives, hence static
    // storage.
    static int argc = 1;
    static char name[] = "orvane";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));

    CountingCommands commands;
    ui::PopoverModel model(&commands);
    model.setState(playingState());
    ui::PopoverWindow window(&model);
    window.show();

    // Whole frames after a change of state (ducked and back), rendered on demand.
    constexpr int kFrames = 40;
    ui::PlayerState ducked = playingState();
    ducked.status.ducked = true;
    (void)window.grabWindow();
    // The clock starts after one untimed grab, which keeps the cost of the first frame out of the
    // average.
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        // Even frames duck and odd ones restore, so each grab follows a real change. The last
        // frame, number 39, leaves the model playing for the meter count below.
        model.setState(i % 2 == 0 ? ducked : playingState());
        (void)window.grabWindow();
    }
    // Microseconds to milliseconds, then per frame: 640000 microseconds over 40 frames is 16 ms.
    const double frameMs = microsSince(start) / 1000.0 / kFrames;

    // The level bars' reads of the meter while playing, then while paused.
    const auto readsOver = [&](double span) {
        // The span is in seconds. Events are processed in slices of at most 5 ms so that the
        // window's own timers and drawing run, and 90 reads in 3 seconds give 30.
        const int before = commands.meterReads;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < span * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return (commands.meterReads - before) / span;
    };
    const double playingReads = readsOver(seconds);
    ui::PlayerState paused = playingState();
    paused.status.paused = true;
    model.setState(paused);
    // Half the time is enough here, since the result is a rate per second and stays comparable.
    const double pausedReads = readsOver(seconds / 2);

    // The icons are timed only now, while the QApplication still exists. The targets are printed
    // beside the measurements and not compared, so missing one does not change the exit code.
    printJson({{"icon_render", benchIcons()},
               {"popover_frame_ms", frameMs},
               {"meter_reads_per_second_playing", playingReads},
               {"meter_reads_per_second_paused", pausedReads},
               {"targets",
                {{"icon_render_us", 1000.0},
                 {"popover_frame_ms", 16.0},
                 {"meter_reads_per_second_playing", 30.0},
                 {"meter_reads_per_second_paused", 0.0}}}});
    return 0;
}

}  // namespace
}  // namespace orvane::cli

ORVANE_COMMAND(benchUi, {orvane::cli::benchUiName, orvane::cli::benchUiUsage, orvane::cli::benchUiSummary,
                         orvane::cli::runBenchUi})
