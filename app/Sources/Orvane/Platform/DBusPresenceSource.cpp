/*
 * Turns D-Bus signals into two reasons, "sleep" and "lock", for the one handler given to start.
 * start opens a private connection per bus, subscribes, and sends queries for the state already in
 * force; slots and query replies both end in report. Replies come later through the event loop, so
 * each query remembers generation_ and lockEvents_ from when it was sent, and its answer is used
 * only if neither has moved since. Callbacks given to whenStartStateKnown wait until no query is
 * open. stop undoes all of this, and start runs it first, so a source can be restarted.
 */
#include "Platform/DBusPresenceSource.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFileInfo>

#include <unistd.h>

#include <atomic>

namespace orvane {
namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString login1Session = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// Also bounds the wait in whenStartStateKnown: a silent service ends its query with an error,
// which still counts as finished. The session lookup is followed by a second query, so the wait
// can reach nearly twice this, about 4000 ms.
constexpr int callTimeoutMs = 2000;

// The interface has the same name as the service in each entry, so `service` is passed for both.
struct ScreenSaver {
    const char* service;
    const char* path;
};
// KDE publishes the freedesktop interface under both paths.
constexpr ScreenSaver screenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

QString environment(const char* name) { return qEnvironmentVariable(name); }

}  // namespace

DBusPresenceSource::Buses DBusPresenceSource::Buses::fromEnvironment() {
    Buses buses;
    buses.session = environment("DBUS_SESSION_BUS_ADDRESS");
    // Without XDG_RUNTIME_DIR this would be "/bus", so the condition below tests the variable
    // itself too. With /run/user/1000 the address becomes unix:path=/run/user/1000/bus. If nothing
    // is found the address stays empty and openBus skips the bus.
    const QString runtimeBus = environment("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
    if (buses.session.isEmpty() && !environment("XDG_RUNTIME_DIR").isEmpty() && QFileInfo::exists(runtimeBus)) {
        buses.session = QStringLiteral("unix:path=") + runtimeBus;
    }
    buses.system = environment("DBUS_SYSTEM_BUS_ADDRESS");
    if (buses.system.isEmpty()) buses.system = QStringLiteral("unix:path=/run/dbus/system_bus_socket");
    return buses;
}

DBusPresenceSource::DBusPresenceSource(Buses buses, QObject* parent) : QObject(parent), buses_(std::move(buses)) {}

DBusPresenceSource::~DBusPresenceSource() { stop(); }

void DBusPresenceSource::start(Handler handler) {
    // Must come before the handler is stored, because stop clears it. It also moves generation_
    // on, which is what makes resetting lockEvents_ to 0 harmless: an old reply is turned away
    // before its count is compared.
    stop();
    handler_ = std::move(handler);
    lockEvents_ = 0;
    system_ = openBus(buses_.system, QStringLiteral("system"));
    if (system_) subscribeSystem(*system_);
    session_ = openBus(buses_.session, QStringLiteral("session"));
    if (session_) subscribeSession(*session_);
}

void DBusPresenceSource::stop() {
    handler_ = nullptr;
    ++generation_;
    // Replies still under way return early and never count themselves down, so the count is zeroed
    // here. Callbacks still waiting are dropped without being called.
    startQueries_ = 0;
    whenKnown_.clear();
    for (auto* bus : {&session_, &system_}) {
        if (!*bus) continue;
        // The name is copied first because the connection is gone after reset. Qt closes a named
        // connection only when its last QDBusConnection copy is released, so our copy goes as well
        // as the registered name.
        const QString name = (*bus)->name();
        bus->reset();
        QDBusConnection::disconnectFromBus(name);
    }
    // Signals the bus thread has already queued for this object belong to the old
    // subscription; left alone they would reach the next start's handler.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

// A private connection per start, so that stop leaves no subscription behind.
std::optional<QDBusConnection> DBusPresenceSource::openBus(const QString& address, const QString& role) {
    if (address.isEmpty()) return std::nullopt;
    // Qt hands back the existing connection when a name is used again, so each attempt gets a new
    // number: a first start with both addresses set makes orvane-presence-system-1, then
    // orvane-presence-session-2.
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("orvane-presence-%1-%2").arg(role).arg(++serial);
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        // A failed connection stays registered under its name until it is removed.
        QDBusConnection::disconnectFromBus(name);
        return std::nullopt;
    }
    return bus;
}

void DBusPresenceSource::subscribeSystem(QDBusConnection& bus) {
    bus.connect(login1Service, login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                SLOT(prepareForSleep(bool)));
    // The session object is looked up without blocking; Lock and Unlock follow once it is
    // known, then whether it is locked already.
    askStartState(bus, ownSessionQuery(), [this](const QDBusMessage& reply) {
        // value(0) of a reply without arguments is an invalid variant, which ends as an empty path
        // and leaves at the check below.
        const QString session = reply.arguments().value(0).value<QDBusObjectPath>().path();
        if (session.isEmpty() || !system_) return;
        system_->connect(login1Service, session, login1Session, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
        system_->connect(login1Service, session, login1Session, QStringLiteral("Unlock"), this,
                         SLOT(sessionUnlocked()));
        QDBusMessage lockedHint = QDBusMessage::createMethodCall(login1Service, session, propertiesInterface,
                                                                 QStringLiteral("Get"));
        lockedHint << login1Session << QStringLiteral("LockedHint");
        // Sent from inside the reply to the session lookup, before that lookup is counted as
        // finished. The count goes from 1 to 2 and back to 1, so it can't touch zero between the
        // two steps and release the waiting callbacks too early.
        askStartState(*system_, lockedHint, [this](const QDBusMessage& hint) {
            if (hint.arguments().value(0).value<QDBusVariant>().variant().toBool()) report("lock", true);
        });
    });
}

void DBusPresenceSource::subscribeSession(QDBusConnection& bus) {
    for (const ScreenSaver& s : screenSavers) {
        const QString service = QString::fromLatin1(s.service);
        const QString path = QString::fromLatin1(s.path);
        bus.connect(service, path, service, QStringLiteral("ActiveChanged"), this, SLOT(screenSaverActiveChanged(bool)));
        // Asked after subscribing, so no change between the answer and the first event is lost.
        // Only an active one reports: another screen saver's "not active" must not unlock it.
        askStartState(bus, QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetActive")),
                      [this](const QDBusMessage& reply) {
                          if (reply.arguments().value(0).toBool()) report("lock", true);
                      });
    }
}

void DBusPresenceSource::askStartState(QDBusConnection& bus, const QDBusMessage& query,
                                       std::function<void(const QDBusMessage& reply)> onReply) {
    // Each call must be matched by one startQueryFinished, unless stop comes between and zeroes
    // the count.
    ++startQueries_;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(query, callTimeoutMs), this);
    const int generation = generation_;
    const int lockEvents = lockEvents_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [this, watcher, generation, lockEvents, onReply = std::move(onReply)] {
                         watcher->deleteLater();
                         // Leaves without startQueryFinished: the count now belongs to a newer
                         // start, and lowering it would announce that start's state too soon.
                         if (generation != generation_) return;
                         const QDBusMessage reply = watcher->reply();
                         // Say a query goes out at count 0 and an unlock arrives first, making it
                         // 1: an answer of "locked" is then older than the unlock and is ignored.
                         // Error replies and timeouts are ignored too, but all of them still count
                         // as finished below.
                         if (reply.type() == QDBusMessage::ReplyMessage && lockEvents == lockEvents_) onReply(reply);
                         startQueryFinished();
                     });
}

