#include "Platform/DBusPresenceSource.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

#include <unistd.h>

#include <atomic>

namespace orvane {
namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString login1Session = QStringLiteral("org.freedesktop.login1.Session");
constexpr int callTimeoutMs = 2000;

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
    stop();
    handler_ = std::move(handler);
    system_ = openBus(buses_.system, QStringLiteral("system"));
    if (system_) subscribeSystem(*system_);
    session_ = openBus(buses_.session, QStringLiteral("session"));
    if (session_) subscribeSession(*session_);
}

void DBusPresenceSource::stop() {
    handler_ = nullptr;
    ++generation_;
    for (auto* bus : {&session_, &system_}) {
        if (!*bus) continue;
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
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("orvane-presence-%1-%2").arg(role).arg(++serial);
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return std::nullopt;
    }
    return bus;
}

void DBusPresenceSource::subscribeSystem(QDBusConnection& bus) {
    bus.connect(login1Service, login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                SLOT(prepareForSleep(bool)));
    // The session object is looked up without blocking; Lock and Unlock follow once it is known.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ownSessionQuery(), callTimeoutMs), this);
    const int generation = generation_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (generation != generation_ || !system_ || !reply.isValid()) return;
        const QString session = reply.value().path();
        system_->connect(login1Service, session, login1Session, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
        system_->connect(login1Service, session, login1Session, QStringLiteral("Unlock"), this,
                         SLOT(sessionUnlocked()));
    });
}

void DBusPresenceSource::subscribeSession(QDBusConnection& bus) {
    for (const ScreenSaver& s : screenSavers) {
        const QString service = QString::fromLatin1(s.service);
        bus.connect(service, QString::fromLatin1(s.path), service, QStringLiteral("ActiveChanged"), this,
                    SLOT(screenSaverActiveChanged(bool)));
    }
}

// Asks for this login session's object: by $XDG_SESSION_ID, else by our process.
QDBusMessage DBusPresenceSource::ownSessionQuery() {
    const QString sessionID = environment("XDG_SESSION_ID");
    if (!sessionID.isEmpty()) {
        return QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, QStringLiteral("GetSession"))
               << sessionID;
    }
    return QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, QStringLiteral("GetSessionByPID"))
           << static_cast<quint32>(getpid());
}

void DBusPresenceSource::prepareForSleep(bool sleeping) { report("sleep", sleeping); }
void DBusPresenceSource::screenSaverActiveChanged(bool active) { report("lock", active); }
void DBusPresenceSource::sessionLocked() { report("lock", true); }
void DBusPresenceSource::sessionUnlocked() { report("lock", false); }

void DBusPresenceSource::report(const char* reason, bool away) {
    if (handler_) handler_(reason, away);
}

}  // namespace orvane
