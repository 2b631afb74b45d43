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

}  // namespace platform
