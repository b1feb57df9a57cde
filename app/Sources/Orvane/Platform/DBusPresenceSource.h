#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <optional>

#include "Signals/PresenceEventSource.h"

namespace orvane {

// Presence events from D-Bus: logind's PrepareForSleep on the system bus ("sleep"), the
// screen savers' ActiveChanged on the session bus and the logind session's Lock and Unlock
// ("lock"). Only signals sent by the owner of the named service count. A bus or service
// that is missing is skipped: its reason is never reported. Needs a running Qt event loop.
class DBusPresenceSource : public QObject, public PresenceEventSource {
    Q_OBJECT
public:
    struct Buses {
        QString session;  // D-Bus addresses; empty = no such bus
        QString system;
        // $DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus) and $DBUS_SYSTEM_BUS_ADDRESS
        // (else the standard system socket).
        static Buses fromEnvironment();
    };

    explicit DBusPresenceSource(Buses buses = Buses::fromEnvironment(), QObject* parent = nullptr);
    ~DBusPresenceSource() override;

    void start(Handler handler) override;
    void stop() override;

    // Whether the bus connections are up (for diagnostics).
    bool hasSessionBus() const { return session_.has_value(); }
    bool hasSystemBus() const { return system_.has_value(); }

private slots:
    void prepareForSleep(bool sleeping);
    void screenSaverActiveChanged(bool active);
    void sessionLocked();
    void sessionUnlocked();

private:
    std::optional<QDBusConnection> openBus(const QString& address, const QString& role);
    void subscribeSystem(QDBusConnection& bus);
    void subscribeSession(QDBusConnection& bus);
    static QDBusMessage ownSessionQuery();
    void report(const char* reason, bool away);

    Buses buses_;
    std::optional<QDBusConnection> session_;
    std::optional<QDBusConnection> system_;
    Handler handler_;
    int generation_ = 0;  // bumped by stop, so late replies of an old start are dropped
};

}  // namespace orvane
