/*
 * Checks the path between the popover's model and the mood controller in both directions: a call
 * on the model must reach the controller, and the controller's new state must come back to the
 * model. The first test uses a controller without an engine, the second one with a running engine
 * that plays into a test sink. What the controller holds is mostly read straight after the call,
 * while what the model shows is awaited with waitFor, because it arrives later. In the second test
 * the model has to report ready and playing before the controls are tried.
 */
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "Support/TestSupport.h"
#include "UI/Popover/ControllerPresenter.h"
#include "UI/Tray/StatusBarController.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

// A real controller whose station folder is empty, so it has no engine and reports why;
// nothing is started, so no sound and no desktop source is touched.
class ControllerPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::uiApplication();
        // The folder exists but holds no station, which is what leads to the "Could not load
        // stations" error checked below.
        std::filesystem::create_directories(data / "stations");
        MoodController::Options options;
        AppRuntime runtime;
        runtime.appSupportDir = data.path();
        runtime.modelsRoot = data / "models";
        runtime.stationsDir = data / "stations";
        runtime.appsConfigURL = data / "apps.json";
        runtime.rvqURL = data / "rvq.bin";
        runtime.embeddingsURL = data / "embeddings.bin";
        options.runtime = runtime;
        // A fixed answer keeps the result independent of whether some program is using the
        // microphone on the machine that runs the test.
        options.microphoneProbe = [] { return false; };
        controller = std::make_unique<MoodController>(std::move(options));
    }

    // Declared before the controller, so it is destroyed after it: the folder the controller was
    // given stays until the controller is gone.
    test::TempDir data;
    std::unique_ptr<MoodController> controller;
};

TEST_F(ControllerPresenterTest, ModelMirrorsTheControllerAndControlsReachIt) {
    ControllerPresenter presenter(*controller);
    PopoverModel& model = presenter.model();
    ASSERT_FALSE(controller->hasEngine());
    EXPECT_EQ(model.content(), "error");
    EXPECT_EQ(model.connectionError(), controller->connectionError());
    // Only the start of the message is fixed here. The comparison above already ties the whole
    // text to the controller's.
    EXPECT_TRUE(model.connectionError().startsWith("Could not load stations: "));
    EXPECT_EQ(model.symbolName(), "exclamationmark.triangle");
    EXPECT_EQ(model.errorButtonTitle(), "Start Engine");

    // Each control lands in the controller, and the controller's change comes back.
    model.pushVolume(0.25);
    EXPECT_DOUBLE_EQ(controller->volume(), 0.25);
    // 0.25 has an exact binary form, so comparing with == is enough here; the 0.3 used in the
    // engine test needs a tolerance.
    EXPECT_TRUE(test::waitFor([&] { return model.volume() == 0.25; }));
    model.chooseMode("Manual");
    EXPECT_EQ(controller->mode(), MoodController::Mode::Manual);
    EXPECT_TRUE(test::waitFor([&] { return model.mode() == "Manual"; }));
    model.setAutoDuckOnMic(false);
    EXPECT_FALSE(controller->autoDuckOnMic());
    EXPECT_TRUE(test::waitFor([&] { return !model.autoDuckOnMic(); }));
    // Without an engine the error view's button does nothing.
    model.startEngine();
    EXPECT_FALSE(controller->isDownloadingModel());
    EXPECT_EQ(model.content(), "error");
    // With no engine to meter, the presenter still gives five levels, each of them zero.
    EXPECT_EQ(presenter.meterLevels(), std::vector<double>(5, 0.0));
}

