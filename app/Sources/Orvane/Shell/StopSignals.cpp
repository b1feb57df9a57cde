/*
 * Turns stop signals into data read from one signalfd: wait polls the descriptor, take reads it,
 * and both create it through descriptor if it does not exist yet.
 */
#include "Shell/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "Shell/Error.h"

namespace orvane {

sigset_t StopSignals::set() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
    return signals;
}

void StopSignals::block() {
    const sigset_t signals = set();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void StopSignals::unblock() {
    const sigset_t signals = set();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

int StopSignals::descriptor() {
    static const int fd = [] {
        // An unblocked signal would still run its default action instead of waiting to be read.
        block();
        const sigset_t signals = set();
        const int made = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
        if (made < 0) throw Error::fromErrno(errno, "signalfd");
        return made;
    }();
    return fd;
}

int StopSignals::take() {
    signalfd_siginfo info{};
    const ssize_t got = read(descriptor(), &info, sizeof info);
    // With nothing pending, the non-blocking read fails at once and gives 0.
    return got == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

int StopSignals::wait(std::chrono::milliseconds timeout) {
    pollfd readable{descriptor(), POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(timeout.count()));
    // A poll interrupted by some other signal returns -1, so 0 can come back before the timeout is
    // over.
    return ready > 0 ? take() : 0;
}

}  // namespace orvane
