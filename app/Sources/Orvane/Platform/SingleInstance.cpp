/*
 * Decides whether this process may be the session's one instance. With a bus the claim is the
 * service name; without one it is an exclusive flock on a per-user file, which the kernel drops
 * when the process ends.
 */
#include "Platform/SingleInstance.h"

#include <QDBusConnectionInterface>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvane {

namespace {

int lockDescriptor = -1;  // held open (and locked) for the process's life once acquired

// Takes the lock without waiting; false when another process holds it.
SingleInstance::Claim claimLockFile() {
    // A second open of the file would conflict with this process's own lock, so a repeated claim
    // answers from the descriptor.
    if (lockDescriptor >= 0) return SingleInstance::Claim::acquired;
    const int fd = ::open(SingleInstance::lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return SingleInstance::Claim::noBus;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read errno before close(), which may overwrite it.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? SingleInstance::Claim::alreadyRunning : SingleInstance::Claim::noBus;
    }
    lockDescriptor = fd;
    return SingleInstance::Claim::acquired;
}

}  // namespace

std::filesystem::path SingleInstance::lockFile() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored like an unset one; the fallback name carries the user id because
    // the temporary folder is shared.
    if (runtime != nullptr && *runtime == '/') return std::filesystem::path(runtime) / "orvane.lock";
    return std::filesystem::temp_directory_path() / ("orvane-" + std::to_string(::getuid()) + ".lock");
}

bool SingleInstance::lockHeldElsewhere() {
    if (lockDescriptor >= 0) return false;
    const int fd = ::open(lockFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared lock fails only against an exclusive holder, so two probes do not mistake each
    // other for an instance. Closing drops the probe's lock.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

SingleInstance::Claim SingleInstance::claim(QDBusConnection bus) {
    if (!bus.isConnected()) return claimLockFile();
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
