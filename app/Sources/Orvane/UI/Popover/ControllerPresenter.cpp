/*
 * Carries state one way and commands the other between the controller and the popover's model. The
 * constructor ties the controller's change signals to one slot, which waits for the event loop and
 * then copies the whole controller into a fresh PlayerState. Commands go straight to the
 * controller and do not touch the model; their effect comes back through the same signals.
 */
#include "UI/Popover/ControllerPresenter.h"

#include <QMetaMethod>
#include <QTimer>

namespace orvane::ui {

namespace {

// The flag decides, not the text, so an error that is present with an empty message stays distinct
// from no error.
std::optional<std::string> presentText(bool present, const QString& text) {
    return present ? std::optional<std::string>(text.toStdString()) : std::nullopt;
}

}  // namespace

ControllerPresenter::ControllerPresenter(MoodController& controller, QObject* parent)
    : QObject(parent), controller_(controller), model_(this) {
    // Every NOTIFY signal of the controller; one refresh tick assigns several fields, so
    // the new state is built once, after the controller has finished its work.
    const QMetaObject* meta = controller_.metaObject();
    // The slot is found by its signature as text, so renaming it or changing its parameters means
    // changing this string too; the compiler does not notice a mismatch.
    const QMetaMethod republishSlot = metaObject()->method(metaObject()->indexOfSlot("scheduleRepublish()"));
    // Starting at propertyOffset leaves out the properties inherited from the base class.
    // Properties that share a signal connect it more than once, which pending_ makes harmless.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal()) connect(&controller_, property.notifySignal(), this, republishSlot);
    }
    // Fills the model before any signal has arrived, so its first readers see the real state.
    model_.setState(stateOf(controller_));
}

void ControllerPresenter::scheduleRepublish() {
    if (pending_) return;
    pending_ = true;
    // A zero timer fires once control is back in the event loop, so a burst of signals ends in one
    // copy. With this object as its context, it does not run after the object is destroyed.
    QTimer::singleShot(0, this, [this] {
        // Cleared before publishing, so a change announced while the model notifies its readers
        // schedules another round and is not lost.
        pending_ = false;
        model_.setState(stateOf(controller_));
    });
}

// Each field is copied by hand: one added to PlayerState keeps its default until it is also filled
// in here.
PlayerState ControllerPresenter::stateOf(const MoodController& c) {
    PlayerState s;
    s.status = c.status();
    s.connectionError = presentText(c.hasConnectionError(), c.connectionError());
    for (const QString& notice : c.notices()) s.notices.push_back(notice.toStdString());
    s.unopenedStationFile = c.unopenedStationFile().toStdString();
    s.hasEngine = c.hasEngine();
    s.isDownloadingModel = c.isDownloadingModel();
    s.downloadProgress = c.downloadProgress();
    s.downloadMessage = c.downloadMessage().toStdString();
    s.downloadError = presentText(c.hasDownloadError(), c.downloadError());
    s.stations = c.stations();
    s.vector = c.vector();
    s.mode = MoodController::rawValue(c.mode()).toStdString();
    s.volume = c.volume();
    for (const auto& [id, weight] : c.manualWeights()) s.manualWeights[id.toStdString()] = weight;
    for (const QString& id : c.anchorIDs()) s.anchorIDs.push_back(id.toStdString());
    s.autoDuckOnMic = c.autoDuckOnMic();
    s.harmonicGuideEnabled = c.harmonicGuideEnabled();
    s.harmonySummary = c.harmonySummary().toStdString();
    s.userPaused = c.userPaused();
    s.currentPace = c.currentPace();
    // An empty name leaves the optional unset, so readers need only one test for "no application".
    if (!c.frontmostAppName().isEmpty()) s.frontmostAppName = c.frontmostAppName().toStdString();
    s.bucket = c.bucketName().toStdString();
    s.calendarAuthorized = c.calendarAuthorized();
    s.smallModelDownloaded = c.isModelDownloaded(MoodModelID::small);
    s.selectedModel = c.selectedModelRawValue().toStdString();
    s.formattedNowPlaying = c.formattedNowPlaying().toStdString();
    s.contextSummary = c.contextSummary().toStdString();
    s.symbolName = c.symbolName().toStdString();
    s.sleepText = c.sleepText().toStdString();
    s.focusText = c.focusText().toStdString();
    s.focusPhase = c.focusPhase().toStdString();
    s.focusSessionsToday = c.focusSessionsToday();
    return s;
}

// The controller cancels on a time that is not positive.
void ControllerPresenter::setSleepTimer(int seconds) { controller_.startSleepTimer(seconds); }

void ControllerPresenter::startFocusSession(int seconds) { controller_.startFocusSession(seconds); }

void ControllerPresenter::freshenHarmony() {
    controller_.freshenHarmony();  // nothing without an engine
    controller_.refreshStatus();
}

void ControllerPresenter::selectStation(const std::string& stationID) {
    // Compared with the controller's own status, since the model's copy may trail it until the
    // pending republish has run.
    if (stationID != controller_.status().station) controller_.setStation(QString::fromStdString(stationID));
}

void ControllerPresenter::setMode(const std::string& mode) { controller_.setModeRawValue(QString::fromStdString(mode)); }

void ControllerPresenter::setManualWeight(const std::string& anchorID, double weight) {
    controller_.setManualWeight(QString::fromStdString(anchorID), weight);
}

void ControllerPresenter::launchSelectedModel() {
    if (!controller_.isDownloadingModel()) controller_.retryLaunch();
}

// Levels have no field in PlayerState; they are read from the controller at the moment of asking,
// without waiting for a republish.
std::vector<double> ControllerPresenter::meterLevels() {
    const AudioOutputEngine::MeterLevels levels = controller_.meterLevelArray();
    return {levels.begin(), levels.end()};
}

}  // namespace orvane::ui
