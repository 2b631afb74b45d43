// SPDX-License-Identifier: MIT
#include "app/last_words.hpp"

#include <atomic>

#include "app/sampling.hpp"
#include "platform/error_output.hpp"
#include "platform/interrupts.hpp"
#include "platform/process_end.hpp"
#include "platform/signal_safe.hpp"
#include "sensor/sensor_library.hpp"

namespace {

enum Phase : int { idle, running, released, ended };
std::atomic<int> phase{idle};
std::atomic<bool> everyLineWritten{false};
BlockOutput* watched = nullptr;

// The gate that every way out passes, the one "once" of the ways out: 0 nobody has come,
// 1 one is speaking, 2 it has spoken. Two more flags keep a once of their own, each for a
// reason of its own: BlockOutput's, which the main thread reads and which holds the block
// for whoever calls, and the Windows process end's (process_end_windows.cpp), which makes
// one call of the two callbacks by which the system tells one end.
std::atomic<int> speech{0};

// Passes the gate: true for the first way out, which then speaks for the process. A later
// one waits until the first has spoken, about two seconds at most (the first may be stuck
// on a pipe that nobody reads), then is told false: it says nothing, and goes on its own
// way out of the process.
bool firstToSpeak() {
    int nobody = 0;
    if (speech.compare_exchange_strong(nobody, 1)) return true;
    for (platform::Patience patience(platform::wayOutPatience);
         speech.load() == 1 && patience.wait();) {
    }
    return false;
}

// Where the main thread is, in words that follow "ended the run".
const char* whereTheMainThreadIs() {
    if (SensorLibrary::inCall()) return " during a call";
    if (samplingPaused()) return " while Tiltlog paused between samples";
    return "";
}

// Takes the complete lines the block holds and writes them: BlockOutput waits while the
// main thread writes a block itself, and when that write never ends (a pipe that nobody
// reads), takes the block as a way out on the main thread does, writing nothing.
const char* writeHeldLines(bool onMainThread) {
    switch (watched->writeForWayOut(onMainThread)) {
        case BlockOutput::Taken::written:
        case BlockOutput::Taken::nothingHeld:
            break;
        case BlockOutput::Taken::writeFailed:
            return "writing the lines taken before it failed";
        case BlockOutput::Taken::whileWriting:
            return "it came while lines were being written: the output ends with whole "
                   "lines, the last ones perhaps missing";
        case BlockOutput::Taken::takenBefore:  // not past the gate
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
    if (!firstToSpeak()) return;
    const bool onMainThread = platform::onMainThread();
    const char* const library = sensor::libraryName;
    platform::Message message;
    message << platform::messagePrefix();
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

// An exception that nothing takes is ending the process (Windows). It passes the gate like
// every way out, before any thread is stopped: a way out that is speaking finishes. Then
// every other thread that could change the block is stopped, and the block is taken as a
// way out on the main thread takes it, without waiting for a write that cannot go on.
platform::HeldLines writeHeldAtException(void (*stopMainThread)()) {
    if (!firstToSpeak()) return platform::HeldLines::spokenBefore;
    stopMainThread();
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
