// SPDX-License-Identifier: MIT
// The steps that code running in a signal handler, or beside a thread stopped anywhere (the
// last words, a console handler, an exception filter), may take.
//
// Safe in a signal handler means: it allocates nothing, takes no lock (the C runtime's
// included), touches no state that another thread or an interrupted caller may be halfway
// through changing, and calls only what POSIX lists as async-signal-safe, or on Windows the
// system's own calls, never the C runtime's. Everything this header declares is safe so,
// on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Whether the calling thread is the process's main thread.
bool onMainThread();

// Writes text to standard error with the system's own call, once, whatever it takes. On
// Windows it writes through Tiltlog's own duplicate of the handle, taken with standard
// output's at start (setUpStandardStreams), so a library that closes the C runtime's does
// not silence it.
void writeStandardError(const char* text, std::size_t length);

// Waits about a millisecond: on Windows at least one tick of the system's timer, which is
// 15.6 ms unless a program asked for finer.
void waitBriefly();

// Milliseconds on a clock that only goes forward (not the time of day), from an unspecified
// start, in 32 bits that wrap: only the difference of two readings, taken unsigned, means
// something, up to about 49 days.
std::uint32_t monotonicMilliseconds();

// Brief waits up to a time limit on the monotonic clock, however long each wait takes.
class Patience {
public:
    // wait stands in for waitBriefly in a test.
    explicit Patience(std::uint32_t milliseconds, void (*briefWait)() = waitBriefly)
        : start(monotonicMilliseconds()), limit(milliseconds), briefWait(briefWait) {}
    // Waits briefly and says true; once the limit has passed, says false at once.
    bool wait() {
        if (monotonicMilliseconds() - start >= limit) return false;
        briefWait();
        return true;
    }

private:
    const std::uint32_t start;
    const std::uint32_t limit;
    void (*const briefWait)();
};

// Sleeps until the process ends, without using the processor, whatever comes meanwhile (an
// interrupt does not cut it short).
[[noreturn]] void waitForTheEnd();

// A line of text for the last words, built in place: it allocates nothing and takes no
// lock of the C runtime's, so it is safe in a signal handler and beside a stopped thread.
// say() ends it with a line feed and writes it with writeStandardError.
class Message {
public:
    Message& operator<<(const char* text) {
        while (*text != '\0' && length < sizeof text_ - 1) text_[length++] = *text++;
        return *this;
    }
    // "0x" and eight hexadecimal digits.
    Message& hex(std::uint32_t value) {
        *this << "0x";
        for (int shift = 28; shift >= 0; shift -= 4) {
            const char digit[2] = {"0123456789ABCDEF"[(value >> shift) & 0xF], '\0'};
            *this << digit;
        }
        return *this;
    }
    Message& decimal(std::uint32_t value) {
        char digits[11];
        char* at = digits + sizeof digits - 1;
        *at = '\0';
        do *--at = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0);
        return *this << at;
    }
    void say() {
        text_[length++] = '\n';
        writeStandardError(text_, length);
    }

private:
    char text_[320];
    std::size_t length = 0;
};

}  // namespace platform