void DBusPresenceSource::startQueryFinished() {
    if (--startQueries_ > 0) return;
    // A callback may stop or restart the source: call the ones taken here.
    std::vector<std::function<void()>> ready = std::move(whenKnown_);
    whenKnown_.clear();
    for (const auto& callback : ready) callback();
}

void DBusPresenceSource::whenStartStateKnown(std::function<void()> ready) {
    if (!ready) return;
    // With no query open the callback runs inside this call, which is also the case before start
    // or when neither bus could be opened. Callers must be ready for that.
    if (startQueries_ == 0) return ready();
    whenKnown_.push_back(std::move(ready));
}

// Asks for this login session's object: by $XDG_SESSION_ID, else by our process.
QDBusMessage DBusPresenceSource::ownSessionQuery() {
    const QString sessionID = environment("XDG_SESSION_ID");
    if (!sessionID.isEmpty()) {
        return QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, QStringLiteral("GetSession"))
               << sessionID;
    }
    // The method takes an unsigned 32-bit number, and D-Bus matches argument types exactly, hence
    // the cast. Both queries answer with an object path, so the caller reads them alike.
    return QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, QStringLiteral("GetSessionByPID"))
           << static_cast<quint32>(getpid());
}

// Bypasses lockEvent, so going to sleep or waking doesn't void a lock query still under way.
void DBusPresenceSource::prepareForSleep(bool sleeping) { report("sleep", sleeping); }
void DBusPresenceSource::screenSaverActiveChanged(bool active) { lockEvent(active); }
void DBusPresenceSource::sessionLocked() { lockEvent(true); }
void DBusPresenceSource::sessionUnlocked() { lockEvent(false); }

void DBusPresenceSource::lockEvent(bool locked) {
    // Counts unlocks as well as locks, since either makes an earlier query's answer out of date.
    ++lockEvents_;
    report("lock", locked);
}

void DBusPresenceSource::report(const char* reason, bool away) {
    if (handler_) handler_(reason, away);
}

}  // namespace orvane
