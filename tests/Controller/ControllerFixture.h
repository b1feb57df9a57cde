#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Controller/MoodController.h"
#include "EngineFixture.h"
#include "Signals/CalendarStore.h"
#include "Signals/FrontmostApplicationSource.h"
#include "Support/TestSupport.h"

namespace orvane::test {

// A frontmost application that the test sets; `activate` also tells the observers.
class SettableFrontmostSource final : public FrontmostApplicationSource {
public:
    std::optional<Application> front;
    std::optional<Application> frontmostApplication() override { return front; }
    void activate(const std::string& identifier, const std::string& name) {
        front = Application{identifier, name};
        notifyActivation(front);
    }
};

// A calendar that grants access (or not) and holds `events`.
class ListedCalendarStore final : public CalendarStore {
public:
    explicit ListedCalendarStore(bool granted, std::vector<Event> events = {})
        : granted_(granted), events_(std::move(events)) {}
    bool requestAccess() override { return granted_; }
    std::vector<Event> events(TimePoint, TimePoint) override { return events_; }

private:
    bool granted_;
    std::vector<Event> events_;
};

// The controller over the engine tests' stations and probe kernel, in a private data folder,
// with fakes for the desktop's sources; each test replaces what it needs in `options`.
// Preferences live in the temporary XDG_CONFIG_HOME of the test process and are cleared
// before every test.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest();
    ~ControllerTest() override;

    AppRuntime runtime() const;
    // Options over this fixture's folders with quiet fakes (no microphone, never away, nothing
    // in front), for a second controller in one test.
    MoodController::Options plainOptions() const;
    // The probe model in the models folder under a catalog name, padded to the sizes the
    // downloader takes for a complete download.
    void installModel(MoodModelID model) const;
    // Builds the controller from `options` (used up).
    MoodController& make();
    // Writes a preference before the controller is built.
    static void storePreference(const char* key, const QVariant& value);
    static QVariant preference(const char* key);

    EngineFixture engineFiles;
    TempDir data;
    MoodController::Options options;
    SettableFrontmostSource* frontmost = nullptr;  // owned by the controller once made
    SystemPresenceMonitor* presence = nullptr;
    bool microphoneInUse = false;
    int microphoneQueries = 0;
    std::unique_ptr<MoodController> controller;
};

// Counts the emissions of one signal of the controller.
class EmissionCounter {
public:
    template <typename Signal>
    EmissionCounter(MoodController& controller, Signal signal) {
        QObject::connect(&controller, signal, &controller, [this] { ++count_; });
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

// Runs the Qt event loop until `condition` holds or `timeout` passes; true once it holds.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace orvane::test
