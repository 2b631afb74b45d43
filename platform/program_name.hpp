// SPDX-License-Identifier: MIT
// The name that begins each of the program's own messages.
#pragma once

namespace platform {

// Records the name the program was started by (argv[0]), before anything is said.
void nameProgram(const char* startedAs);

// The name for the program's messages: on POSIX the last part of the name it was started
// by, as Unix tools name themselves ("tiltlog: ..."), or "tiltlog" without one; on
// Windows "Tiltlog", as its console programs do. Safe in a signal handler.
const char* programName();

}  // namespace platform
