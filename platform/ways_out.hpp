// SPDX-License-Identifier: MIT
// The ways a process can be ended by a signal (or its platform's kin) that still leave the
// program a moment to speak: what each one is, and the signal-safe steps a last word takes.
#pragma once

#include <cstddef>

namespace platform {

// What is ending the process, as the last words are told it.
struct Ending {
    // Its name: "SIGABRT", "SIGQUIT (quit)", "quick_exit()" ...
    const char* what;
    // Whether code of this process raised it (a fault, abort(), raise(), quick_exit()):
    // false for a signal that another process or the system's limits sent.
    bool raisedHere;
};

// From this call on, in this process only (never in a child it forks), each of these
// ways out calls lastWords(ending) on the thread it happens on, then ends the process
// exactly as it would have: on POSIX SIGABRT, SIGBUS, SIGQUIT and SIGXCPU, a fault of
// SIGSEGV, SIGFPE or SIGILL that the fault guard does not catch, on any thread, each
// raised again with its default action (so a core dump and the parent's view of the
// status stay true); and quick_exit(), whose status is kept. A signal ignored at start
// stays ignored. SIGXFSZ no longer ends the process: a write past the file-size limit
// fails with EFBIG, and writeStandardOutput says so. lastWords must do only what is safe
// in a signal handler.
void watchEndings(void (*lastWords)(const Ending& ending));

// Whether the calling thread is the process's main thread. Safe in a signal handler.
bool onMainThread();

// Writes text to standard error with the system's own call, once, whatever it takes, and
// takes no lock of the C runtime's. Safe in a signal handler. On Windows it writes through
// Tiltlog's own duplicate of the handle, taken with standard output's at start
// (standard_output_windows.cpp), so a library that closes the C runtime's does not silence
// it.
void writeStandardError(const char* text, std::size_t length);

// Waits about a millisecond. Safe in a signal handler.
void waitBriefly();

}  // namespace platform
