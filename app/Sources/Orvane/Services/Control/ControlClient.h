#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <string>

#include <nlohmann/json.hpp>

namespace orvane {

// Talks to the running instance's control interface (org.orvane.Orvane1) and its player.
// Every call blocks until the reply (a few seconds at most). Failures throw orvane::Error
// in the domain "Control": code 1 "Orvane is not running", code 2 a refused argument (the
// instance's message), code 3 any other D-Bus failure, code 4 an instance still starting,
// code 5 a failed start. One thread; needs a Qt application.
class ControlClient {
public:
    static constexpr const char* errorDomain = "Control";

    // Whether a call with no instance running starts `orvane daemon` through the bus's
    // activation file (installed with the package), as `orvane ctl play` should.
    enum class Start { never, throughActivation };

    explicit ControlClient(QDBusConnection bus = QDBusConnection::sessionBus(), Start start = Start::never);

    // Fails with code 1 unless an instance owns the control name (or, with
    // Start::throughActivation, the bus started one).
    void requireRunning();
    // Whether this client had the bus start the instance it talks to.
    bool startedInstance() const { return started_; }

    void call(const QString& method, const QVariantList& arguments = {});
    // Every property of the control interface, as JSON (maps as objects, lists as arrays).
    nlohmann::json properties();
    nlohmann::json property(const QString& name);
    // Asks the running instance to show its popover (org.mpris.MediaPlayer2.Raise).
    void raise();
    // Whether the running instance has a popover to show (the tray application does; the
    // daemon runs without a window).
    bool hasWindow();

    // What an instance played when it handed over.
    struct Playing {
        std::string station;
        double volume = 1.0;
        bool paused = false;
    };
    // Asks the running instance (one without a window) to give its place up; returns once it
    // has stopped and its names are free. Refused by one with a window (code 3).
    Playing handOver();

    // A D-Bus value (basic, variant, array, struct or map, nested) as JSON; structs become arrays.
    static nlohmann::json toJson(const QVariant& value);

private:
    QDBusMessage send(const QDBusMessage& call, int timeoutMs);
    QDBusMessage send(const QDBusMessage& call);
    bool startThroughActivation();

    QDBusConnection bus_;
    Start start_;
    bool started_ = false;  // this client had the bus start the instance
};

}  // namespace orvane
