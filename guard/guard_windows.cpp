// SPDX-License-Identifier: MIT
// The fault guard on Windows: structured exception handling that belongs to the guarded
// call's own frame, as a __try/__except block would. What both processors share is here;
// the frame that carries the handler is in the half for the processor, included below:
// guard_windows_x64.inc (unwind tables) or guard_windows_x86.inc (the thread's
// exception-registration chain).
#include <malloc.h>
#include <windows.h>

#include <cstdint>
#include <new>
#include <optional>

#include "guard/guard.hpp"
#include "platform/windows/newer_windows.hpp"
#include "platform/windows/process_end_windows.hpp"

namespace {

using guard::Outcome;

constexpr DWORD msvcCxxException = 0xE06D7363;
// How 32-bit Windows reports an SSE floating-point fault, instead of one of the seven
// floating-point codes.
constexpr DWORD floatMultipleFaults = 0xC00002B4;
constexpr DWORD floatMultipleTraps = 0xC00002B5;

// What a guarded exception code is, or nothing for a code the guard does not take.
std::optional<Outcome> classify(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return Outcome::accessViolation;
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
            return Outcome::arrayBounds;
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return Outcome::integerDivide;
        case EXCEPTION_INT_OVERFLOW:
            return Outcome::integerOverflow;
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_FLT_UNDERFLOW:
        case floatMultipleFaults:
        case floatMultipleTraps:
            return Outcome::floatingPoint;
        case EXCEPTION_PRIV_INSTRUCTION:
            return Outcome::privilegedInstruction;
        case EXCEPTION_STACK_OVERFLOW:
            return Outcome::stackOverflow;
        case STATUS_CONTROL_C_EXIT:
            return Outcome::controlC;
        case msvcCxxException:
            return Outcome::cxxException;
        default:
            return std::nullopt;
    }
}

// Set when the guard took a stack overflow: the stack's guard page is used up. Not
// thread_local: this compiler's thread-local variables may allocate at their first use,
// which the handler must not risk while the library may hold the heap's lock.
volatile bool stackOverflowed = false;

constexpr ULONG stackOverflowRoom = 64 * 1024;

// Makes sure that a stack overflow on this thread leaves room for the guard to handle it:
// the system keeps stackOverflowRoom bytes free below the point where it reports the
// overflow. A stack that is already committed to its bottom has no guard page at that
// point, so one is placed there.
void guardStack() {
    ULONG room = stackOverflowRoom;
    platform::setThreadStackGuarantee(&room);  // 32-bit XP lacks it
    MEMORY_BASIC_INFORMATION stack{};
    if (!VirtualQuery(&stack, &stack, sizeof stack)) return;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    char* page =
        static_cast<char*>(stack.AllocationBase) + system.dwPageSize + stackOverflowRoom;
    MEMORY_BASIC_INFORMATION at{};
    DWORD previous = 0;
    if (VirtualQuery(page, &at, sizeof at) && at.State == MEM_COMMIT &&
        (at.Protect & PAGE_GUARD) == 0 && page < reinterpret_cast<char*>(&stack))
        VirtualProtect(page, system.dwPageSize, PAGE_READWRITE | PAGE_GUARD, &previous);
}

// The floating-point modes in force when a guarded call began: a fault leaves the library's
// modes (unmasked exceptions, say) and pending exception flags behind. Every processor that
// runs a Windows of this century has SSE, so MXCSR is there on x86 too.
struct FloatingPointModes {
    std::uint32_t mxcsr;
    std::uint16_t x87Control;
};

FloatingPointModes currentFloatingPointModes() {
    FloatingPointModes modes;  // both fields written below
    __asm__ volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(modes.mxcsr), "=m"(modes.x87Control));
    return modes;
}

// Restores the modes, flags included, and clears the x87's pending exceptions (fnclex), so
// that no later x87 instruction raises them again.
void restoreFloatingPointModes(const FloatingPointModes& modes) {
    __asm__ volatile("fnclex\n\tfldcw %1\n\tldmxcsr %0"
                     :
                     : "m"(modes.mxcsr), "m"(modes.x87Control));
}

