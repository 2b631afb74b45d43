// SPDX-License-Identifier: MIT
// The process's end on POSIX: an on_exit handler, which is told the status.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "platform/process_end.hpp"

namespace {

int (*lastWordsHook)(int status) = nullptr;

void atEnd(int status, void*) {
    const int wanted = lastWordsHook(status);
    if (wanted == status) return;
    std::fflush(nullptr);  // what the sensor library wrote through stdio is kept
    _exit(wanted);
}

}  // namespace

void platform::callAtProcessEnd(int (*lastWords)(int status)) {
    lastWordsHook = lastWords;
    on_exit(atEnd, nullptr);
}

void platform::callAtUnhandledException(HeldLines (*)(), const char*) {}
