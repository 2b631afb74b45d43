// SPDX-License-Identifier: MIT
// The ways a process can end that are not the program's own doing.
#pragma once

namespace platform {

// Has lastWords(status) called when the process ends through the C library's exit() or
// the system's equivalent, whoever calls it: on POSIX exit() (and the end of the last
// thread, which exits with status 0); on Windows exit(), ExitProcess, or the end of the
// main thread (ExitThread). lastWords returns the status the process should end with; on
// POSIX a different one takes effect, on Windows the system's stands. Not called when a
// signal or TerminateProcess ends the process (see ways_out.hpp), nor, on POSIX, in a
// child that the process forked.
void callAtProcessEnd(int (*lastWords)(int status));

}  // namespace platform
