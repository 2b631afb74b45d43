// SPDX-License-Identifier: MIT
// The fault guard on POSIX: signal handlers for SIGSEGV, SIGFPE and SIGILL, installed once,
// that jump back to the guarded call's recovery point when a genuine fault of a guarded
// kind happens on the thread whose call is active. Any other fault, on any thread, gets the
// program's last words (platform::tellEnding) before it ends the process.
//
// Each thread that guards has its own alternate signal stack (room for the handler after
// a stack overflow), its signal mask as recorded when its guard was set up, and a pointer
// to its innermost active guarded call: that pointer is the flag. A guarded call records
// its recovery point with the compiler's own light setjmp (__builtin_setjmp: the stack and
// frame pointers and a resume address; the callee-saved registers of the function that
// holds it are saved by its prologue), in guard::call's frame or, with guard::Point, in
// the caller's, so a call costs no library call and no system call.
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "guard/guard.hpp"
#include "platform/unix/process_end_unix.hpp"
#include "platform/unix/signals_unix.hpp"

namespace {

using guard::detail::activeGuard;

// Read by the handler: plain thread-local data, reached without any call. Nothing here
// has a destructor: a thread-local object with one makes the C library allocate at its
// first use, and end the process when that allocation fails.
thread_local sigset_t guardMask;
thread_local void* alternateStack = nullptr;

constexpr int guardedSignals[] = {SIGSEGV, SIGFPE, SIGILL};

// A fault whose address lies this close to the stack pointer is taken for a stack
// overflow: the guard page below the stack.
constexpr std::uintptr_t stackOverflowReach = 64 * 1024;

std::uintptr_t stackPointer(const void* context) {
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(machine->gregs[REG_RSP]);
#elif defined(__i386__)
    return static_cast<std::uintptr_t>(machine->gregs[REG_ESP]);
#else
    (void)machine;
    return 0;  // no stack overflow told apart from other access violations
#endif
}

// What a genuine fault is, or nothing when the guard does not take it.
std::optional<guard::Outcome> classify(int signal, const siginfo_t* info,
                                       const void* context) {
    using guard::Outcome;
    if (info->si_code <= 0) return std::nullopt;  // sent by a process, not a fault
    switch (signal) {
        case SIGSEGV: {
            if (info->si_code == SI_KERNEL) return Outcome::generalProtection;
            const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
            const std::uintptr_t stack = stackPointer(context);
            const bool nearStack = stack != 0 && address + stackOverflowReach > stack &&
                                   address < stack + stackOverflowReach;
            return nearStack ? Outcome::stackOverflow : Outcome::accessViolation;
        }
        case SIGFPE:
            if (info->si_code == FPE_INTDIV) return Outcome::integerDivide;
            if (info->si_code == FPE_INTOVF) return Outcome::integerOverflow;
            return Outcome::floatingPoint;
        case SIGILL:
            if (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG)
                return Outcome::privilegedInstruction;
            return std::nullopt;
    }
    return std::nullopt;
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_handle_no_return();  // forgets the frames that the jump abandons
#endif

void onFault(int signal, siginfo_t* info, void* context) {
    guard::Point* const guard = activeGuard;
    const std::optional<guard::Outcome> caught = classify(signal, info, context);
    if (guard && caught) {
        activeGuard = guard->outer;
        guard->caughtKind = *caught;
        pthread_sigmask(SIG_SETMASK, &guardMask, nullptr);
#if defined(__SANITIZE_ADDRESS__)
        __asan_handle_no_return();
#endif
        __builtin_longjmp(guard->resume, 1);
    }
    // Not ours: the program's last words (platform/process_end.hpp), then behave as if no
    // handler were installed. A fault raised by an instruction happens again on return and
    // now ends the process; a sent signal is raised again.
    platform::tellEnding(signal, info);
    if (info->si_code <= 0)
        platform::raiseWithDefaultAction(signal);
    else
        platform::restoreDefaultAction(signal);
}

void installFaultHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : guardedSignals) sigaction(signal, &action, nullptr);
}

// The thread's own alternate signal stack, unless it has one already. It lives as long
// as the thread's guard may be used; a thread that ends leaves it allocated, which only a
// library's own threads that call the guard could do.
void setUpAlternateStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    const std::size_t size = 64 * 1024 > SIGSTKSZ ? 64 * 1024 : SIGSTKSZ;
    alternateStack = std::malloc(size);
    if (!alternateStack) return;  // a stack overflow then ends the process
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(alternateStack);
        alternateStack = nullptr;
    }
}

}  // namespace

// One guarded call in progress on this thread, its innermost (guard::Point); and whether
// the thread's guard is set up. The handler reads the first without any call.
__thread guard::Point* volatile guard::detail::activeGuard = nullptr;
__thread bool guard::detail::threadGuardReady = false;

// Sets the calling thread's guard up, at its first guarded call: the fault signals
// unblocked (a parent may have started the process with them blocked, and the system
// kills a thread that faults with one blocked), its alternate stack and its signal mask.
__attribute__((noinline, cold)) void guard::detail::setUpThreadGuard() {
    threadGuardReady = true;
    sigset_t faults;
    sigemptyset(&faults);
    for (int signal : guardedSignals) sigaddset(&faults, signal);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    pthread_sigmask(SIG_SETMASK, nullptr, &guardMask);
    setUpAlternateStack();
    installFaultHandlers();
}

// A recovery point of its own, in this frame: the handler has unlinked the call and noted
// what it caught. Point::call's catch of a forced unwind, inlined here, binds no object,
// which the sanitizer's null-reference check would report.
__attribute__((no_sanitize("null"))) guard::Outcome guard::call(void (*call)(void*),
                                                                void* context) {
    Point point;
    if (GUARD_POINT(point)) return point.caught();
    return point.call(call, context, static_cast<void*>(nullptr));
}
