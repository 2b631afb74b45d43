// SPDX-License-Identifier: MIT
// The ways out on POSIX: a handler for each signal that ends the process but may be
// caught, which speaks the last words and raises the signal again with its default
// action; an at_quick_exit handler; and SIGXFSZ turned into a write that fails.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/signals_unix.hpp"
#include "platform/ways_out.hpp"

namespace {

void (*volatile lastWordsHook)(const platform::Ending&) = nullptr;

constexpr int endingSignals[] = {SIGABRT, SIGBUS, SIGQUIT, SIGXCPU};

// The names the last words use; strsignal() is not safe in a signal handler.
const char* nameOf(int signal) {
    switch (signal) {
        case SIGABRT:
            return "SIGABRT";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGQUIT:
            return "SIGQUIT (quit)";
        case SIGXCPU:
            return "SIGXCPU (processor-time limit)";
        case SIGSEGV:
            return "SIGSEGV (access violation)";
        case SIGFPE:
            return "SIGFPE (arithmetic fault)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
    }
    return "a signal";
}

bool isFault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
}

void onEndingSignal(int signal, siginfo_t* info, void*) {
    platform::tellEnding(signal, info);
    // A genuine bus error happens again when the handler returns, now with the default
    // action; anything else is raised again.
    if (signal == SIGBUS && info->si_code > 0)
        platform::restoreDefaultAction(signal);
    else
        platform::raiseWithDefaultAction(signal);
}

// A write past the file-size limit then fails with EFBIG instead of ending the process. A
// handler, not SIG_IGN, so that a program that the sensor library runs starts with the
// default action.
void onFileSizeLimit(int) {}

void onQuickExit() {
    if (platform::inOwnProcess() && lastWordsHook) lastWordsHook({"quick_exit()", true});
}

void install(int signal, const struct sigaction& action) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
        sigaction(signal, &action, nullptr);
}

}  // namespace

void platform::tellEnding(int signal, const siginfo_t* info) {
    if (!lastWordsHook || !inOwnProcess()) return;
    // A fault, or a signal that this process sent itself (abort() and raise() do so).
    const bool raisedHere =
        (isFault(signal) && info->si_code > 0) ||
        ((info->si_code == SI_USER || info->si_code == SI_TKILL) && info->si_pid == getpid());
    lastWordsHook({nameOf(signal), raisedHere});
}

void platform::watchEndings(void (*lastWords)(const Ending& ending)) {
    if (lastWordsHook) return;
    recordOwnProcess();
    lastWordsHook = lastWords;
    struct sigaction action {};
    action.sa_sigaction = onEndingSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : endingSignals) install(signal, action);
    struct sigaction fileSize {};
    fileSize.sa_handler = onFileSizeLimit;
    fileSize.sa_flags = SA_RESTART;
    sigemptyset(&fileSize.sa_mask);
    install(SIGXFSZ, fileSize);
    std::at_quick_exit(onQuickExit);
}

bool platform::onMainThread() { return syscall(SYS_gettid) == getpid(); }

void platform::writeStandardError(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void platform::waitBriefly() {
    timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
}

std::uint32_t platform::monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

void platform::waitForTheEnd() {
    for (;;) ::pause();
}
