// SPDX-License-Identifier: MIT
// The program's own messages on standard error: how each one begins, "NAME: ", and where it
// goes.
#pragma once

#include <string>

namespace platform {

// Records the name the program was started by (argv[0]), before anything is said.
void nameProgram(const char* startedAs);

// "NAME: ", how each of the program's own messages begins: on POSIX NAME is the last part
// of the name it was started by, as Unix tools name themselves ("tiltlog: ..."), or
// "tiltlog" without one; on Windows "Tiltlog", as its console programs do. Safe in a signal
// handler (signal_safe.hpp).
const char* messagePrefix();

// Writes a message, in UTF-8, to standard error so that its reader sees every character:
// on a Windows console as wide characters, whatever the console's code page; into a file
// or pipe, and on POSIX, as the UTF-8 it is.
void writeError(const std::string& text);

}  // namespace platform
