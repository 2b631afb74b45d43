// SPDX-License-Identifier: MIT
#include "platform/unix/signals_unix.hpp"

#include <unistd.h>

namespace {

// Zero until recordOwnProcess, so inOwnProcess is false before it; in a forked child getpid
// differs, so it is false there too.
pid_t ownProcess = 0;

}  // namespace

void platform::restoreDefaultAction(int signal) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signal, &defaultAction, nullptr);
}

void platform::raiseWithDefaultAction(int signal) {
    restoreDefaultAction(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // Inside a handler its own signal is blocked; unblocking it first lets the raise take effect
    // at once.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

void platform::recordOwnProcess() {
    if (ownProcess == 0) ownProcess = getpid();
}

bool platform::inOwnProcess() { return ownProcess != 0 && getpid() == ownProcess; }
