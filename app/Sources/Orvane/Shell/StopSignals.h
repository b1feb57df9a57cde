#pragma once

#include <signal.h>

#include <chrono>

namespace orvane {

// The signals that ask Orvane to stop: SIGTERM (a logout, `systemctl --user stop`, `kill`),
// SIGINT (Ctrl+C) and SIGHUP (the terminal or the session went away). They are blocked in
// every thread and taken from one descriptor, so no thread ends the process with the default
// action (not even one a library started before `main`, such as a BLAS pool) and none is
// interrupted inside a call; the program's own loop decides how to stop.
//
// Threads: `block` in the first thread before any other starts (the executable does it
// before the libraries' constructors run), so every thread inherits the mask. Then any one
// thread reads. Child processes started through Qt begin with an empty mask.
class StopSignals {
public:
    // SIGTERM, SIGINT and SIGHUP.
    static sigset_t set();
    // Blocks them in the calling thread and in every thread it creates from now on.
    static void block();
    // Gives the calling thread the default actions back (a command that stops on Ctrl+C by
    // ending); threads that inherited the block keep it, so the signal comes to this one.
    static void unblock();
    // Readable while a stop signal is pending (a signalfd, made on first use and kept for
    // the process's life). Blocks the signals in the calling thread first.
    static int descriptor();
    // Takes one pending stop signal; its number, or 0 when none is pending.
    static int take();
    // Waits up to `timeout` for a stop signal and takes it; its number, or 0.
    static int wait(std::chrono::milliseconds timeout);
};

}  // namespace orvane
