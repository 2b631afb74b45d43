// Tiltlog: logs the notebook's two-axis accelerometer, one line per sample, relative to
// the readings taken at start.
#include <cerrno>
#include <cstdio>
#include <memory>

#include "app/command_line.hpp"
#include "app/sampling.hpp"
#include "platform/platform.hpp"
#include "sensor/accelerometer.hpp"

namespace {

// Everything written so far reaches standard output; false when that fails.
bool finishOutput() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

}  // namespace

int main(int argc, char** argv) {
    platform::setUpStandardOutput();
    if (argc < 3) {
        writeUsage(stdout);
        return -1;
    }
    const std::int32_t interval = parseDecimal(argv[1]);
    const std::int32_t repetitions = parseDecimal(argv[2]);

    platform::catchInterrupts();
    auto accelerometer = std::make_unique<Accelerometer>();
    if (!accelerometer->isBound()) {
        std::fprintf(stderr, "Tiltlog: %s\n", accelerometer->bindingFailure().c_str());
        return 1;
    }
    RunOutcome outcome = runSampling(*accelerometer, interval, repetitions, stdout);
    if (outcome != RunOutcome::writeFailed && !finishOutput()) outcome = RunOutcome::writeFailed;
    const int writeError = errno;
    accelerometer.reset();  // releases the sensor library

    switch (outcome) {
        case RunOutcome::writeFailed:
            std::fprintf(stderr, "Tiltlog: cannot write the readings to standard output: %s\n",
                         platform::writeFailureReason(writeError).c_str());
            return 1;
        case RunOutcome::interrupted:
            platform::endInterrupted();
        case RunOutcome::completed:
            break;
    }
    return 0;
}
