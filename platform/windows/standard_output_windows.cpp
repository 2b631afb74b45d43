// SPDX-License-Identifier: MIT
// Standard output on Windows: WriteFile on Tiltlog's own duplicate of the standard output
// handle, each line feed turned into CR LF as the C runtime's text mode does (the sample
// lines are formatted with CR LF in place and go out as they are).
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/standard_output.hpp"
#include "platform/windows/standard_output_windows.hpp"
#include "platform/windows/system_message_windows.hpp"

namespace {

DWORD lastWriteError = 0;
// Tiltlog's own duplicates of the standard output and error handles, taken at start,
// before the sensor library is loaded: a library that takes the C runtime's stdout over
// (freopen, fclose) closes or replaces the system's standard handle with it, but not
// these, so the readings still go where the user sent them.
HANDLE output = nullptr;
HANDLE error = nullptr;
volatile LONG writes = 0;

// A duplicate of a standard handle, or the handle itself when it cannot be duplicated (none
// was given: writing to it then fails as it would anyway).
HANDLE ownCopy(DWORD which) {
    const HANDLE original = GetStdHandle(which);
    HANDLE copy = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (original == nullptr || original == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(process, original, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return original;
    return copy;
}

// Room for the translated text of one write: a block of output, or a line, fits it whole,
// so that it goes to the system in one WriteFile.
constexpr std::size_t translationRoom = 4096;

bool writeAll(const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        InterlockedIncrement(&writes);
        const BOOL wrote = WriteFile(output, data, size, &written, nullptr);
        InterlockedIncrement(&writes);
        if (!wrote) {
            lastWriteError = GetLastError();
            return false;
        }
        if (written == 0) Sleep(1);  // a pipe in non-blocking mode that is full
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

void platform::setUpStandardStreams() {
    output = ownCopy(STD_OUTPUT_HANDLE);
    error = ownCopy(STD_ERROR_HANDLE);
}

LONG platform::standardOutputWrites() { return writes; }

bool platform::standardOutputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(output, &mode) != 0;
}

HANDLE platform::ownStandardError() { return error; }

bool platform::standardOutputWantsEachLine() { return GetFileType(output) == FILE_TYPE_CHAR; }

bool platform::writeStandardOutput(const char* text, std::size_t length) {
    char translated[translationRoom];
    const char* const end = text + length;
    while (text < end) {
        // Whole runs up to each line feed, copied at once: a line is short, a character
        // at a time is the slow way.
        DWORD size = 0;
        while (text < end) {
            const char* feed = static_cast<const char*>(std::memchr(text, '\n', end - text));
            const std::size_t run = (feed ? feed : end) - text;
            if (size + run + 2 > translationRoom) break;
            std::memcpy(translated + size, text, run);
            size += static_cast<DWORD>(run);
            text += run;
            if (feed) {
                translated[size++] = '\r';
                translated[size++] = '\n';
                ++text;
            }
        }
        if (size == 0) {  // a run longer than the room: goes out in pieces
            const std::size_t piece = translationRoom - 2;
            if (!writeAll(text, static_cast<DWORD>(piece))) return false;
            text += piece;
            continue;
        }
        if (!writeAll(translated, size)) return false;
    }
    return true;
}

bool platform::writeStandardOutputAsIs(const char* text, std::size_t length) {
    return writeAll(text, static_cast<DWORD>(length));
}

// The system's own text: a closed pipe is "The pipe is being closed".
std::string platform::writeFailureReason() { return systemMessage(lastWriteError); }
