/*
 * Exports the controller's readings and operations on the bus it is given and keeps the published
 * properties in step with them. Each connected controller signal leads to publish(), which
 * collects the full property map through the adaptor, rounds the two remaining times and hands the
 * map to the publisher, which signals only the differences. Nothing is published before start()
 * has registered the object, and stop() clears the publisher's memory so that a later start()
 * begins from a fresh baseline.
 */
#include "Services/Control/ControlService.h"

#include "Controller/MoodController.h"
#include "Services/Control/ControlNames.h"
#include "Services/Control/OrvaneControlAdaptor.h"

namespace orvane {

// The adaptor is created as a child of this object: Qt deletes it with its parent, and
// ExportAdaptors finds it among the children.
ControlService::ControlService(MoodController& controller, QDBusConnection bus, QObject* parent)
    : QObject(parent),
      controller_(controller),
      bus_(std::move(bus)),
      adaptor_(new OrvaneControlAdaptor(this)),
      publisher_(QString::fromLatin1(control::objectPath), QString::fromLatin1(control::interfaceName)) {
    // Every reading of the interface follows one of these.
    for (auto changed : {&MoodController::statusChanged, &MoodController::modeChanged, &MoodController::vectorChanged,
                         &MoodController::stationsChanged, &MoodController::presentationChanged,
                         &MoodController::userPausedChanged, &MoodController::volumeChanged,
                         &MoodController::timersChanged}) {
        // These signals may arrive before start() or after stop(); publish() ignores them then.
        connect(&controller_, changed, this, &ControlService::publish);
    }
}

ControlService::~ControlService() { stop(); }

bool ControlService::start() {
    // A repeated start reports success without registering again, which Qt would refuse because
    // the path is taken.
    if (started_) return true;
    if (!bus_.isConnected() ||
        !bus_.registerObject(QString::fromLatin1(control::objectPath), this, QDBusConnection::ExportAdaptors)) {
        return false;
    }
    // Must be set before publish(), which does nothing while it is false. Without the recorded
    // baseline, the first real change would be taken for the initial values and not be signalled.
    started_ = true;
    publish();  // records the initial values
    return true;
}

void ControlService::stop() {
    if (!started_) return;
    started_ = false;
    bus_.unregisterObject(QString::fromLatin1(control::objectPath));
    publisher_.reset();
}

QVariantMap ControlService::properties() const {
    // The keys must match the adaptor's property names, since clients read them in
    // PropertiesChanged. A property added to the adaptor is announced only if it also has an entry
    // here.
    return {
        {QStringLiteral("Stations"), QVariant::fromValue(adaptor_->stations())},
        {QStringLiteral("Station"), adaptor_->station()},
        {QStringLiteral("Mode"), adaptor_->mode()},
        {QStringLiteral("Vector"), QVariant::fromValue(adaptor_->vector())},
        {QStringLiteral("Weights"), QVariant::fromValue(adaptor_->weights())},
        {QStringLiteral("NowPlaying"), adaptor_->nowPlaying()},
        {QStringLiteral("Status"), adaptor_->status()},
        {QStringLiteral("Paused"), adaptor_->paused()},
        {QStringLiteral("Volume"), adaptor_->volume()},
        {QStringLiteral("SleepRemaining"), adaptor_->sleepRemaining()},
        {QStringLiteral("SleepText"), adaptor_->sleepText()},
        {QStringLiteral("FocusPhase"), adaptor_->focusPhase()},
        {QStringLiteral("FocusRemaining"), adaptor_->focusRemaining()},
        {QStringLiteral("FocusText"), adaptor_->focusText()},
        {QStringLiteral("FocusSessionsToday"), adaptor_->focusSessionsToday()},
    };
}

namespace {
// A remaining time as published: whole minutes (rounded up) in seconds, so it changes once a
// minute; a reader that asks gets the exact seconds.
int publishedRemaining(int seconds) { return seconds <= 0 ? seconds : (seconds + 59) / 60 * 60; }
}  // namespace

void ControlService::publish() {
    if (!started_) return;
    QVariantMap values = properties();
    for (const QString& name : {QStringLiteral("SleepRemaining"), QStringLiteral("FocusRemaining")}) {
        // For example, 119 and 61 both become 120, and 60 stays 60, so a countdown ticking each
        // second compares equal until the minute changes.
        values[name] = publishedRemaining(values.value(name).toInt());
    }
    publisher_.publish(bus_, values);
}

}  // namespace orvane
