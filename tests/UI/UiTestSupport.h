#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>

#include "UI/Popover/PlayerCommands.h"

namespace orvane::test {

// The process's Qt application, on a private X server (Xvfb) when one can be started, else
// on the offscreen platform, with a private session bus (when dbus-daemon is installed)
// and HOME and the XDG folders in a private folder. Built on first call; every test of the
// process shares it.
QApplication& uiApplication();
// Ends the watcher and the application, while Qt's globals, the X server and the bus are
// still there (main() calls it after the tests).
void stopUiApplication();
bool uiHasDisplay();      // running on the private X server
class StatusNotifierWatcherThread;
// The tray host on the private bus (started with the application); null without a bus.
StatusNotifierWatcherThread* statusNotifierWatcher();
std::string uiBusAddress();  // the private session bus; empty without one

// Warnings Qt's QML engine printed since the application started (or since the last clear):
// a binding to a missing property or a call to a missing invokable only warns.
std::vector<std::string> qmlWarnings();
void clearQmlWarnings();

// Runs the event loop until `done` holds or `timeoutMs` passes (a hang guard only).
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);

// Counts pixels whose colour differs from the image's top-left pixel by more than `tolerance`.
int pixelsUnlike(const QImage& image, const QColor& reference, int tolerance = 24);
int distinctColours(const QImage& image);

// Records the controls' calls.
class RecordingCommands : public ui::PlayerCommands {
public:
    std::vector<std::string> calls;
    int meterReads = 0;

    void setPaused(bool paused) override { calls.push_back(paused ? "setPaused(true)" : "setPaused(false)"); }
    void stepStation(int delta) override { calls.push_back("stepStation(" + std::to_string(delta) + ")"); }
    void selectStation(const std::string& id) override { calls.push_back("selectStation(" + id + ")"); }
    void pushVolume(double volume) override { calls.push_back("pushVolume(" + number(volume) + ")"); }
    void setMode(const std::string& mode) override { calls.push_back("setMode(" + mode + ")"); }
    void setManualWeight(const std::string& id, double w) override {
        calls.push_back("setManualWeight(" + id + "," + number(w) + ")");
    }
    void pushManualWeights() override { calls.push_back("pushManualWeights()"); }
    void openStationFile() override { calls.push_back("openStationFile()"); }
    void launchSelectedModel() override { calls.push_back("launchSelectedModel()"); }
    void setAutoDuckOnMic(bool on) override { calls.push_back(on ? "setAutoDuckOnMic(true)" : "setAutoDuckOnMic(false)"); }
    void setHarmonicGuideEnabled(bool on) override {
        calls.push_back(on ? "setHarmonicGuideEnabled(true)" : "setHarmonicGuideEnabled(false)");
    }
    void freshenHarmony() override { calls.push_back("freshenHarmony()"); }
    void selectModel(const std::string& raw) override { calls.push_back("selectModel(" + raw + ")"); }
    void setSleepTimer(int seconds) override { calls.push_back("setSleepTimer(" + std::to_string(seconds) + ")"); }
    void startFocusSession(int seconds) override {
        calls.push_back("startFocusSession(" + std::to_string(seconds) + ")");
    }
    std::vector<double> meterLevels() override {
        ++meterReads;
        return {0.8, 0.6, 0.45, 0.3, 0.2};
    }

private:
    static std::string number(double v);
};

}  // namespace orvane::test
