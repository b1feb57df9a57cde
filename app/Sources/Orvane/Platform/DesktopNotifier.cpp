/*
 * Sends a notification as a Notify call without waiting for its reply, after checking that the bus
 * is up and the service name has an owner.
 */
#include "Platform/DesktopNotifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace orvane {

bool DesktopNotifier::available() const {
    if (!bus_.isConnected() || bus_.interface() == nullptr) return false;
    // This one does wait for the bus to answer; a failed query reads as false.
    return bus_.interface()->isServiceRegistered(QString::fromLatin1(service)).value();
}

void DesktopNotifier::notify(const QString& summary, const QString& body) const {
    if (!available()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(service), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
    call << QStringLiteral("Orvane") << 0u << QStringLiteral("orvane") << summary << body << QStringList()
         << QVariantMap() << -1;
    // If the service leaves after the check, the call must not launch it.
    call.setAutoStartService(false);
    bus_.call(call, QDBus::NoBlock);
}

}  // namespace orvane
