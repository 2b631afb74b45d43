// SPDX-License-Identifier: MIT
// The fault guard, with faults raised by the same code that the simulated sensor uses. The
// same tests run on POSIX and, under Wine, on Windows; where the guard's promise differs
// (the signal mask, the floating-point modes, how an unlisted fault ends the process), each
// platform has its own case.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "guard/guard.hpp"
#include "sim/faults.hpp"

namespace {

using guard::Outcome;

Outcome guardedFault(const std::string& kind) {
    return guard::call([&] { sim::raiseFault(kind); });
}

// How the system reports a privileged instruction.
#ifdef _WIN32
constexpr Outcome privilegedInstruction = Outcome::privilegedInstruction;
#else
constexpr Outcome privilegedInstruction = Outcome::generalProtection;
#endif

bool caught(const std::string& kind) { return guardedFault(kind) != Outcome::returned; }

const struct {
    const char* kind;
    Outcome outcome;
} guardedFaults[] = {
    {"access", Outcome::accessViolation}, {"divide", Outcome::integerDivide},
    {"stack", Outcome::stackOverflow},    {"privileged", privilegedInstruction},
    {"cxx", Outcome::cxxException},       {"sse", Outcome::floatingPoint},
};

// Three rounds of each kind, each told as what it was: a stack overflow is caught again
// once the stack has been used up and its guard page spent.
TEST(Guard, CatchesEveryGuardedKindAgainAndAgainAndSaysWhichItWas) {
    for (const auto& fault : guardedFaults)
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(guardedFault(fault.kind), fault.outcome) << fault.kind;
}

void raiseKind(const char* kind) { sim::raiseFault(kind); }
int plusOne(const int* value) { return *value + 1; }

// The same with each call's recovery point in this test's own frame (guard::Point): every
// kind comes back here, told as what it was, with the loop's state as it was; a call that
// comes back gives its result.
TEST(Guard, RecoversInTheCallersOwnFrameWithItsStateKept) {
    guard::Point point;
    int calls = 0;
    for (const auto& fault : guardedFaults) {
        for (int round = 0; round < 3; ++round) {
            ++calls;
            const bool recovered = GUARD_POINT(point);
            const Outcome outcome =
                recovered ? point.caught()
                          : point.call(raiseKind, fault.kind, static_cast<void*>(nullptr));
            EXPECT_EQ(outcome, fault.outcome) << fault.kind << " round " << round;
        }
    }
    EXPECT_EQ(calls, 3 * static_cast<int>(std::size(guardedFaults)));
    const int value = 41;
    int result = 0;
    EXPECT_FALSE(GUARD_POINT(point));
    EXPECT_EQ(point.call(plusOne, &value, &result), Outcome::returned);
    EXPECT_EQ(result, 42);
}

// Each kind in turn, from `next` on, through a point that the caller set once: what the
// loop needs to go on after a call that did not come back is in the caller's volatile.
__attribute__((noinline)) void callEachKindFrom(guard::Point& point,
                                                volatile std::size_t& next,
                                                Outcome* outcomes) {
    for (std::size_t at = next; at < std::size(guardedFaults); ++at) {
        next = at;
        outcomes[at] =
            point.call(raiseKind, guardedFaults[at].kind, static_cast<void*>(nullptr));
    }
    next = std::size(guardedFaults);
}

// One point for a whole loop in a function of its own: each call that does not come back
// returns to the point, once, and the loop goes on from the call after it.
TEST(Guard, OnePointServesALoopInAFunctionOfItsOwn) {
    Outcome outcomes[std::size(guardedFaults)] = {};
    guard::Point point;
    volatile std::size_t next = 0;
    volatile int recoveries = 0;
    if (GUARD_POINT(point)) {
        outcomes[next] = point.caught();
        next = next + 1;
        recoveries = recoveries + 1;
    }
    if (next < std::size(guardedFaults)) callEachKindFrom(point, next, outcomes);
    for (std::size_t at = 0; at < std::size(guardedFaults); ++at)
        EXPECT_EQ(outcomes[at], guardedFaults[at].outcome) << guardedFaults[at].kind;
#if defined(_WIN32)
    EXPECT_EQ(recoveries, 0);  // the guard recovers in a frame of its own
#else
    EXPECT_EQ(recoveries, static_cast<int>(std::size(guardedFaults)) - 1);  // all but "cxx"
#endif
    const int value = 41;
    int result = 0;
    EXPECT_EQ(point.call(plusOne, &value, &result), Outcome::returned);
    EXPECT_EQ(result, 42);
}

TEST(Guard, LetsACallThatComesBackSaySo) {
    int calls = 0;
    EXPECT_EQ(guard::call([&] { ++calls; }), Outcome::returned);
    EXPECT_EQ(calls, 1);
}

TEST(Guard, IgnoresAnExceptionCaughtInsideTheCall) {
    EXPECT_EQ(Outcome::returned, guard::call([] {
                  try {
                      sim::raiseFault("cxx");
                  } catch (...) {
                  }
              }));
}

#ifdef _WIN32

// The floating-point modes, read here independently of the guard: MXCSR and the x87
// control word.
std::pair<std::uint32_t, std::uint16_t> floatingPointModes() {
    std::uint32_t mxcsr = 0;
    std::uint16_t x87Control = 0;
    __asm__ volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(x87Control));
    return {mxcsr, x87Control};
}

