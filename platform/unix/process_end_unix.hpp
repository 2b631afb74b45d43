// SPDX-License-Identifier: MIT
// What the POSIX ways out take from the fault guard and from Tiltlog's own quick_exit.
// Internal to the POSIX files of the OS layer and the guard; each is safe in a signal
// handler.
#pragma once

#include <signal.h>

namespace platform {

// Tells the last words that watchEndings (process_end.hpp) set up that signal, described
// by info, is about to end the process. Does nothing before watchEndings, or in a child that
// the process forked.
void tellEnding(int signal, const siginfo_t* info);

// Tiltlog's own quick_exit (interposed_unix.cpp) records the status it was asked for before
// the C library's runs the at_quick_exit handlers, the last words' among them, which turn a
// 0 that cut a run short into 1.
void recordQuickExitStatus(int status);

}  // namespace platform
