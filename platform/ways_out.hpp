// SPDX-License-Identifier: MIT
// The ways a process can be ended by a signal (or its platform's kin) that still leave the
// program a moment to speak: what each one is, and the signal-safe steps a last word takes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// What is ending the process, as the last words are told it.
struct Ending {
    // Its name: "SIGABRT", "SIGQUIT (quit)", "quick_exit()" ...
    const char* what;
    // Whether code of this process raised it (a fault, abort(), raise(), a timer of its
    // own, quick_exit()): false for a signal that another process, the terminal or the
    // system's limits sent.
    bool raisedHere;
    // Whether Tiltlog's own code may raise it (abort(), a fault of its own): when not, one
    // raised here is the sensor library's doing on whichever thread it lands.
    bool tiltlogMayRaise;
};

// From this call on, in this process only (never in a child it forks), each of these
// ways out calls lastWords(ending) on the thread it happens on, then ends the process
// exactly as it would have: on POSIX every signal whose default action ends the process
// and that no other part of the program takes (SIGABRT, SIGBUS, SIGQUIT, SIGXCPU, SIGTRAP,
// SIGSYS, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGIO, SIGPWR, SIGSTKFLT and the
// real-time signals), and a fault of SIGSEGV, SIGFPE or SIGILL that the fault guard does
// not catch, on any thread, each raised again with its default action (so a core dump and
// the parent's view of the status stay true); and quick_exit(), whose status is kept,
// except that on POSIX a 0 becomes 1 when lastWords says that the way out cut a run short.
// A
// signal ignored at start stays ignored; SIGPIPE, and the signals whose default action is
// to be ignored or to stop, are left alone. SIGXFSZ no longer ends the process: a write
// past the file-size limit fails with EFBIG, and writeStandardOutput says so. lastWords
// must do only what is safe in a signal handler.
void watchEndings(bool (*lastWords)(const Ending& ending));

// Whether the calling thread is the process's main thread. Safe in a signal handler.
bool onMainThread();

// Writes text to standard error with the system's own call, once, whatever it takes, and
// takes no lock of the C runtime's. Safe in a signal handler. On Windows it writes through
// Tiltlog's own duplicate of the handle, taken with standard output's at start
// (standard_output_windows.cpp), so a library that closes the C runtime's does not silence
// it.
void writeStandardError(const char* text, std::size_t length);

// Waits about a millisecond: on Windows at least one tick of the system's timer, which is
// 15.6 ms unless a program asked for finer. Safe in a signal handler.
void waitBriefly();

// Milliseconds on a clock that only goes forward (not the time of day), from an unspecified
// start, in 32 bits that wrap: only the difference of two readings, taken unsigned, means
// something, up to about 49 days. Safe in a signal handler.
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

// How long a way out waits for the main thread to finish writing a block, or for another
// way out to finish speaking: about two seconds.
constexpr std::uint32_t wayOutPatience = 2000;

// Sleeps until the process ends, without using the processor, whatever comes meanwhile (an
// interrupt does not cut it short). Safe in a signal handler.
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
