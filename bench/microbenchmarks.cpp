// SPDX-License-Identifier: MIT
// One sample's pieces, measured against the simulated sensor library in its default mode:
// the vendor call bare and under the fault guard, a whole Accelerometer::Read, formatting
// and buffering one line, and a whole sample as the sampling loop takes it at interval 0.
// run_bench.py reads these to tell the guard's share of a sample.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/output.hpp"
#include "app/sampling.hpp"
#include "guard/guard.hpp"
#include "platform/library.hpp"
#include "sensor/accelerometer.hpp"
#include "sensor/sensor_contract.hpp"

namespace {

// The library and its entry, bound the way Accelerometer binds them.
struct BoundEntry {
    platform::LibrarySearch found = platform::findLibrary(sensor::libraryName);
    platform::LibraryHandle library =
        found.path.empty() ? nullptr : platform::openLibrary(found);
    sensor::SensorEntry entry = library ? reinterpret_cast<sensor::SensorEntry>(
                                              platform::findEntry(library, sensor::entryName))
                                        : nullptr;
    ~BoundEntry() {
        if (library) platform::releaseLibrary(library);
    }
};

// Standard output as the tool sets it up for a file: 512-character blocks. The block
// output is made while standard output is a file, then the blocks go to /dev/null so that
// no disk is measured; standard output is back as it was at the end.
struct BlockOutputToNull {
    int saved = dup(STDOUT_FILENO);
    std::unique_ptr<::BlockOutput> output;
    BlockOutputToNull() {
        std::fflush(stdout);
        std::FILE* file = std::tmpfile();
        const int null = open("/dev/null", O_WRONLY);
        if (saved < 0 || !file || null < 0) return;
        dup2(fileno(file), STDOUT_FILENO);
        output = std::make_unique<::BlockOutput>();
        dup2(null, STDOUT_FILENO);
        close(null);
        std::fclose(file);
    }
    ~BlockOutputToNull() {
        if (output) output->finish();
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    }
};

void VendorCallBare(benchmark::State& state) {
    BoundEntry bound;
    if (!bound.entry) return state.SkipWithError("Sensor.dll or its entry not found");
    sensor::SensorRecord record{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(bound.entry(&record));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(VendorCallBare);

void VendorCallGuarded(benchmark::State& state) {
    BoundEntry bound;
    if (!bound.entry) return state.SkipWithError("Sensor.dll or its entry not found");
    sensor::SensorRecord record{};
    std::int32_t result = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(guard::call([&] { result = bound.entry(&record); }));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(VendorCallGuarded);

void AccelerometerRead(benchmark::State& state) {
    Accelerometer accelerometer;
    if (!accelerometer.isBound())
        return state.SkipWithError(accelerometer.bindingFailure().c_str());
    for (auto _ : state) benchmark::DoNotOptimize(accelerometer.Read());
}
BENCHMARK(AccelerometerRead);

void FormatAndBufferLine(benchmark::State& state) {
    BlockOutputToNull null;
    if (!null.output) return state.SkipWithError("cannot send standard output to /dev/null");
    // Values of the size the simulated sensor gives at rest, varied so that no line is
    // formatted from constants.
    std::int32_t values[256];
    std::uint32_t noise = 1;
    for (std::int32_t& value : values) {
        noise = noise * 1103515245u + 12345u;
        value = static_cast<std::int32_t>((noise >> 16) % 81) - 40;
    }
    std::uint8_t at = 0;
    for (auto _ : state) {
        const std::size_t length =
            formatSample(null.output->lineSpace(), values[at], values[std::uint8_t(at + 1)]);
        null.output->addLine(length);
        ++at;
    }
}
BENCHMARK(FormatAndBufferLine);

void WholeSample(benchmark::State& state) {
    Accelerometer accelerometer;
    if (!accelerometer.isBound())
        return state.SkipWithError(accelerometer.bindingFailure().c_str());
    BlockOutputToNull null;
    if (!null.output) return state.SkipWithError("cannot send standard output to /dev/null");
    for (auto _ : state)
        benchmark::DoNotOptimize(runSampling(accelerometer, 0, 1, *null.output));
}
BENCHMARK(WholeSample);

}  // namespace

BENCHMARK_MAIN();
