// SPDX-License-Identifier: MIT
// The ways a process can end that are not the program's own doing.
#pragma once

namespace platform {

// Has lastWords(status) called when the process ends through the C library's exit() or
// the system's equivalent, whoever calls it: on POSIX exit() (and the end of the last
// thread, which exits with status 0); on Windows exit(), ExitProcess, or the end of the
// main thread (ExitThread). lastWords returns the status the process should end with; on
// POSIX a different one takes effect, on Windows the system's stands, and an answer other
// than 0 means that a run was cut short: when that was the main thread's end while a thread
// of the library's own lives on, the process then ends with the main thread's status. Not
// called when a signal or TerminateProcess ends the process (see ways_out.hpp), nor, on
// POSIX, in a child that the process forked.
void callAtProcessEnd(int (*lastWords)(int status));

// Windows: from this call on, the process's end calls the lastWords of callAtProcessEnd
// before the clean-up of every DLL loaded so far (the sensor library and what it loaded),
// through TiltlogEnd.dll beside the executable, loaded now; without that file the other
// ways stay. Called once the sensor library is loaded. Nothing on POSIX.
void callAtProcessEndBeforeLibraries();

// What became of the held lines when a fault ended the process.
enum class HeldLines {
    none,     // no run was going
    written,  // the complete lines were written
    lost,     // the block was not in a state to be written, or writing failed
};

// Windows: an exception that nothing takes ends the process with its own code, on
// whichever thread it is raised (the guard hands on those it does not take in a call; a
// filter of the process's takes those of any other thread). First writeHeld() writes the
// held lines if it can, with the main thread stopped when another thread raised the
// exception, and one line on standard error names the code, the thread and what became of
// the lines. libraryName names the library whose calls the guard makes. On POSIX this does
// nothing: signals take these ways.
void callAtUnhandledException(HeldLines (*writeHeld)(), const char* libraryName);

}  // namespace platform
