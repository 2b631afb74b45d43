// SPDX-License-Identifier: MIT
// The process's end on POSIX. The ways out: a handler for each signal that ends the process
// but may be caught, which speaks the last words and raises the signal again with its
// default action; an at_quick_exit handler, told the status by Tiltlog's own quick_exit; and
// SIGXFSZ turned into a write that fails. An on_exit handler, which is told the status; and
// a fork handler that marks a child, which ends after the call that forked it.
#include "platform/unix/process_end_unix.hpp"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process_end.hpp"
#include "platform/unix/signals_unix.hpp"

namespace {

bool (*volatile lastWordsHook)(const platform::Ending&) = nullptr;

// What quick_exit was asked for, when Tiltlog's own quick_exit saw the call. Set and read on
// the thread that calls quick_exit, which runs the handlers.
bool quickExitStatusKnown = false;
int quickExitStatus = 0;

// The signals whose default action ends the process, that a handler may catch, and that
// no other part of Tiltlog takes (the interrupts, interrupts_unix.cpp; SIGXFSZ, below;
// SIGPIPE, by which a run whose reader went away ends quietly), and the faults that the
// guard passes on (guard_unix.cpp). The real-time signals, from SIGRTMIN to SIGRTMAX, are
// watched too. Each has its name as the last words say it (strsignal() is not safe in a
// signal handler), and whether Tiltlog's own code may raise it (abort(), a fault, a system
// call that a seccomp filter forbids): Tiltlog sets no timer, runs no breakpoint and sends
// itself no other signal, so any other signal that this process raised is the sensor
// library's doing, whichever thread it lands on.
struct EndingSignal {
    int number;
    const char* name;
    bool tiltlogMayRaise;
};

constexpr EndingSignal endingSignals[] = {
    {SIGABRT, "SIGABRT", true},
    {SIGBUS, "SIGBUS (bus error)", true},
    {SIGSYS, "SIGSYS (bad system call)", true},
    {SIGQUIT, "SIGQUIT (quit)", false},
    {SIGXCPU, "SIGXCPU (processor-time limit)", false},
    {SIGTRAP, "SIGTRAP (breakpoint)", false},
    {SIGALRM, "SIGALRM (alarm clock)", false},
    {SIGVTALRM, "SIGVTALRM (virtual timer)", false},
    {SIGPROF, "SIGPROF (profiling timer)", false},
    {SIGUSR1, "SIGUSR1 (user signal 1)", false},
    {SIGUSR2, "SIGUSR2 (user signal 2)", false},
    {SIGIO, "SIGIO (I/O possible)", false},
    {SIGPWR, "SIGPWR (power failure)", false},
    {SIGSTKFLT, "SIGSTKFLT (stack fault)", false},
};

constexpr EndingSignal guardedFaults[] = {
    {SIGSEGV, "SIGSEGV (access violation)", true},
    {SIGFPE, "SIGFPE (arithmetic fault)", true},
    {SIGILL, "SIGILL (illegal instruction)", true},
};

// A real-time signal's name, "SIGRTMIN+N", built in place.
struct RealTimeName {
    char text[16] = "SIGRTMIN+";
    explicit RealTimeName(int offset) {
        char* at = text + 9;
        if (offset >= 10) *at++ = static_cast<char>('0' + offset / 10 % 10);
        *at++ = static_cast<char>('0' + offset % 10);
        *at = '\0';
    }
};

const EndingSignal* find(int signal) {
    for (const EndingSignal& known : endingSignals)
        if (known.number == signal) return &known;
    for (const EndingSignal& known : guardedFaults)
        if (known.number == signal) return &known;
    return nullptr;
}

// Whether code of this process raised the signal: a fault of one of its instructions, a
// timer of its own, abort() or raise(). Another process's signal, the terminal's quit key
// and the processor-time limit are not.
bool raisedInThisProcess(int signal, const siginfo_t* info) {
    switch (info->si_code) {
        case SI_USER:
        case SI_TKILL:
        case SI_QUEUE:
            return info->si_pid == getpid();
    }
    return signal != SIGQUIT && signal != SIGXCPU;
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

// The last of the at_quick_exit handlers, registered before the library could register any.
// A run that quick_exit(0) cut short is no success: it ends with 1, as after exit(0).
void onQuickExit() {
    if (!platform::inOwnProcess() || !lastWordsHook) return;
    const bool cutShort = lastWordsHook({"quick_exit()", true, false});
    if (cutShort && quickExitStatusKnown && quickExitStatus == 0) _exit(1);
}

// Installs action for signal unless the signal is ignored, in one system call where it
// can: the caller blocks every signal meanwhile, so that one ignored at start, which is put
// back, is never taken by the handler.
void install(int signal, const struct sigaction& action) {
    struct sigaction previous {};
    if (sigaction(signal, &action, &previous) == 0 && previous.sa_handler == SIG_IGN)
        sigaction(signal, &previous, nullptr);
}

}  // namespace

void platform::tellEnding(int signal, const siginfo_t* info) {
    if (!lastWordsHook || !inOwnProcess()) return;
    const bool raisedHere = raisedInThisProcess(signal, info);
    if (const EndingSignal* const known = find(signal)) {
        lastWordsHook({known->name, raisedHere, known->tiltlogMayRaise});
        return;
    }
    const RealTimeName realTime(signal - SIGRTMIN);
    lastWordsHook({realTime.text, raisedHere, false});
}

void platform::recordQuickExitStatus(int status) {
    quickExitStatus = status;
    quickExitStatusKnown = true;
}

void platform::watchEndings(bool (*lastWords)(const Ending& ending)) {
    if (lastWordsHook) return;
    recordOwnProcess();
    lastWordsHook = lastWords;
    struct sigaction action {};
    action.sa_sigaction = onEndingSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction fileSize {};
    fileSize.sa_handler = onFileSizeLimit;
    fileSize.sa_flags = SA_RESTART;
    sigemptyset(&fileSize.sa_mask);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    for (const EndingSignal& ending : endingSignals) install(ending.number, action);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install(signal, action);
    install(SIGXFSZ, fileSize);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    std::at_quick_exit(onQuickExit);
}

namespace {

// The last words at exit(), told the status.
int (*exitHook)(int status) = nullptr;

void atEnd(int status, void*) {
    // A child that the sensor library forked runs the handler too when it exits: nothing
    // of the run is its to write.
    if (!platform::inOwnProcess()) return;
    const int wanted = exitHook(status);
    if (wanted == status) return;
    std::fflush(nullptr);  // what the sensor library wrote through stdio is kept
    _exit(wanted);
}

void markForkedChild() { platform::forkedChild = true; }

}  // namespace

bool platform::forkedChild = false;

void platform::endForkedChild() { _exit(0); }

void platform::callAtProcessEndBeforeLibraries() {}

void platform::callAtProcessEnd(int (*lastWords)(int status)) {
    platform::recordOwnProcess();
    exitHook = lastWords;
    on_exit(atEnd, nullptr);
    pthread_atfork(nullptr, nullptr, markForkedChild);
}

void platform::callAtUnhandledException(HeldLines (*)(void (*)()), const char*) {}
