// Tiltlog: logs the notebook's two-axis accelerometer, one line per sample, relative to
// the readings taken at start.
#include <cstdio>
#include <memory>

#include "app/command_line.hpp"
#include "app/sampling.hpp"
#include "platform/platform.hpp"
#include "sensor/accelerometer.hpp"

int main(int argc, char** argv) {
    platform::setUpStandardOutput();
    if (argc < 3) {
        writeUsage(stdout);
        return -1;
    }
    const std::int32_t interval = parseDecimal(argv[1]);
    const std::int32_t repetitions = parseDecimal(argv[2]);

    auto accelerometer = std::make_unique<Accelerometer>();
    if (!accelerometer->isBound()) {
        std::fprintf(stderr, "Tiltlog: %s\n", accelerometer->bindingFailure().c_str());
        return 1;
    }
    runSampling(*accelerometer, interval, repetitions, stdout);
    return 0;
}
