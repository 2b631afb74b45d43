// SPDX-License-Identifier: MIT
// Standard output on Windows: WriteFile on the standard output handle, each line feed
// turned into CR LF as the C runtime's text mode does.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/standard_output.hpp"
#include "platform/system_message_windows.hpp"

namespace {

DWORD lastWriteError = 0;

// Room for the translated text of one write: a block of output, or a line, fits it whole,
// so that it goes to the system in one WriteFile.
constexpr std::size_t translationRoom = 4096;

bool writeAll(HANDLE output, const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(output, data, size, &written, nullptr)) {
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

void platform::setUpStandardStreams() {}

bool platform::standardOutputWantsEachLine() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

bool platform::writeStandardOutput(const char* text, std::size_t length) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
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
            if (!writeAll(output, text, static_cast<DWORD>(piece))) return false;
            text += piece;
            continue;
        }
        if (!writeAll(output, translated, size)) return false;
    }
    return true;
}

bool platform::writeStandardOutputAsIs(const char* text, std::size_t length) {
    return writeAll(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length));
}

// The system's own text: a closed pipe is "The pipe is being closed".
std::string platform::writeFailureReason() { return systemMessage(lastWriteError); }
