// SPDX-License-Identifier: MIT
// The process's end on POSIX: an on_exit handler, which is told the status; and a fork
// handler that marks a child, which ends after the call that forked it.
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "platform/process_end.hpp"
#include "platform/unix/signals_unix.hpp"

namespace {

int (*lastWordsHook)(int status) = nullptr;

void atEnd(int status, void*) {
    // A child that the sensor library forked runs the handler too when it exits: nothing
    // of the run is its to write.
    if (!platform::inOwnProcess()) return;
    const int wanted = lastWordsHook(status);
    if (wanted == status) return;
    std::fflush(nullptr);  // what the sensor library wrote through stdio is kept
    _exit(wanted);
}

void markForkedChild() { platform::forkedChild = true; }

}  // namespace

bool platform::forkedChild = false;

void platform::endForkedChild() { _exit(0); }

void platform::callAtProcessEnd(int (*lastWords)(int status)) {
    platform::recordOwnProcess();
    lastWordsHook = lastWords;
    on_exit(atEnd, nullptr);
    pthread_atfork(nullptr, nullptr, markForkedChild);
}

void platform::callAtUnhandledException(HeldLines (*)(void (*)()), const char*) {}
