// SPDX-License-Identifier: MIT
// Faults that only a POSIX system raises, and behaviours on threads of the library's own.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/faults.hpp"

namespace sim {

namespace {

void* raiseOnThread(void* kind) {
    raiseFault(*static_cast<const std::string*>(kind));
    return nullptr;
}

// Whether the thread is asleep (state S in /proc), as the caller is in its pause.
bool asleep(long thread) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", thread);
    std::FILE* file = std::fopen(path, "r");
    if (!file) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    const char* state = read ? std::strrchr(line, ')') : nullptr;
    return state && state[1] == ' ' && state[2] == 'S';
}

struct Later {
    std::string kind;
    long caller;
};

// Waits until the caller sleeps after its call, then raises the fault.
void* raiseWhenCallerSleeps(void* argument) {
    const Later* later = static_cast<const Later*>(argument);
    while (!asleep(later->caller)) usleep(1000);
    raiseFault(later->kind);
    return nullptr;
}

// A read of a mapped page that lies past the end of its file.
bool raiseBusError() {
    std::FILE* empty = std::tmpfile();
    if (empty == nullptr) return false;
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(empty), 0);
    if (page == MAP_FAILED) return false;
    return *static_cast<volatile const char*>(page) != 0;
}

volatile bool forever = true;

}  // namespace

// thread=KIND raises KIND on a thread of the library's own while the call waits for it.
// later=KIND starts a thread of the library's own that raises KIND once the caller sleeps
// after the call, in its pause. meanwhile=KIND starts one that raises KIND at once, while
// the caller goes on, once a run. forked=KIND raises KIND in a child process, which the call
// waits for, as a helper whose exec failed. masked=KIND blocks the interrupt signals, as
// around a device access, and raises KIND inside that section. The library's own ways of
// ending the run: pthread_exit ends the calling thread; quick_exit=N; bus, a genuine bus
// error; block waits for ever in read(2), as on a device that never answers; spin keeps
// the processor busy for ever; alarm sets an alarm clock of a second, with no handler for
// its SIGALRM, and returns; fork forks, and returns in both processes.
bool raisePlatformFault(const std::string& kind) {
    if (kind == "pthread_exit") pthread_exit(nullptr);
    if (kind == "bus") return raiseBusError();
    if (kind == "fork") return fork() >= 0;
    if (kind == "alarm") {
        alarm(1);
        return true;
    }
    if (kind.compare(0, 11, "quick_exit=") == 0) std::quick_exit(std::atoi(kind.c_str() + 11));
    if (kind == "spin") {
        while (forever) {
        }
        return true;
    }
    if (kind.compare(0, 6, "later=") == 0) {
        static Later later;  // one at a time
        later = {kind.substr(6), syscall(SYS_gettid)};
        pthread_t thread;
        if (pthread_create(&thread, nullptr, raiseWhenCallerSleeps, &later) != 0) return false;
        pthread_detach(thread);
        return true;
    }
    if (kind.compare(0, 10, "meanwhile=") == 0) {
        static std::string meanwhile;  // once a run
        if (!meanwhile.empty()) return true;
        meanwhile = kind.substr(10);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, raiseOnThread, &meanwhile) != 0) return false;
        pthread_detach(thread);
        return true;
    }
    if (kind.compare(0, 7, "forked=") == 0) {
        const pid_t child = fork();
        if (child == 0) {
            raiseFault(kind.substr(7));
            _exit(0);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child;
    }
    if (kind == "block") {
        int never[2];
        if (pipe(never) != 0) return false;
        char byte;
        for (;;) (void)!read(never[0], &byte, 1);
    }
    if (kind.compare(0, 7, "thread=") == 0) {
        const std::string raised = kind.substr(7);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, raiseOnThread,
                           const_cast<std::string*>(&raised)) != 0)
            return false;
        pthread_join(thread, nullptr);
        return true;
    }
    if (kind.compare(0, 7, "masked=") == 0) {
        sigset_t interrupts, previous;
        sigemptyset(&interrupts);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
        pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
        const bool raised = raiseFault(kind.substr(7));
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return raised;
    }
    return false;
}

namespace {

// Where the library's own fault handler goes back to: one handled fault at a time, on the
// thread that raises it.
sigjmp_buf handledFaultLanding;

void onHandledFault(int) { siglongjmp(handledFaultLanding, 1); }

}  // namespace

// The fault, which arrives as a signal, is handled as a library with a handler of its own
// does it: the handler replaces the caller's for the length of the faulting code, jumps
// back out of the fault, and the caller's handlers are put back. A stack overflow is not
// among them: the handler would need a stack of its own.
bool raiseHandledProcessorFault(const std::string& kind) {
    if (kind == "stack" || kind.find('=') != std::string::npos) return false;
    const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    struct sigaction own {
    }, callers[4];
    own.sa_handler = onHandledFault;
    sigemptyset(&own.sa_mask);
    for (int i = 0; i < 4; ++i) sigaction(signals[i], &own, &callers[i]);
    volatile bool known = true;
    if (sigsetjmp(handledFaultLanding, 1) == 0) known = raiseFault(kind);
    for (int i = 0; i < 4; ++i) sigaction(signals[i], &callers[i], nullptr);
    return known;
}

namespace {

std::atomic<bool> stopping{false};
pthread_t backgroundThread;
bool backgroundRunning = false;

// Whole lines on standard output through stdio, each one flushed, as fast as they go.
void* chatter(void*) {
    for (int lines = 0; lines < 200000 && !stopping.load(); ++lines) {
        std::fputs("sensor library says hello\n", stdout);
        std::fflush(stdout);
    }
    return nullptr;
}

}  // namespace

// chatter: writes lines to standard output through stdio, as a library's diagnostics do.
bool startBackground(const std::string& kind) {
    if (kind != "chatter" || backgroundRunning) return false;
    backgroundRunning = pthread_create(&backgroundThread, nullptr, chatter, nullptr) == 0;
    return backgroundRunning;
}

void stopBackground() {
    if (!backgroundRunning) return;
    stopping.store(true);
    pthread_join(backgroundThread, nullptr);
    backgroundRunning = false;
}

}  // namespace sim
