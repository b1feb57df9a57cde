/*
 * Turns the bus's Disconnected signal into a single `lost`: `watching_` starts as the connection
 * state and is cleared before emitting, so a repeated signal does nothing.
 */
#include "Platform/SessionBusWatch.h"

namespace orvane {

SessionBusWatch::SessionBusWatch(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    watching_ = bus_.isConnected();
    if (!watching_) return;
    // libdbus delivers this one locally when the connection ends.
    bus_.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                 QStringLiteral("Disconnected"), this, SLOT(disconnected()));
}

void SessionBusWatch::disconnected() {
    if (!watching_) return;
    watching_ = false;
    emit lost();
}

}  // namespace orvane
