/*
 * Builds the surroundings of a controller test: cleared preferences, a reset engine probe, a small
 * app list in a private data folder, and options filled with fake sources. The constructor keeps
 * raw pointers to the frontmost source and the presence monitor before their ownership moves into
 * the options, so a test can go on driving both. A test changes the options or stores preferences
 * first and calls make() last, because make() moves the options into the controller.
 */
#include "ControllerFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>

#include <filesystem>

#include "Engine/NativeAudioEngine.h"

namespace orvane::test {

ControllerTest::ControllerTest() {
    QSettings(QStringLiteral("Orvane"), QStringLiteral("Orvane")).clear();
    EngineProbe::shared().reset();
    writeFile(data / "apps.json", R"({"buckets": {"focus": ["org.example.editor"], "comms": ["org.example.chat"]}})");
    options.runtime = runtime();
    options.statusInterval = std::chrono::milliseconds(50);
    options.signalInterval = std::chrono::milliseconds(200);
    options.makeSink = [] { return std::make_unique<HoldingSink>(); };
    auto source = std::make_unique<SettableFrontmostSource>();
    frontmost = source.get();
    options.frontmost = std::move(source);
    auto monitor = std::make_unique<SystemPresenceMonitor>();
    presence = monitor.get();
    options.presence = std::move(monitor);
    options.calendarStore = std::make_unique<ListedCalendarStore>(false);
    options.microphoneProbe = [this] {
        ++microphoneQueries;
        return microphoneInUse;
    };
    // Reports 2^40 bytes free, so a download test does not depend on the disk it runs on.
    options.downloader.availableBytes = [](const std::filesystem::path&) {
        return std::optional<std::uintmax_t>(std::uintmax_t{1} << 40);
    };
    options.downloader.temporaryFolder = data.path();
}

ControllerTest::~ControllerTest() {
    // The pointer is null when a test never called make() or has already reset the controller.
    if (controller) controller->stop();
    controller.reset();
}

MoodController::Options ControllerTest::plainOptions() const {
    MoodController::Options o;
    o.runtime = runtime();
    o.makeSink = [] { return std::make_unique<HoldingSink>(); };
    o.presence = std::make_unique<SystemPresenceMonitor>();
    o.frontmost = std::make_unique<SettableFrontmostSource>();
    o.microphoneProbe = [] { return false; };
    o.downloader.hub = "http://127.0.0.1:9";
    return o;
}

AppRuntime ControllerTest::runtime() const {
    AppRuntime r;
    r.appSupportDir = data.path();
    r.modelsRoot = data / "models";
    r.stationsDir = engineFiles.stationsDir();
    r.appsConfigURL = data / "apps.json";
    r.rvqURL = engineFiles.rvqURL();
    r.embeddingsURL = engineFiles.embeddingsURL();
    return r;
}

void ControllerTest::installModel(MoodModelID model) const {
    const std::filesystem::path folder = data / "models" / model.rawValue();
    ProbeModel probe = writeProbeModel(folder, {}, model.rawValue());
    // Growing a file this way fills it with zeros, so the probe files reach their sizes without
    // real data.
    std::filesystem::resize_file(probe.mlxfn, 100'000'001);
    std::filesystem::resize_file(probe.state, 1'000'001);
}

MoodController& ControllerTest::make() {
    // The options are spent afterwards: a second call needs them assigned again.
    controller = std::make_unique<MoodController>(std::move(options));
    return *controller;
}

void ControllerTest::storePreference(const char* key, const QVariant& value) {
    QSettings(QStringLiteral("Orvane"), QStringLiteral("Orvane")).setValue(QLatin1String(key), value);
}

QVariant ControllerTest::preference(const char* key) {
    return QSettings(QStringLiteral("Orvane"), QStringLiteral("Orvane")).value(QLatin1String(key));
}

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is tested before the clock, so one that already holds succeeds even with a
        // timeout of zero.
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace orvane::test
