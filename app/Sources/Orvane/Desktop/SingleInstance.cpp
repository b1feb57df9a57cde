/*
 * Uses ownership of a D-Bus name as the lock between processes. The bus drops a name when its
 * owner's connection closes, so a crashed instance does not block the next start.
 */
#include "Desktop/SingleInstance.h"

#include <QDBusConnectionInterface>

#include "Desktop/Control/ControlNames.h"

namespace orvane {

SingleInstance::Claim SingleInstance::claim(QDBusConnection bus) {
    if (!bus.isConnected()) return Claim::noBus;
    // Not queued: waiting for the name would make a second player behind the first.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        QString::fromLatin1(control::serviceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    // An error reply counts as having no bus, not as another instance running.
    if (!reply.isValid()) return Claim::noBus;
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? Claim::acquired : Claim::alreadyRunning;
}

void SingleInstance::release(QDBusConnection bus) {
    if (bus.isConnected()) bus.unregisterService(QString::fromLatin1(control::serviceName));
}

}  // namespace orvane
