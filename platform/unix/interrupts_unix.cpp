// SPDX-License-Identifier: MIT
// Interrupts and the pause on POSIX. The interrupt handler records the signal and writes a
// byte to a pipe; the pause waits on that pipe, so an interrupt that arrives just before
// the pause begins still cuts it short. When standard output takes nothing for a second
// after the first interrupt, the handler ends the run itself, as interrupted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/error_output.hpp"
#include "platform/interrupts.hpp"
#include "platform/signal_safe.hpp"
#include "platform/unix/signals_unix.hpp"

namespace {

volatile sig_atomic_t interruptSignal = 0;
int interruptPipe[2] = {-1, -1};
void (*volatile lastWordsHook)() = nullptr;

constexpr int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::int64_t nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether standard output takes nothing for a second: a pipe whose reader stopped reading,
// or a terminal stopped with Ctrl-S. The run would then wait for ever in a write that the
// interrupt does not cut short (SA_RESTART, below), or in the write of the lines it holds at
// its end. A file, a descriptor that takes some more, and one whose write would fail at
// once (a reader gone, an error) do not stall.
bool standardOutputStalls() {
    const std::int64_t deadline = nowNanoseconds() + 1000000000;
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    for (std::int64_t left; (left = deadline - nowNanoseconds()) > 0;) {
        const int ready = poll(&output, 1, static_cast<int>(left / 1000000) + 1);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return false;
    }
    return true;
}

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
    if (standardOutputStalls()) {
        (platform::Message() << platform::messagePrefix()
                             << "interrupted while standard output took no readings for a "
                                "second (its reader stopped reading); the lines not yet "
                                "written are lost")
            .say();
        platform::raiseWithDefaultAction(signal);
    }
    errno = savedErrno;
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