// Decides what the guard does with an exception that has reached the guarded call's frame,
// that is, one that every handler inside the called code has declined. A kind it catches:
// the handler unwinds to the guarded call, which returns that kind. Nothing: the guard
// passes it on (an unwind in progress, or a C++ exception of this compiler's kind, which
// guard::call's own catch takes). Any other exception ends the process here with its
// code, as it would under a runtime that installs no handler, after the process's last
// words (platform/process_end.hpp) once they are set up.
std::optional<Outcome> takes(const EXCEPTION_RECORD& record) {
    if ((record.ExceptionFlags & EXCEPTION_UNWIND) != 0) return std::nullopt;
    const DWORD code = record.ExceptionCode;
    if (platform::isCxxRuntimeException(code)) return std::nullopt;
    const std::optional<Outcome> caught = classify(code);
    if (!caught) platform::endByException(code);
    if (caught == Outcome::stackOverflow) stackOverflowed = true;
    return caught;
}

}  // namespace

// The processor's half: callInGuardFrame(function, argument, result) calls
// function(argument) in a frame that carries a handler, which asks takes() about each
// exception that reaches it, and puts what the function left in the return register
// (EAX) in *result. It returns Outcome::returned when the call came back, or the kind the
// handler took. threadSlot(slot) reads a slot of the system's thread-local storage from
// the thread's own block, as TlsGetValue does for the first 64, without the call.
#if defined(_WIN64)
#include "guard/guard_windows_x64.inc"
#else
#include "guard/guard_windows_x86.inc"
#endif

namespace {

// Whether this thread's stack is ready, in a slot of the system's thread-local storage:
// this compiler's thread_local would cost a call into its emulation on every guarded
// call, where the system's slot is one read of the thread's own block. Taken at start.
const DWORD stackGuardedSlot = TlsAlloc();

bool stackReady() {
    return stackGuardedSlot < threadBlockSlots && threadSlot(stackGuardedSlot) != nullptr;
}

// The guarded call itself, once the stack is ready.
inline Outcome callReady(guard::detail::DirectFunction function, void* argument,
                         std::int32_t* result) {
    const FloatingPointModes modes = currentFloatingPointModes();
    Outcome outcome = Outcome::returned;
    try {
        outcome = static_cast<Outcome>(callInGuardFrame(function, argument, result));
    } catch (const std::bad_alloc&) {
        outcome = Outcome::outOfMemory;
    } catch (...) {
        outcome = Outcome::cxxException;
    }
    if (outcome != Outcome::returned) {
        restoreFloatingPointModes(modes);
        if (stackOverflowed) {  // only the guard's own catch of an overflow sets it
            stackOverflowed = false;
            _resetstkoflw();  // so that the next overflow is caught too
        }
    }
    return outcome;
}

// The way to the call when stackReady() says no: the thread's first guarded call, or a
// slot that the thread's block does not hold.
__attribute__((noinline, cold)) Outcome readyStackAndCall(
    guard::detail::DirectFunction function, void* argument, std::int32_t* result) {
    if (stackGuardedSlot == TLS_OUT_OF_INDEXES) {
        guardStack();
    } else if (!TlsGetValue(stackGuardedSlot)) {
        guardStack();
        TlsSetValue(stackGuardedSlot, reinterpret_cast<void*>(1));
    }
    return callReady(function, argument, result);
}

}  // namespace

guard::Outcome guard::call(void (*call)(void*), void* context) {
    std::int32_t ignored = 0;  // a function that returns nothing leaves EAX as it likes
    return detail::callDirect(reinterpret_cast<detail::DirectFunction>(call), context,
                              &ignored);
}

guard::Outcome guard::detail::callDirect(DirectFunction function, void* argument,
                                         std::int32_t* result) {
    if (__builtin_expect(!stackReady(), 0))
        return readyStackAndCall(function, argument, result);
    return callReady(function, argument, result);
}
