// SPDX-License-Identifier: MIT
// The fault guard: runs a call into foreign code (the sensor library) so that a fault or
// a C++ exception inside it comes back as a result instead of ending the process.
//
// This header is the guard's whole contract. guard_unix.cpp and guard_windows.cpp (which
// includes its processor half, guard_windows_x64.inc or guard_windows_x86.inc) implement
// it; guard.cpp holds what both share; GUARD_POINT and Point::call are inline, in each
// platform's point_unix.inc or point_windows.inc, included at the end of this header.
//
// What is caught, on the thread that makes the call, while the call runs:
// - a C++ exception that leaves the call (std::bad_alloc told apart);
// - an access violation (POSIX: SIGSEGV), a stack overflow, an integer division by zero
//   or overflow, a floating-point fault, a privileged instruction (POSIX: SIGILL with a
//   privileged-opcode code, or, on x86, the general-protection fault by which the system
//   reports one, SIGSEGV from the kernel); on Windows also array bounds exceeded,
//   STATUS_CONTROL_C_EXIT, the two codes under which 32-bit Windows reports SSE faults
//   (0xC00002B4, 0xC00002B5), and 0xE06D7363, a C++ exception of the other common Windows
//   compiler.
// Anything else ends the process as it would without the guard: on POSIX by the signal's
// default action, on Windows with the exception's own code (even the few codes, such as
// 0xC0000008, that MinGW's start-up code would otherwise let continue), after the last
// words that platform::callAtUnhandledException set up, if any. A fault that the
// called code raises and handles itself, and an exception thrown and caught inside it,
// are none of the guard's business: the system offers them to the code nearest the fault
// first. On POSIX only genuine faults are caught, never a signal sent by a process.
//
// What is restored after a caught fault:
// - POSIX: the thread's signal mask is the one recorded when its guard was set up, at its
//   first guarded call, with SIGSEGV, SIGFPE and SIGILL unblocked then even when the
//   parent started the process with them blocked. So code that blocks signals around its
//   work and faults there leaves none blocked; a change the caller made to its own mask
//   between guarded calls is not kept after a caught fault.
// - Windows: the floating-point modes (MXCSR, the x87 control word) of the call's start,
//   with no x87 exception pending; after a stack overflow, the stack's guard page, so the
//   next overflow is caught too (the system is asked to keep 64 KiB free for handling it).
//
// Its limits:
// - The guard belongs to the calling thread. A fault on any other thread, one of the
//   called code's own included, is not caught and ends the process.
// - A caught fault skips the called code's own destructors and clean-up, as __except
//   does (on Windows only clean-up registered with the system, such as __finally, runs):
//   locks it held stay held and memory it allocated stays allocated.
// - Code that breaks the platform's register-preservation rules cannot be defended
//   against.
// - On POSIX, code that blocks SIGSEGV, SIGFPE or SIGILL itself and then faults ends the
//   process: the system kills a thread that faults with the signal blocked.
// - On 32-bit Windows a C++ exception thrown by another module built with this compiler
//   unwinds by that module's own tables and cannot cross into ours: it ends the process.
// - A thread ended inside the call (POSIX: pthread_exit, whose forced unwind the guard
//   passes on) ends as the called code asked.
//
// A loop that makes one guarded call after another may keep each call's recovery point in
// its own frame (guard::Point, GUARD_POINT, below) instead of in guard::call's: what is
// caught and restored is the same, and the call is made directly, with no closure.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

namespace guard {

// How a guarded call ended.
enum class Outcome : unsigned char {
    returned,  // the call came back
    cxxException,
    outOfMemory,  // std::bad_alloc, the C++ exception of memory running out
    accessViolation,
    stackOverflow,
    arrayBounds,
    integerDivide,
    integerOverflow,
    floatingPoint,
    privilegedInstruction,
    generalProtection,  // POSIX on x86: a privileged instruction or an address out of range
    controlC,
};

// What the called code did, in words that follow its name: "threw a C++ exception",
// "raised an access violation", ...
const char* describe(Outcome outcome);

// Runs call(context) under the guard.
Outcome call(void (*call)(void*), void* context);

// The same for any callable: guard::call([&] { ... }).
template <typename Callable>
Outcome call(Callable&& callable) {
    using Target = std::remove_reference_t<Callable>;
    return call([](void* target) { (*static_cast<Target*>(target))(); },
                const_cast<void*>(static_cast<const void*>(std::addressof(callable))));
}

// A recovery point in the caller's own frame, for a loop that makes one guarded call after
// another. guard::call keeps its recovery point in a frame of its own, which saves every
// register that its caller may hold a value in, on every call; a point set in the caller's
// frame has the caller save them once, when it is entered. Used as
//
//     guard::Point point;
//     if (GUARD_POINT(point)) { ... point.caught() ... }
//     ... point.call(f, &x, &result) ...  // here, or in a function that this frame calls
//
// GUARD_POINT(point) sets point where it stands and yields false. When a call that
// point.call makes does not come back, the guard returns to that place, in the frame that
// holds point, and GUARD_POINT yields true, with point.caught() saying what was caught. The
// point still serves the calls that follow, as often as they fail. Where the guard recovers
// in a frame of its own (Windows), GUARD_POINT always yields false and point.call returns
// what was caught.
//
// The frame that holds the point must be running at every call made through it. A return
// to the point abandons the frames between it and the call, with no destructor run, and
// what they held; what the holding frame changed after setting the point is lost too unless
// it is volatile, as after longjmp. So a loop in the holding frame sets the point anew
// before each call (the compiler keeps what such a frame holds in memory at every call it
// makes); a loop in a function of its own, called by the holding frame, keeps its state in
// registers and writes what it needs to go on to a volatile of the holding frame before each
// call. A function that sets a point is never inlined. What is caught and restored, nesting
// and the limits are guard::call's.
class Point {
public:
    // Calls function(argument) under the guard, with this point as its recovery point, and
    // puts its result in *result when it comes back (Result void: a function that returns
    // nothing). C++ exceptions come back as guard::call's do.
    template <typename Function, typename Argument, typename Result>
    Outcome call(Function function, Argument argument, Result* result);
    // What the guard caught, after GUARD_POINT(*this) yielded true.
    Outcome caught() const { return *static_cast<const volatile Outcome*>(&caughtKind); }

#if !defined(_WIN32)
    // The guard's own, for GUARD_POINT and the fault handler: where the call resumes, what
    // the handler caught, and the call that this one is nested in.
    void* resume[5];
    Outcome caughtKind;
    Point* outer;
#else
    Outcome caughtKind = Outcome::returned;
#endif
};

}  // namespace guard

// Each platform's half of the guard's inline code: GUARD_POINT and Point::call.
#if defined(_WIN32)
#include "guard/point_windows.inc"
#else
#include "guard/point_unix.inc"
#endif