// Each fault unmasks a floating-point exception and raises it: the caller's modes and
// flags must be back, or its next division by zero would fault too.
TEST(Guard, RestoresTheFloatingPointModesAfterACaughtFault) {
    for (const char* kind : {"sse", "x87"}) {
        const auto before = floatingPointModes();
        ASSERT_TRUE(caught(kind)) << kind;
        EXPECT_EQ(floatingPointModes(), before) << kind;
    }
}

// An unlisted fault ends the process with its exception code, as it would without the
// guard.
using Ending = ::testing::ExitedWithCode;
Ending endedBy(DWORD code) { return Ending(static_cast<int>(code)); }
const Ending accessViolation = endedBy(EXCEPTION_ACCESS_VIOLATION);

#else

TEST(Guard, KeepsSignalsUnblockedAfterACaughtFault) {
    ASSERT_TRUE(caught("access"));
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    for (int signal : {SIGSEGV, SIGFPE, SIGILL}) EXPECT_FALSE(sigismember(&blocked, signal));
}

// A parent may start the process with the fault signals blocked, and a thread that faults
// with one blocked is killed by the system: the guard unblocks them for its thread.
TEST(Guard, CatchesFaultsOnAThreadStartedWithThemBlocked) {
    std::thread([] {
        sigset_t faults;
        sigemptyset(&faults);
        for (int signal : {SIGSEGV, SIGFPE, SIGILL}) sigaddset(&faults, signal);
        pthread_sigmask(SIG_BLOCK, &faults, nullptr);
        EXPECT_EQ(guardedFault("access"), Outcome::accessViolation);
        EXPECT_EQ(guardedFault("divide"), Outcome::integerDivide);
        EXPECT_EQ(guardedFault("privileged"), privilegedInstruction);
    }).join();
}

using Ending = ::testing::KilledBySignal;
const Ending accessViolation = Ending(SIGSEGV);

#endif

const struct {
    const char* kind;
    Ending ending;
} unlistedFaults[] = {
#ifdef _WIN32
    {"illegal", endedBy(EXCEPTION_ILLEGAL_INSTRUCTION)},
    {"breakpoint", endedBy(EXCEPTION_BREAKPOINT)},
    // Faults that a runtime's start-up code would otherwise let continue as if nothing
    // had happened.
    {"code=80000002", endedBy(EXCEPTION_DATATYPE_MISALIGNMENT)},
    {"code=C0000008", endedBy(EXCEPTION_INVALID_HANDLE)},
#else
    {"illegal", Ending(SIGILL)},
    {"breakpoint", Ending(SIGTRAP)},
    // A genuine bus error. Looks enough like an access violation to be added to the
    // guarded faults by mistake; but the mapping behind it may be gone for good.
    {"bus", Ending(SIGBUS)},
#endif
};

using GuardDeathTest = ::testing::Test;

TEST(GuardDeathTest, LeavesUnlistedFaultsToEndTheProcess) {
    for (const auto& fault : unlistedFaults)
        EXPECT_EXIT(guard::call([&] { sim::raiseFault(fault.kind); }), fault.ending, "")
            << fault.kind;
}

#ifndef _WIN32
TEST(GuardDeathTest, LeavesASentSignalToEndTheProcess) {
    EXPECT_EXIT(guard::call([] { kill(getpid(), SIGSEGV); }),
                ::testing::KilledBySignal(SIGSEGV), "");
}
#endif

TEST(GuardDeathTest, AFaultOutsideAGuardEndsTheProcess) {
    EXPECT_EXIT(
        {
            ASSERT_TRUE(caught("access"));  // handlers are installed now
            sim::raiseFault("access");
        },
        accessViolation, "");
}

}  // namespace
