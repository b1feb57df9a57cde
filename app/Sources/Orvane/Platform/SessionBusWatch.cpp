#include "Platform/SessionBusWatch.h"

namespace orvane {

SessionBusWatch::SessionBusWatch(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    watching_ = bus_.isConnected();
    if (!watching_) return;
    // libdbus delivers this one locally when the connection ends.
    bus_.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                 QStringLiteral("Disconnected"), this, SLOT(disconnected()));
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, &SessionBusWatch::check);
    poll_.start();
}

void SessionBusWatch::disconnected() {
    if (!watching_) return;
    watching_ = false;
    poll_.stop();
    emit lost();
}

void SessionBusWatch::check() {
    if (!bus_.isConnected()) disconnected();
}

}  // namespace orvane
