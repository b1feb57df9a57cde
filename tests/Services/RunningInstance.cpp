/*
 * Builds a complete instance for tests and takes it down again. The constructor first points
 * settings and data at a temporary folder, then fills the controller's options with inert inputs
 * and a null sink, and finally puts the controller's session and control service on the bus. The
 * fixture brings up the daemon, the instance and a client connection in that order, since each
 * needs the one before it.
 */
#include "RunningInstance.h"

#include <QSettings>

#include <cstdlib>

#include "Audio/AudioSink.h"
#include "Platform/DesktopNotifier.h"
#include "Platform/SingleInstance.h"
#include "Services/Mpris/MediaSession.h"
#include "Signals/CalendarStore.h"
#include "Signals/FrontmostApplicationSource.h"
#include "Support/PrivateHome.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Reports no application, so whatever is open on the tester's desktop cannot become a context
// signal.
class NoApplication final : public FrontmostApplicationSource {
public:
    std::optional<Application> frontmostApplication() override { return std::nullopt; }
};

class NoCalendar final : public CalendarStore {
public:
    bool requestAccess() override { return false; }
    std::vector<Event> events(TimePoint, TimePoint) override { return {}; }
};

}  // namespace

RunningInstance::RunningInstance(PrivateSessionBus& bus) : bus_(bus.connect(QStringLiteral("instance"))) {
    const PrivateHome home(home_.path());
    home.install();
    const fs::path config = home.configHome();
    // This setting is process-wide and reaches only QSettings objects created afterwards, so it
    // comes before the controller is built.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config.string()));

    AppRuntime runtime;
    runtime.appSupportDir = home.appData();
    runtime.modelsRoot = home.appData() / "models";
    runtime.stationsDir = home_ / "stations";
    // `installExportedModel` places its link directly in this folder and does not create it.
    fs::create_directories(runtime.modelsRoot);
    fs::copy(sourceDir() / "config/stations", runtime.stationsDir, fs::copy_options::recursive);
    runtime.appsConfigURL = sourceDir() / "config/apps.json";
    runtime.rvqURL = sourceDir() / "app/Resources/assets/musiccoca_rvq6.f16";
    runtime.embeddingsURL = sourceDir() / "app/Resources/assets/station_embeddings.json";

    SingleInstance::claim(bus_);
    MoodController::Options options;
    options.runtime = runtime;
    options.statusInterval = std::chrono::milliseconds(200);
    options.makeSink = [] { return AudioSink::fromDescription("null"); };
    options.frontmost = std::make_unique<NoApplication>();
    options.presence = std::make_unique<SystemPresenceMonitor>();
    options.calendarStore = std::make_unique<NoCalendar>();
    options.microphoneProbe = [] { return false; };
    // The lambda shares `now_` rather than copying the time, so a later `setNow` reaches the
    // running controller; while the optional is empty, each call reads the system clock.
    options.now = [now = now_] { return now->value_or(std::chrono::system_clock::now()); };
    // Notifications go to this instance's private bus, as the desktop's go to the session bus.
    options.notify = [bus = bus_](const QString& summary, const QString& body) {
        DesktopNotifier(bus).notify(summary, body);
    };
    controller_ = std::make_unique<MoodController>(std::move(options));
    session_ = std::make_unique<MediaSession>(bus_, QString());
    sessionBinding_ = std::make_unique<MediaSessionBinding>(*controller_, *session_);
    control_ = std::make_unique<ControlService>(*controller_, bus_);
    control_->start();
    controller_->start();
}

// Tears down in reverse order of construction: the binding refers to both the session and the
// controller, so it goes before either. The resets are explicit because members would otherwise
// outlive this body, and the name is to be released only once they are gone.
RunningInstance::~RunningInstance() {
    controller_->stop();
    control_.reset();
    sessionBinding_.reset();
    session_.reset();
    controller_.reset();
    SingleInstance::release(bus_);
}

bool RunningInstance::installExportedModel(MoodModelID model) {
    const fs::path exported = binaryDir() / "models" / model.rawValue();
    // Tests for the model's function file, not just its folder, so an incomplete export counts as
    // none.
    if (!fs::exists(exported / model.mlxfnFileName())) return false;
    // Links instead of copying. An existing entry of that name makes this throw, so install a
    // given model once per instance.
    fs::create_directory_symlink(exported, controller_->runtime().modelsRoot / model.rawValue());
    return true;
}

bool RunningInstance::launchSmallModel() {
    if (!installExportedModel(MoodModelID::small)) return false;
    controller_->launchModel(MoodModelID::small);
    return true;
}

bool RunningInstance::waitUntilReady() {
    return waitFor([this] { return controller_->status().ready; }, 240000);
}

// A failed ASSERT leaves this function early and the test body does not run; `TearDown` still
// does, and resetting a null `instance_` is harmless.
void RunningInstanceTest::SetUp() {
    ensureQtApplication();
    ASSERT_TRUE(PrivateDBusDaemon::available()) << "dbus-daemon is not installed (scripts/packages.txt lists it)";
    bus_ = std::make_unique<PrivateSessionBus>();
    ASSERT_TRUE(bus_->running()) << "dbus-daemon did not start";
    instance_ = std::make_unique<RunningInstance>(*bus_);
    client_ = bus_->connect(QStringLiteral("client"));
}

}  // namespace orvane::test
