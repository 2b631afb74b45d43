// SPDX-License-Identifier: MIT
// Tiltlog: logs the notebook's two-axis accelerometer, one line per sample, relative to
// the readings taken at start.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/command_line.hpp"
#include "app/cxx_runtime.hpp"
#include "app/last_words.hpp"
#include "app/output.hpp"
#include "app/sampling.hpp"
#include "platform/error_output.hpp"
#include "platform/interrupts.hpp"
#include "platform/library.hpp"
#include "platform/signal_safe.hpp"
#include "platform/standard_output.hpp"
#include "sensor/accelerometer.hpp"

namespace {

// The held lines outlive main's frame: the library may end the main thread in the middle
// of a call, unwinding it, and the way out still writes them. Made once standard output is
// set up, in static space of its own (a function's static would cost a lock at start).
alignas(BlockOutput) unsigned char outputSpace[sizeof(BlockOutput)];

int run(BlockOutput& out, std::int32_t interval, std::int32_t repetitions) {
    // First: the first throw may end the process for want of memory, before any way out
    // that would blame the library is set up.
    cxx_runtime::initialiseUnwinder();
    platform::reportNoFaultInAWindow();
    lastWords::watchRun(out);
    auto accelerometer = std::make_unique<Accelerometer>();
    if (!accelerometer->isBound()) {
        lastWords::runEnded();
        platform::writeError(std::string(platform::messagePrefix()) +
                             accelerometer->bindingFailure() + "\n");
        // A library that faulted or threw while loading may fault again in its clean-up
        // at exit: nobody's clean-up runs.
        if (accelerometer->bindingLeftLibraryHalfLoaded()) std::_Exit(1);
        return 1;
    }
    RunOutcome outcome = runSampling(*accelerometer, interval, repetitions, out);
    if (outcome != RunOutcome::writeFailed && !out.finish()) outcome = RunOutcome::writeFailed;
    lastWords::releasing(outcome != RunOutcome::writeFailed);
    const bool releasedCleanly = accelerometer->releaseLibrary();
    accelerometer.reset();
    lastWords::runEnded();

    int status = 0;
    switch (outcome) {
        case RunOutcome::completed:
            break;
        case RunOutcome::writeFailed:
            platform::writeError(std::string(platform::messagePrefix()) +
                                 "cannot write the readings to standard output: " +
                                 platform::writeFailureReason() + "\n");
            status = 1;
            break;
        case RunOutcome::interrupted:
            // Ends the process with the status of an interrupted program.
            platform::endInterrupted();
    }
    // A library that faulted while it was released may fault again at exit.
    if (!releasedCleanly) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    platform::nameProgram(argc > 0 ? argv[0] : nullptr);
    platform::setUpStandardStreams();
    BlockOutput& out = *new (outputSpace) BlockOutput;  // nothing to destroy: a plain block
    if (argc < 3) {
        out.write(usageText(), std::strlen(usageText()));
        out.finish();
        return -1;
    }
    try {
        return run(out, parseDecimal(argv[1]), parseDecimal(argv[2]));
    } catch (const std::bad_alloc&) {
        // Out of memory in Tiltlog's own work: the lines already taken are written.
        out.finish();
        lastWords::runEnded();
        (platform::Message() << platform::messagePrefix() << "out of memory").say();
        return 1;
    }
}
