// SPDX-License-Identifier: MIT
// Interrupts and the pause on POSIX. The interrupt handler records the signal and writes a
// byte to a pipe; the pause waits on that pipe, so an interrupt that arrives just before
// the pause begins still cuts it short.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/interrupts.hpp"
#include "platform/signals_unix.hpp"

namespace {

volatile sig_atomic_t interruptSignal = 0;
int interruptPipe[2] = {-1, -1};
void (*volatile lastWordsHook)() = nullptr;

constexpr int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onInterrupt(int signal) {
    // In a child that the sensor library forked, the signal does what it would have done.
    if (!platform::inOwnProcess()) {
        platform::raiseWithDefaultAction(signal);
        return;
    }
    const int savedErrno = errno;
    if (interruptSignal != 0) {  // the second one: end at once
        if (lastWordsHook) lastWordsHook();
        platform::raiseWithDefaultAction(signal);
        return;
    }
    interruptSignal = signal;
    char byte = 1;
    if (write(interruptPipe[1], &byte, 1) < 0) {
        // The pipe is full or gone: the recorded signal is enough.
    }
    errno = savedErrno;
}

std::int64_t nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void platform::catchInterrupts(void (*lastWords)()) {
    if (interruptPipe[0] >= 0) return;
    platform::recordOwnProcess();
    lastWordsHook = lastWords;
    if (pipe(interruptPipe) != 0) return;  // without the pipe, interrupts end the run at once
    for (int end : interruptPipe) {
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;  // a line being written is completed
    sigemptyset(&action.sa_mask);
    // A signal ignored at start stays ignored, as for a job started with nohup or in the
    // background of a shell without job control.
    for (int signal : interruptSignals) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

bool platform::interruptRequested() { return interruptSignal != 0; }

void platform::endInterrupted() {
    const int signal = interruptSignal != 0 ? interruptSignal : SIGINT;
    raiseWithDefaultAction(signal);
    _exit(128 + signal);
}

void platform::pause(std::uint32_t milliseconds) {
    const std::int64_t deadline = nowNanoseconds() + std::int64_t{milliseconds} * 1000000;
    pollfd interrupt{interruptPipe[0], POLLIN, 0};
    for (std::int64_t left;
         !interruptRequested() && (left = deadline - nowNanoseconds()) > 0;) {
        timespec wait{static_cast<time_t>(left / 1000000000),
                      static_cast<long>(left % 1000000000)};
        ppoll(&interrupt, interrupt.fd >= 0 ? 1 : 0, &wait, nullptr);
    }
}
