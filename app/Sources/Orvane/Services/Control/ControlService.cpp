#include "Services/Control/ControlService.h"

#include "Controller/MoodController.h"
#include "Services/Control/ControlNames.h"
#include "Services/Control/OrvaneControlAdaptor.h"

namespace orvane {

ControlService::ControlService(MoodController& controller, QDBusConnection bus, QObject* parent)
    : QObject(parent),
      controller_(controller),
      bus_(std::move(bus)),
      adaptor_(new OrvaneControlAdaptor(this)),
      publisher_(QString::fromLatin1(control::objectPath), QString::fromLatin1(control::interfaceName)) {
    // Every reading of the interface follows one of these.
    for (auto changed : {&MoodController::statusChanged, &MoodController::modeChanged, &MoodController::vectorChanged,
                         &MoodController::stationsChanged, &MoodController::presentationChanged,
                         &MoodController::userPausedChanged, &MoodController::volumeChanged}) {
        connect(&controller_, changed, this, &ControlService::publish);
    }
}

ControlService::~ControlService() { stop(); }

bool ControlService::start() {
    if (started_) return true;
    if (!bus_.isConnected() ||
        !bus_.registerObject(QString::fromLatin1(control::objectPath), this, QDBusConnection::ExportAdaptors)) {
        return false;
    }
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
    };
}

void ControlService::publish() {
    if (started_) publisher_.publish(bus_, properties());
}

}  // namespace orvane
