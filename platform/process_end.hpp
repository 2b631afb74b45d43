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

// A child that the sensor library forks (POSIX, through the C library's fork()) and that
// comes back into Tiltlog's code, from the call that forked it, would carry on the run: take
// readings, and write lines that the process that began the run writes too. After each call
// of the library's, endIfForkedChild() ends such a child at once, with status 0, writing
// nothing and running nobody's clean-up. It costs a plain load and a branch: the child is
// marked by a fork handler that callAtProcessEnd registers. Nothing on Windows.
#if !defined(_WIN32)
extern bool forkedChild;
[[noreturn]] void endForkedChild();
#endif
inline void endIfForkedChild() {
#if !defined(_WIN32)
    if (__builtin_expect(forkedChild, false)) endForkedChild();
#endif
}

// Windows: from this call on, the process's end calls the lastWords of callAtProcessEnd
// before the clean-up of every DLL loaded so far (the sensor library and what it loaded),
// through TiltlogEnd.dll beside the executable, loaded now; without that file the other
// ways stay. Called once the sensor library is loaded. Nothing on POSIX.
void callAtProcessEndBeforeLibraries();

// What became of the held lines when a fault ended the process.
enum class HeldLines {
    none,          // no run was going
    written,       // the complete lines were written
    lost,          // the block was not in a state to be written, or writing failed
    spokenBefore,  // another way out came first, and has spoken for the process
};

// Windows: an exception that nothing takes ends the process with its own code, on
// whichever thread it is raised (the guard hands on those it does not take in a call; a
// filter of the process's takes those of any other thread). First writeHeld(stopMainThread)
// writes the held lines if it can. It calls stopMainThread once it may (it passes the ways
// out's gate first): when another thread raised the exception, that stops the main thread,
// so that it changes nothing while the lines are written. Unless another way out spoke
// before, one line on standard error names the code, the thread and what became of the
// lines. libraryName names the library whose calls the guard makes. On POSIX this does
// nothing: signals take these ways.
void callAtUnhandledException(HeldLines (*writeHeld)(void (*stopMainThread)()),
                              const char* libraryName);

}  // namespace platform
