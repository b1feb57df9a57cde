#pragma once

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "Controller/MoodController.h"
#include "DesktopTestSupport.h"
#include "Services/Control/ControlService.h"
#include "Services/Mpris/MediaSession.h"
#include "Services/Mpris/MediaSessionBinding.h"
#include "Support/TestSupport.h"

namespace orvane::test {

// An Orvane instance inside the test process: the controller (null sink, no context signals,
// preferences and data in a temporary folder, the shipped stations) with its Now Playing
// session and control interface on a private session bus, owning the instance name.
class RunningInstance {
public:
    explicit RunningInstance(PrivateSessionBus& bus);
    ~RunningInstance();

    MoodController& controller() { return *controller_; }
    // Starts the small exported model from build/models; false when the build has none.
    bool launchSmallModel();
    // Puts the exported `model` from build/models in the data folder (no download needed to
    // start it); false when the build has none.
    bool installExportedModel(MoodModelID model);
    // Waits until the engine reports ready (a hang guard of a few minutes).
    bool waitUntilReady();
    // Stops the controller's wall clock at `at` (the context signals, the sleep timer and the
    // focus session read it); until then it is the system's.
    void setNow(std::chrono::system_clock::time_point at) { *now_ = at; }

private:
    TempDir home_;
    std::shared_ptr<std::optional<std::chrono::system_clock::time_point>> now_ =
        std::make_shared<std::optional<std::chrono::system_clock::time_point>>();
    QDBusConnection bus_;
    std::unique_ptr<MoodController> controller_;
    std::unique_ptr<MediaSession> session_;
    std::unique_ptr<MediaSessionBinding> sessionBinding_;
    std::unique_ptr<ControlService> control_;
};

// A test with a running instance on a fresh private bus and a client connection to it.
class RunningInstanceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { instance_.reset(); }

    MoodController& controller() { return instance_->controller(); }

    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<RunningInstance> instance_;
    QDBusConnection client_{QString()};
};

}  // namespace orvane::test
