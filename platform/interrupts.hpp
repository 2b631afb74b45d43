// SPDX-License-Identifier: MIT
// Interrupts (Ctrl-C and its kin) and the pause between samples.
#pragma once

#include <cstdint>

namespace platform {

// From this call on, an interrupt (SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl-C,
// Ctrl-Break and closing the console on Windows) no longer ends the process at once. It is
// recorded, cuts the current pause short, and the program ends its run in order; but when
// standard output then takes nothing for about a second (its reader stopped reading), the
// run could not end, so the process ends as interrupted, saying on standard error that the
// lines not yet written are lost. A second interrupt before the program has ended ends it
// at once, after lastWords(), which must do only what is safe in a signal handler (on
// Windows it runs on a thread of the system's). An interrupt ignored at start stays
// ignored; on Windows a process started in a new process group ignores Ctrl-C and still
// answers Ctrl-Break.
void catchInterrupts(void (*lastWords)());
bool interruptRequested();
// Ends the process with the status conventional for an interrupted program: on POSIX the
// interrupting signal is raised again with its default action; on Windows the status is
// STATUS_CONTROL_C_EXIT.
[[noreturn]] void endInterrupted();

// Suspends the program for the given number of milliseconds, or less when an interrupt is
// requested.
void pause(std::uint32_t milliseconds);

}  // namespace platform
