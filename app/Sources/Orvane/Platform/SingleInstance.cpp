#include "Platform/SingleInstance.h"

#include <QDBusConnectionInterface>

namespace orvane {

SingleInstance::Claim SingleInstance::claim(QDBusConnection bus) {
    if (!bus.isConnected()) return Claim::noBus;
    // Not queued: waiting for the name would make a second player behind the first.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        QString::fromLatin1(busName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) return Claim::noBus;
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? Claim::acquired : Claim::alreadyRunning;
}

void SingleInstance::release(QDBusConnection bus) {
    if (bus.isConnected()) bus.unregisterService(QString::fromLatin1(busName));
}

}  // namespace orvane
