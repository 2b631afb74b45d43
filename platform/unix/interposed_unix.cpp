// SPDX-License-Identifier: MIT
// Functions of the C library that the tool puts its own in front of, for the sensor
// library: each is exported from the executable (platform/interposed_unix.dynlist), so the
// library's calls reach it first, and it hands on to the C library's own, found once with
// dlsym(RTLD_NEXT). Linked into the tool only, never into the tests.
//
// quick_exit: records the status it was asked for, so that a run that quick_exit(0) cuts
// short does not end with 0 (process_end_unix.cpp).
//
// pthread_create: gives each thread that the library starts an alternate signal stack, as
// the fault guard gives the threads that call the library, so that a stack overflow on the
// library's own thread still reaches the handler that writes the held lines, instead of
// ending the process at once. The stack is released when the thread ends (a key's
// destructor, which runs whether the thread returns or calls pthread_exit), unless the
// thread ends on it, from a signal handler, when it is left allocated. A thread that has an
// alternate stack already (the sanitizer's runtime gives each one) keeps its own. Threads
// that the C library starts for the library by itself (SIGEV_THREAD timers, for one) do not
// pass through here.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/unix/process_end_unix.hpp"
#include "platform/unix/signals_unix.hpp"

namespace {

// The C library's function of that name, looked up at its first use. A lookup that two
// threads make at once finds the same.
template <typename Function>
Function next(std::atomic<Function>& found, const char* name) {
    Function function = found.load(std::memory_order_relaxed);
    if (!function) {
        function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        found.store(function, std::memory_order_relaxed);
    }
    return function;
}

std::atomic<void (*)(int)> cLibraryQuickExit{nullptr};

using ThreadRoutine = void* (*)(void*);
using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, ThreadRoutine, void*);
std::atomic<PthreadCreate> cLibraryPthreadCreate{nullptr};

// An alternate stack: room for the handler that speaks the last words, and for the thread's
// start, which the new thread reads at its top before the stack is installed.
std::size_t alternateStackSize() { return 64 * 1024 > SIGSTKSZ ? 64 * 1024 : SIGSTKSZ; }

struct Start {
    ThreadRoutine routine;
    void* argument;
};

pthread_key_t stackKey;
bool stackKeyMade = false;
pthread_once_t stackKeyOnce = PTHREAD_ONCE_INIT;

void releaseAlternateStack(void* stack) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) == 0) munmap(stack, alternateStackSize());
}

void makeStackKey() {
    stackKeyMade = pthread_key_create(&stackKey, releaseAlternateStack) == 0;
}

void* startWithAlternateStack(void* region) {
    const std::size_t size = alternateStackSize();
    const Start start =
        *reinterpret_cast<Start*>(static_cast<char*>(region) + size - sizeof(Start));
    stack_t current{};
    stack_t stack{};
    stack.ss_sp = region;
    stack.ss_size = size;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0 &&
        sigaltstack(&stack, nullptr) == 0)
        pthread_setspecific(stackKey, region);  // when it fails, the stack outlives the thread
    else
        munmap(region, size);
    return start.routine(start.argument);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              ThreadRoutine routine, void* argument) noexcept {
    const PthreadCreate create = next(cLibraryPthreadCreate, "pthread_create");
    if (!create) return EAGAIN;
    pthread_once(&stackKeyOnce, makeStackKey);
    const std::size_t size = alternateStackSize();
    void* const region = stackKeyMade ? mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                      : MAP_FAILED;
    if (region == MAP_FAILED) return create(thread, attributes, routine, argument);
    *reinterpret_cast<Start*>(static_cast<char*>(region) + size - sizeof(Start)) = {routine,
                                                                                    argument};
    const int failed = create(thread, attributes, startWithAlternateStack, region);
    if (failed) munmap(region, size);
    return failed;
}

extern "C" void quick_exit(int status) noexcept {
    platform::recordQuickExitStatus(status);
    if (const auto cLibrarys = next(cLibraryQuickExit, "quick_exit")) cLibrarys(status);
    std::_Exit(status);  // without the C library's quick_exit, no handler can be run
}
