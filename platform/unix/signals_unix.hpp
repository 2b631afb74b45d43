// SPDX-License-Identifier: MIT
// POSIX signal steps that the interrupt handling, the ways out and the fault guard share.
// Each is safe to call in a signal handler.
#pragma once

#include <signal.h>

namespace platform {

// Puts the signal's default action back, as if no handler had ever been installed: a fault
// that happens again then ends the process with its signal.
void restoreDefaultAction(int signal);

// Puts the default action back, unblocks the signal and raises it: the process ends with
// it (or stops, for a stop signal) the way it would have without a handler.
void raiseWithDefaultAction(int signal);

// Notes the calling process as the one whose handlers speak; a child it forks keeps the
// handlers until it runs another program, and there they must act as the default would.
void recordOwnProcess();
bool inOwnProcess();

// Tells the last words that watchEndings (ways_out.hpp) set up that signal, described by
// info, is about to end the process. Does nothing before watchEndings, or in a child that
// the process forked. Implemented in ways_out_unix.cpp.
void tellEnding(int signal, const siginfo_t* info);

// Tiltlog's own quick_exit (interposed_unix.cpp) records the status it was asked for before
// the C library's runs the at_quick_exit handlers, the last words' among them, which turn a
// 0 that cut a run short into 1 (ways_out_unix.cpp).
void recordQuickExitStatus(int status);

}  // namespace platform
