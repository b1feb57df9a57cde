#include <gtest/gtest.h>

#include "Support/TestSupport.h"
#include "UI/ControllerPresenter.h"
#include "UiTestSupport.h"

namespace orvane::ui {
namespace {

// A real controller whose station folder is empty, so it has no engine and reports why;
// nothing is started, so no sound and no desktop source is touched.
class ControllerPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::uiApplication();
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
        options.microphoneProbe = [] { return false; };
        controller = std::make_unique<MoodController>(std::move(options));
    }

    test::TempDir data;
    std::unique_ptr<MoodController> controller;
};

TEST_F(ControllerPresenterTest, ModelMirrorsTheControllerAndControlsReachIt) {
    ControllerPresenter presenter(*controller);
    PopoverModel& model = presenter.model();
    ASSERT_FALSE(controller->hasEngine());
    EXPECT_EQ(model.content(), "error");
    EXPECT_EQ(model.connectionError(), controller->connectionError());
    EXPECT_TRUE(model.connectionError().startsWith("Could not load stations: "));
    EXPECT_EQ(model.symbolName(), "exclamationmark.triangle");
    EXPECT_EQ(model.errorButtonTitle(), "Start Engine");

    // Each control lands in the controller, and the controller's change comes back.
    model.pushVolume(0.25);
    EXPECT_DOUBLE_EQ(controller->volume(), 0.25);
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
    EXPECT_EQ(presenter.meterLevels(), std::vector<double>(5, 0.0));
}

}  // namespace
}  // namespace orvane::ui