// The popover's controls against a controller with a running engine (the engine tests'
// stations and probe model, a sink that holds the audio).
TEST(ControllerPresenterWithEngine, ControlsDriveTheRunningEngine) {
    test::uiApplication();
    // These two folders come before the controller, so the station, model and embedding files
    // outlive the engine that was given their paths.
    test::EngineFixture engineFiles;
    test::TempDir data;
    const std::filesystem::path models = data / "models";
    const test::ProbeModel probe = test::writeProbeModel(models / "mrt2_small", {}, "mrt2_small");
    // The downloader counts a model as present from these sizes on.
    std::filesystem::resize_file(probe.mlxfn, 100'000'001);
    // resize_file extends the small probe files to the wanted length without the test writing that
    // much data. Both sizes are one byte above a round number.
    std::filesystem::resize_file(probe.state, 1'000'001);

    MoodController::Options options;
    AppRuntime runtime;
    runtime.appSupportDir = data.path();
    runtime.modelsRoot = models;
    runtime.stationsDir = engineFiles.stationsDir();
    runtime.appsConfigURL = data / "apps.json";
    runtime.rvqURL = engineFiles.rvqURL();
    runtime.embeddingsURL = engineFiles.embeddingsURL();
    options.runtime = runtime;
    // A short interval between status reports keeps the many waits below short.
    options.statusInterval = std::chrono::milliseconds(50);
    options.makeSink = [] { return std::make_unique<test::HoldingSink>(); };
    options.microphoneProbe = [] { return false; };
    MoodController controller(std::move(options));
    // Has to end the test on failure, because the later checks call through controller.engine(),
    // and the message shows why there is no engine.
    ASSERT_TRUE(controller.hasEngine()) << controller.connectionError().toStdString();
    ControllerPresenter presenter(controller);
    // Controller, presenter and status bar are each given the one before. Declared in this order
    // they are destroyed in reverse, so none is left pointing at an object that has gone.
    ui::StatusBarController statusBar(&presenter.model(), &presenter);
    PopoverModel& model = presenter.model();

    controller.launchModel(MoodModelID::small);
    controller.start();
    ASSERT_TRUE(test::waitFor([&] { return model.ready() && model.isActivelyPlaying(); }))
        << controller.connectionError().toStdString();
    EXPECT_EQ(model.content(), "page");
    // With a single station stepStation(1) would have nowhere to go, and the wait for another
    // station name further down would run out.
    ASSERT_GE(model.stationCount(), 2);
    // Without a display only the picture is left out; the playback checks below still run.
    if (test::uiHasDisplay()) {
        // What the popover shows of the running engine, for a person to look at.
        statusBar.togglePopover();
        ASSERT_TRUE(test::waitFor([&] { return statusBar.popover().isExposed(); }));
        const QImage live = statusBar.popover().grabWindow();
        std::filesystem::create_directories(test::binaryDir() / "screenshots");
        EXPECT_TRUE(live.save(QString::fromStdString((test::binaryDir() / "screenshots/popover-live-engine.png").string())));
        EXPECT_EQ(live.size(), QSize(PopoverWindow::kWidth, PopoverWindow::kHeight));
        statusBar.togglePopover();
    }

    model.togglePlayback();
    ASSERT_TRUE(test::waitFor([&] { return model.paused() && model.statusKind() == "paused"; }));
    EXPECT_TRUE(controller.engine()->snapshot().paused);
    statusBar.handleStatusClick(true);  // the tray's right click resumes
    ASSERT_TRUE(test::waitFor([&] { return !model.paused(); }));

    // A copy, because the state changes with the next call; a reference into it could end up
    // compared with itself.
    const std::string before = model.state().status.station;
    model.stepStation(1);
    ASSERT_TRUE(test::waitFor([&] { return model.state().status.station != before; }));
    EXPECT_EQ(model.state().status.station, controller.engine()->snapshot().station);

    model.pushVolume(0.3);
    ASSERT_TRUE(test::waitFor([&] { return std::abs(model.volume() - 0.3) < 1e-9; }));
    // The looser 1e-6 leaves room for a volume rounded to float: 0.3 as a float is off by about
    // 1.2e-8, which the 1e-9 used for the model would refuse.
    EXPECT_TRUE(test::waitFor([&] { return std::abs(controller.engine()->snapshot().volume - 0.3) < 1e-6; }));

    model.chooseMode("Manual");
    ASSERT_TRUE(test::waitFor([&] { return model.mode() == "Manual"; }));
    // The engine names the mode in lower case, unlike the model's "Manual".
    EXPECT_EQ(controller.engine()->mode(), "manual");
    controller.stop();
}

}  // namespace
}  // namespace orvane::ui
