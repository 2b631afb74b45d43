// SPDX-License-Identifier: MIT
#include "app/last_words.hpp"

#include <atomic>

#include "app/sampling.hpp"
#include "platform/interrupts.hpp"
#include "platform/process_end.hpp"
#include "platform/program_name.hpp"
#include "platform/ways_out.hpp"
#include "sensor/sensor_library.hpp"

namespace {

enum Phase : int { idle, running, released, ended };
std::atomic<int> phase{idle};
std::atomic<bool> everyLineWritten{false};
BlockOutput* watched = nullptr;

// Whether a way out has spoken: 0 not yet, 1 one is speaking, 2 one has spoken.
std::atomic<int> speech{0};

// How long a way out waits, in brief waits, for the main thread to finish writing a block,
// or for another way out to finish speaking: about two seconds.
constexpr int patience = 2000;

// Where the main thread is, in words that follow "ended the run".
const char* whereTheMainThreadIs() {
    if (SensorLibrary::inCall()) return " during a call";
    if (samplingPaused()) return " while Tiltlog paused between samples";
    return "";
}

// Takes the complete lines the block holds and writes them; waits while the main thread
// writes a block itself, and when that write never ends (a pipe that nobody reads), takes
// the block as a way out on the main thread does, writing nothing.
const char* writeHeldLines(bool onMainThread) {
    BlockOutput::Taken taken = watched->writeForWayOut(onMainThread);
    for (int wait = 0; taken == BlockOutput::Taken::busy; ++wait) {
        platform::waitBriefly();
        taken = watched->writeForWayOut(onMainThread || wait == patience);
    }
    switch (taken) {
        case BlockOutput::Taken::written:
        case BlockOutput::Taken::nothingHeld:
            break;
        case BlockOutput::Taken::writeFailed:
            return "writing the lines taken before it failed";
        case BlockOutput::Taken::busy:  // not left by the loop above
        case BlockOutput::Taken::whileWriting:
            return "it came while lines were being written: the output ends with whole "
                   "lines, the last ones perhaps missing";
        case BlockOutput::Taken::takenBefore:
            return "another way out took the lines taken before it";
    }
    return "the lines taken before it are written";
}

// What ended the process: its name ("SIGABRT", "quick_exit()"; none for exit()), and
// whether the sensor library's code did it, which names the library, or the thread of its
// own, that did.
struct Cause {
    const char* name;
    bool byLibrary;
};

// Speaks for a way out, once: writes the held lines, then one line on standard error.
// A way out that comes while another speaks waits for it, then says nothing.
void speak(const Cause& cause) {
    const int now = phase.load();
    if (now != running && now != released) return;
    int nobody = 0;
    if (!speech.compare_exchange_strong(nobody, 1)) {
        for (int wait = 0; wait < patience && speech.load() == 1; ++wait)
            platform::waitBriefly();
        return;
    }
    const bool onMainThread = platform::onMainThread();
    const char* const library = sensor::libraryName;
    platform::Message message;
    message << platform::programName() << ": ";
    if (!cause.byLibrary)
        message << cause.name;
    else if (onMainThread)
        message << library;
    else
        message << "a thread of " << library << "'s own";
    message << (now == released ? " ended the process" : " ended the run");
    if (cause.byLibrary && cause.name) message << " with " << cause.name;
    if (now == released) {
        message << " while " << (cause.byLibrary ? "it" : library) << " was being released";
        if (everyLineWritten.load()) message << "; every line was written";
    } else {
        message << whereTheMainThreadIs() << "; " << writeHeldLines(onMainThread);
    }
    message.say();
    speech.store(2);
}

// A signal or quick_exit(): the library's doing when its code raised it and Tiltlog's own
// code cannot have, or when raised on a thread of the library's own, or on the main thread
// during a call or the release; otherwise named alone. Whether it cut the run short.
bool onEnding(const platform::Ending& ending) {
    const bool cutShort = phase.load() == running;
    speak({ending.what,
           ending.raisedHere && (!ending.tiltlogMayRaise || !platform::onMainThread() ||
                                 SensorLibrary::inCall() || phase == released)});
    return cutShort;
}

// An exception that nothing takes is ending the process (Windows), with every other thread
// that could change the block stopped: the block is taken as a way out on the main thread
// takes it, without waiting for a write that cannot go on.
platform::HeldLines writeHeldAtException() {
    if (phase.load() != running) return platform::HeldLines::none;
    switch (watched->writeForWayOut(true)) {
        case BlockOutput::Taken::written:
        case BlockOutput::Taken::nothingHeld:
            return platform::HeldLines::written;
        default:
            return platform::HeldLines::lost;
    }
}

// exit() while the run is still going, or while the library is released: the library
// ended the process, or the main thread. Its status is kept, except that a run cut short
// is no success.
int atProcessEnd(int status) {
    const int now = phase.load();
    speak({nullptr, true});
    return now == running && status == 0 ? 1 : status;
}

void onSecondInterrupt() { speak({"a second interrupt", false}); }

}  // namespace

void lastWords::watchRun(BlockOutput& out) {
    watched = &out;
    phase.store(running);
    // A second interrupt runs it in a signal handler (POSIX) or on the system's handler
    // thread (Windows).
    platform::catchInterrupts(onSecondInterrupt);
    platform::callAtProcessEnd(atProcessEnd);
    platform::watchEndings(onEnding);
    platform::callAtUnhandledException(writeHeldAtException, sensor::libraryName);
}

void lastWords::releasing(bool allWritten) {
    everyLineWritten.store(allWritten);
    phase.store(released);
}

void lastWords::runEnded() { phase.store(ended); }
