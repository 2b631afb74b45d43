// SPDX-License-Identifier: MIT
#include "app/last_words.hpp"

#include <cstdio>

#include "platform/interrupts.hpp"
#include "platform/process_end.hpp"
#include "sensor/sensor_library.hpp"

namespace {

BlockOutput* volatile watched = nullptr;

// Only while the main thread is inside a call of the library's is the block not being
// changed; at any other moment a way out leaves it as it is.
void writeHeldLines() {
    BlockOutput* const out = watched;
    if (out && SensorLibrary::inCall()) out->finish();
}

// An exception that nothing takes is ending the process, with every other thread that
// could change the block stopped.
platform::HeldLines writeHeldAtException() {
    BlockOutput* const out = watched;
    if (!out) return platform::HeldLines::none;
    watched = nullptr;
    if (!SensorLibrary::inCall()) return platform::HeldLines::lost;
    return out->finish() ? platform::HeldLines::written : platform::HeldLines::lost;
}

// exit() or its kin while the run is still going: the library ended the process, or the
// main thread, in the middle of a call. Its status is kept, except that a run cut short is
// no success.
int atProcessEnd(int status) {
    if (!watched) return status;
    writeHeldLines();
    watched = nullptr;
    std::fprintf(stderr,
                 "Tiltlog: %s ended the run during a call; the lines taken before it "
                 "are written\n",
                 sensor::libraryName);
    return status != 0 ? status : 1;
}

}  // namespace

void lastWords::watchRun(BlockOutput& out) {
    watched = &out;
    // A second interrupt runs it in a signal handler (POSIX) or on the system's handler
    // thread (Windows).
    platform::catchInterrupts(writeHeldLines);
    platform::callAtProcessEnd(atProcessEnd);
    platform::callAtUnhandledException(writeHeldAtException, sensor::libraryName);
}

void lastWords::runEnded() { watched = nullptr; }
