// SPDX-License-Identifier: MIT
// Standard output on POSIX: write(2) on descriptor 1.
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/standard_output.hpp"

namespace {

int lastWriteError = 0;

}  // namespace

void platform::setUpStandardStreams() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one: 0 to 2 are filled in order.
        const int opened = open("/dev/null", O_RDONLY);
        if (opened != descriptor && opened >= 0) close(opened);
    }
}

// stdbuf sets the C library's buffering of stdout before main runs; until something is
// written, an untouched stdout has no buffer at all (size 0), an unbuffered one a buffer
// of one character.
bool platform::standardOutputWantsEachLine() {
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode)) return true;
    return __flbf(stdout) != 0 || __fbufsize(stdout) == 1;
}

bool platform::writeStandardOutput(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, length);
        if (written >= 0) {
            text += written;
            length -= static_cast<std::size_t>(written);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking descriptor that is full: wait until it takes more.
            pollfd writable{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
        }
        lastWriteError = errno;
        return false;
    }
    return true;
}

// A line ends in a line feed here: nothing to translate.
bool platform::writeStandardOutputAsIs(const char* text, std::size_t length) {
    return writeStandardOutput(text, length);
}

std::string platform::writeFailureReason() { return std::strerror(lastWriteError); }
