#pragma once

#include <QObject>

#include "Controller/MoodController.h"
#include "UI/Popover/PlayerCommands.h"
#include "UI/Popover/PopoverModel.h"

namespace orvane::ui {

// Joins the controller to the tray and the popover: every change the controller announces
// becomes one new PlayerState for the model (equal states notify nobody), and every
// control of the popover becomes one controller call. GUI thread.
class ControllerPresenter : public QObject, public PlayerCommands {
    Q_OBJECT
public:
    ControllerPresenter(MoodController& controller, QObject* parent = nullptr);

    PopoverModel& model() { return model_; }
    static PlayerState stateOf(const MoodController& controller);

    void setPaused(bool paused) override { controller_.setPaused(paused); }
    void stepStation(int delta) override { controller_.stepStation(delta); }
    void selectStation(const std::string& stationID) override;
    void pushVolume(double volume) override { controller_.pushVolume(volume); }
    void setMode(const std::string& mode) override;
    void setManualWeight(const std::string& anchorID, double weight) override;
    void pushManualWeights() override { controller_.pushManualWeights(); }
    void openStationFile() override { controller_.openStationFile(); }
    void launchSelectedModel() override;
    void setAutoDuckOnMic(bool enabled) override { controller_.setAutoDuckOnMic(enabled); }
    void setHarmonicGuideEnabled(bool enabled) override { controller_.setHarmonicGuideEnabled(enabled); }
    void freshenHarmony() override;
    void selectModel(const std::string& modelRawValue) override {
        controller_.selectModel(QString::fromStdString(modelRawValue));
    }
    std::vector<double> meterLevels() override;
    void setSleepTimer(int seconds) override;
    void startFocusSession(int seconds) override;

private slots:
    void scheduleRepublish();

private:

    MoodController& controller_;
    PopoverModel model_;
    bool pending_ = false;
};

}  // namespace orvane::ui
