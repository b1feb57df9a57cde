#include "COrvaneMLX/Runtime/MappedRead.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace orvane::mlx {

namespace {

// The guarded copy running on this thread, if any; the handler jumps back into it.
thread_local sigjmp_buf* activeCopy = nullptr;
struct sigaction previousAction {};

void onBusError(int signal, siginfo_t* info, void* context) {
    if (activeCopy != nullptr) siglongjmp(*activeCopy, 1);
    // Not ours: hand the fault to whoever handled it before (or the default, which ends the
    // process as it would have without this handler).
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction != nullptr) {
            previousAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN &&
               previousAction.sa_handler != nullptr) {
        previousAction.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void installHandler() {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previousAction);
}

}  // namespace

bool copy_from_mapping(void* to, const void* from, std::size_t size) noexcept {
    static std::once_flag installed;
    std::call_once(installed, installHandler);
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        activeCopy = nullptr;
        return false;
    }
    activeCopy = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the guard is set before the first read
    std::memcpy(to, from, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    activeCopy = nullptr;
    return true;
}

}  // namespace orvane::mlx
