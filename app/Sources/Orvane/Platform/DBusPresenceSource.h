#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "Signals/PresenceEventSource.h"

namespace orvane {

// Presence events from D-Bus: logind's PrepareForSleep on the system bus ("sleep"), the
// screen savers' ActiveChanged on the session bus and the logind session's Lock and Unlock
// ("lock"). Only signals sent by the owner of the named service count. At start it also
// asks, without waiting, for the state already in force (each screen saver's GetActive, the
// session's LockedHint): a screen saver that was active before Orvane started counts too.
// A bus or service that is missing is skipped: its reason is never reported. Needs a
// running Qt event loop.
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
    void whenStartStateKnown(std::function<void()> ready) override;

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
    // Sends a query of the state at start; `onReply` sees its answer unless a lock event
    // came first (the event is newer) or the source stopped.
    void askStartState(QDBusConnection& bus, const QDBusMessage& query,
                       std::function<void(const QDBusMessage& reply)> onReply);
    void startQueryFinished();
    void lockEvent(bool locked);
    void report(const char* reason, bool away);

    Buses buses_;
    std::optional<QDBusConnection> session_;
    std::optional<QDBusConnection> system_;
    Handler handler_;
    int generation_ = 0;  // bumped by stop, so late replies of an old start are dropped
    int lockEvents_ = 0;  // lock events heard since start; a query sent before one is stale
    int startQueries_ = 0;  // queries of the state at start still unanswered
    std::vector<std::function<void()>> whenKnown_;
};

}  // namespace orvane
