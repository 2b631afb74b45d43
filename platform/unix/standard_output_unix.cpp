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
// What the most recent failed write left in a regular file.
enum class FileEnd {
    notAFile,
    wholeLine,
    insideALine,
    notOursAtTheEnd
} lastWriteFileEnd = FileEnd::notAFile;

// A write that failed after the first `written` characters of text, which starts at a
// line's beginning: a regular file that now ends inside a line is cut back to the end of
// the last whole line written (a full file system or the file-size limit lets a write
// through in part). Only text of this write is ever cut, so never anything below where the
// output began, and only when the file ends exactly where this write ended: a file that
// goes on past it holds text of another's (a file opened for reading and writing over
// older text, or one that another process appended to), which is left as it is.
FileEnd cutBackToWholeLine(const char* text, std::size_t written) {
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode))
        return FileEnd::notAFile;
    std::size_t whole = written;
    while (whole > 0 && text[whole - 1] != '\n') --whole;
    if (whole == written) return FileEnd::wholeLine;
    const off_t end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (end < 0) return FileEnd::insideALine;
    if (status.st_size != end) return FileEnd::notOursAtTheEnd;
    const off_t cut = end - static_cast<off_t>(written - whole);
    if (ftruncate(STDOUT_FILENO, cut) != 0) return FileEnd::insideALine;
    lseek(STDOUT_FILENO, cut, SEEK_SET);
    return FileEnd::wholeLine;
}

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
    const char* const start = text;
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
        lastWriteFileEnd = cutBackToWholeLine(start, static_cast<std::size_t>(text - start));
        return false;
    }
    return true;
}

// A line ends in a line feed here: nothing to translate.
bool platform::writeStandardOutputAsIs(const char* text, std::size_t length) {
    return writeStandardOutput(text, length);
}

std::string platform::writeFailureReason() {
    std::string reason = std::strerror(lastWriteError);
    if (lastWriteError == EFBIG)
        reason = "the file reached its size limit (" + reason + ")";
    else if (lastWriteError == ENOSPC)
        reason = "no space left on the device (" + reason + ")";
    switch (lastWriteFileEnd) {
        case FileEnd::notAFile:
            return reason;
        case FileEnd::wholeLine:
            return reason + "; the file ends with the last whole line";
        case FileEnd::insideALine:
            return reason + "; the file may end inside a line";
        case FileEnd::notOursAtTheEnd:
            break;
    }
    return reason +
           "; the file goes on past the readings with text of another's, which is left as "
           "it is: the last line written may be torn";
}
