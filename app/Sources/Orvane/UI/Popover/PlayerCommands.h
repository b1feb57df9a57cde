#pragma once

#include <string>
#include <vector>

namespace orvane::ui {

// What the popover and the tray ask of the controller. Every call returns at once (the
// controller never waits for the engine on the GUI thread). GUI thread.
class PlayerCommands {
public:
    virtual ~PlayerCommands() = default;

    virtual void setPaused(bool paused) = 0;
    virtual void stepStation(int delta) = 0;
    virtual void selectStation(const std::string& stationID) = 0;
    virtual void pushVolume(double volume) = 0;
    virtual void setMode(const std::string& mode) = 0;  // "Auto" or "Manual"
    virtual void setManualWeight(const std::string& anchorID, double weight) = 0;  // no push yet
    virtual void pushManualWeights() = 0;
    virtual void openStationFile() = 0;
    // The error view's button: relaunch the selected model when there is an engine and no
    // download runs; otherwise nothing.
    virtual void launchSelectedModel() = 0;
    virtual void setAutoDuckOnMic(bool enabled) = 0;
    virtual void setHarmonicGuideEnabled(bool enabled) = 0;
    virtual void freshenHarmony() = 0;  // then refreshes the status
    virtual void selectModel(const std::string& modelRawValue) = 0;  // "mrt2_small" or "mrt2_base"
    // The sleep timer and the focus session; 0 turns either off. Nothing where unsupported.
    virtual void setSleepTimer(int /*seconds*/) {}
    virtual void startFocusSession(int /*seconds*/) {}
    // The output's five band levels, low band first; five zeros without an engine. Cheap.
    virtual std::vector<double> meterLevels() = 0;
};

}  // namespace orvane::ui
