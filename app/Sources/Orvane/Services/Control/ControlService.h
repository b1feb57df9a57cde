#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <functional>

#include "Services/DBusPropertyPublisher.h"

namespace orvane {

class MoodController;
class OrvaneControlAdaptor;

// The running instance's own control interface, org.orvane.Orvane1 at /org/orvane/Orvane:
// the controller's steering operations and readings for `orvane ctl` and scripts. The
// properties follow the controller; a change goes out as PropertiesChanged with only the
// values that changed. Owning the service name is the single-instance claim, made by
// `SingleInstance` before the controller exists; this object only exports itself.
//
// Threads: the GUI thread, which owns the controller; D-Bus calls arrive there.
class ControlService : public QObject {
    Q_OBJECT
public:
    ControlService(MoodController& controller, QDBusConnection bus = QDBusConnection::sessionBus(),
                   QObject* parent = nullptr);
    ~ControlService() override;

    // Puts the object on the bus; returns whether it is there.
    bool start();
    void stop();

    MoodController& controller() { return controller_; }

    // What an instance without a window does when a start with one asks for its place
    // (HandOver): it is given the answer to send once it has stopped and its names are free,
    // and says whether it takes it (not when it is handing over already). Unset (an instance
    // with a window), HandOver is refused.
    using HandOver = std::function<bool(const QDBusMessage& answer)>;
    void setHandOver(HandOver handOver) { handOver_ = std::move(handOver); }
    const HandOver& handOver() const { return handOver_; }
    QDBusConnection& bus() { return bus_; }
    // Every property as the interface reports it.
    QVariantMap properties() const;

private:
    void publish();

    MoodController& controller_;
    QDBusConnection bus_;
    OrvaneControlAdaptor* adaptor_;
    DBusPropertyPublisher publisher_;
    HandOver handOver_;
    bool started_ = false;
};

}  // namespace orvane
