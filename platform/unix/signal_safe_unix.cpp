// SPDX-License-Identifier: MIT
// The signal-safe steps on POSIX: system calls only.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signal_safe.hpp"

// Only the main thread's kernel thread id equals the process id.
bool platform::onMainThread() { return syscall(SYS_gettid) == getpid(); }

void platform::writeStandardError(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        // An interrupted write is retried; any other error, or a write of zero bytes, gives up on
        // the rest.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void platform::waitBriefly() {
    timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
}

std::uint32_t platform::monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The count wraps past 2^32 milliseconds, about every 49.7 days; an unsigned difference of two
    // readings still holds across one wrap.
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

void platform::waitForTheEnd() {
    for (;;) ::pause();
}
