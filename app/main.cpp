// Tiltlog: logs the notebook's two-axis accelerometer, one line per sample, relative to
// the readings taken at start.
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/command_line.hpp"
#include "app/cxx_runtime.hpp"
#include "app/output.hpp"
#include "app/sampling.hpp"
#include "platform/platform.hpp"
#include "sensor/accelerometer.hpp"

int main(int argc, char** argv) {
    platform::setUpStandardStreams();
    BlockOutput out;
    if (argc < 3) {
        out.write(usageText(), std::strlen(usageText()));
        out.finish();
        return -1;
    }
    const std::int32_t interval = parseDecimal(argv[1]);
    const std::int32_t repetitions = parseDecimal(argv[2]);

    platform::catchInterrupts();
    cxx_runtime::initialiseUnwinder();
    auto accelerometer = std::make_unique<Accelerometer>();
    if (!accelerometer->isBound()) {
        std::fprintf(stderr, "Tiltlog: %s\n", accelerometer->bindingFailure().c_str());
        return 1;
    }
    RunOutcome outcome = runSampling(*accelerometer, interval, repetitions, out);
    if (outcome != RunOutcome::writeFailed && !out.finish()) outcome = RunOutcome::writeFailed;
    accelerometer.reset();  // releases the sensor library

    switch (outcome) {
        case RunOutcome::completed:
            return 0;
        case RunOutcome::writeFailed:
            std::fprintf(stderr, "Tiltlog: cannot write the readings to standard output: %s\n",
                         platform::writeFailureReason().c_str());
            return 1;
        case RunOutcome::interrupted:
            break;
    }
    // An interrupted run ends here, with the status of an interrupted program; this call
    // ends the process and does not return.
    platform::endInterrupted();
}
