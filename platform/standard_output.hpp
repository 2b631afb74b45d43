// SPDX-License-Identifier: MIT
// Standard output, written with the system's own calls: the C library's stdout stays the
// sensor library's to use.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Sets the standard descriptors up, first thing at start, before the program opens
// anything of its own: on POSIX each of standard input, output and error that is closed is
// opened on /dev/null for reading only, so that no descriptor of ours takes its number and
// writing to a closed standard output still fails.
void setUpStandardStreams();

// Whether each line should reach standard output the moment it is written: it is a
// character device (a terminal, a console, /dev/null), or, on POSIX, the C library's
// standard output was set to be line-buffered or unbuffered before the program started
// (stdbuf -oL or -o0).
bool standardOutputWantsEachLine();

// Writes all of text to standard output, each line feed as the platform ends a line of
// text (CR LF on Windows), in one system call where it can: a short or interrupted write
// goes on, and a descriptor that is not ready is waited for. Returns false when the system
// reports a failure; writeFailureReason() then says why. text starts at a line's
// beginning; on POSIX, when a regular file took only part of it (a full file system, the
// file-size limit) and ends where that part ended, the file is cut back to the end of the
// last whole line written; one that goes on past it is left as it is. Safe in a signal
// handler on POSIX. Only one thread writes standard output at a time.
bool writeStandardOutput(const char* text, std::size_t length);
// The same for text whose lines already end as the platform ends them: written as it is.
bool writeStandardOutputAsIs(const char* text, std::size_t length);
// The system's reason for the most recent failure of either, and on POSIX, for a regular
// file that is full or at its size limit, how the file ends.
std::string writeFailureReason();

}  // namespace platform
