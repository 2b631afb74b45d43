// SPDX-License-Identifier: MIT
// Standard output on Windows: WriteFile on the standard output handle, each line feed
// turned into CR LF as the C runtime's text mode does.
#include <windows.h>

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
    while (length > 0) {
        DWORD size = 0;
        for (; length > 0 && size + 2 <= translationRoom; ++text, --length) {
            if (*text == '\n') translated[size++] = '\r';
            translated[size++] = *text;
        }
        if (!writeAll(output, translated, size)) return false;
    }
    return true;
}

// The system's own text: a closed pipe is "The pipe is being closed".
std::string platform::writeFailureReason() { return systemMessage(lastWriteError); }
