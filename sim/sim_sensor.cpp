// SPDX-License-Identifier: MIT
// The simulated sensor library, built as Sensor.dll. It exports the vendor's entry with
// the vendor's contract, so Tiltlog binds it exactly as it binds the real library.
//
// By default it behaves like a notebook at rest that is tilted slowly. With
// SENSOR_SIM_SCRIPT set it plays a scenario instead, a list of steps separated by blanks
// or commas, repeated from the start when it runs out:
//   A:B          a fresh reading with raw values A and B (0 to 65535)
//   none         no fresh reading: returns 0 and leaves the record untouched
//   fpu          a fresh reading of the floating-point modes at entry: MXCSR, and the x87
//                control word with 0x8000 added when an x87 exception is pending
//   fault=KIND   raises a fault: access, divide, stack, privileged, cxx, sse, x87,
//                illegal, breakpoint (and, where the platform has them, code=HEX and
//                finally; see faults_windows.cpp)
//   A:B+KIND     raises a fault and handles it inside, with a handler of the library's
//                own, then reads A and B; KIND is cxx, or a processor fault such as access
//                or divide (see raiseHandledFault in faults_*.cpp)
//   fault=K+KIND the same, then raises fault K
// A fault KIND may also be one of the library's own ways of ending the run: exit=N (the C
// library's exit), abort (its abort()), and the platform's (faults_*.cpp): on POSIX
// quick_exit=N, pthread_exit, bus (a genuine bus error), spin (keeps the processor busy for
// ever), block (waits for ever), alarm (sets an alarm clock of a second, with no handler,
// and returns) and fork (forks, and returns in both processes). Steps that are no call's
// but the library's own:
//   load=KIND    raises a fault of that kind while the library is being loaded
//   unload=KIND  raises a fault of that kind while the library is being released, or at
//                the process's exit when it was never released
//   chatter      (POSIX) a thread of the library's own writes lines to standard output
//                through stdio from load to unload
//   linger       (Windows) a thread of the library's own waits from load until the
//                process ends
//   say          every call writes a line to standard output through stdio
//   detach       the library's own clean-up, which runs when it is unloaded or the process
//                ends (on Windows its DLL_PROCESS_DETACH), writes the line "sensor library
//                detached" to standard output through stdio
// A fault KIND can also be thread=KIND (raised on a thread of the library's own while the
// call waits for it), and on POSIX later=KIND (raised on a thread of the library's own once
// the caller sleeps in its pause after the call), meanwhile=KIND (raised at once on a thread
// of the library's own while the caller goes on, once a run), forked=KIND (raised in a child
// process that the call forks and waits for) or masked=KIND (raised while the library blocks
// SIGINT, SIGTERM and SIGHUP).
// With SENSOR_SIM_LOG set, every call appends the line "call" to that file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sensor/sensor_contract.hpp"
#include "sim/faults.hpp"

namespace {

struct Step {
    enum Kind { reading, noReading, fault, floatingPointModes } kind = reading;
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    std::string faultKind;      // the fault to raise
    std::string handledInside;  // a fault to raise and handle before reading
};

Step parseStep(const std::string& text) {
    Step step;
    if (text == "none") {
        step.kind = Step::noReading;
    } else if (text == "fpu") {
        step.kind = Step::floatingPointModes;
    } else if (text.compare(0, 6, "fault=") == 0) {
        step.kind = Step::fault;
        std::size_t plus = text.find('+');
        step.faultKind = text.substr(6, plus == std::string::npos ? plus : plus - 6);
        if (plus != std::string::npos) step.handledInside = text.substr(plus + 1);
    } else {
        std::size_t plus = text.find('+');
        if (plus != std::string::npos) step.handledInside = text.substr(plus + 1);
        char* end = nullptr;
        step.first = static_cast<std::uint16_t>(std::strtoul(text.c_str(), &end, 10));
        if (*end == ':')
            step.second = static_cast<std::uint16_t>(std::strtoul(end + 1, &end, 10));
    }
    return step;
}

// Made before the simulation, so that its clean-up is registered even when loading the
// simulation faults: a library's clean-up that runs on the half-made state it left.
struct UnloadFault {
    std::string kind;
    ~UnloadFault() {
        if (!kind.empty()) sim::raiseFault(kind);
    }
} unloadFault;

class Simulation {
public:
    Simulation() {
        if (const char* script = std::getenv("SENSOR_SIM_SCRIPT")) {
            std::string text = script;
            for (char& c : text)
                if (c == ',') c = ' ';
            std::size_t at = 0;
            while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
                std::size_t end = text.find(' ', at);
                atLoad(text.substr(at, end - at));
                at = end;
            }
        }
        if (const char* path = std::getenv("SENSOR_SIM_LOG")) {
            log = std::fopen(path, "a");
            if (log) std::setvbuf(log, nullptr, _IONBF, 0);
        }
    }
    ~Simulation() {
        if (markDetach) {
            std::fputs("sensor library detached\n", stdout);
            std::fflush(stdout);
        }
        sim::stopBackground();
        if (log) std::fclose(log);
    }
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    std::int32_t call(sensor::SensorRecord& record) {
        if (log) std::fputs("call\n", log);
        if (saying) {
            std::fputs("sensor library says hello\n", stdout);
            std::fflush(stdout);
        }
        if (steps.empty()) return tilt(record);
        const Step& step = steps[position];
        position = (position + 1) % steps.size();
        if (!step.handledInside.empty() && !sim::raiseHandledFault(step.handledInside))
            std::abort();  // a scenario this platform cannot play
        switch (step.kind) {
            case Step::noReading:
                return 0;
            case Step::fault:
                if (!sim::raiseFault(step.faultKind)) std::abort();  // a scenario with a typo
                return 0;
            case Step::floatingPointModes:
                write(record, mxcsr(), x87Modes());
                return 1;
            case Step::reading:
                break;
        }
        write(record, step.first, step.second);
        return 1;
    }

private:
    // Plays a load step now; keeps any other step for the calls.
    void atLoad(const std::string& text) {
        if (text.compare(0, 7, "unload=") == 0) {
            unloadFault.kind = text.substr(7);
        } else if (text.compare(0, 5, "load=") == 0) {
            if (!sim::raiseFault(text.substr(5))) std::abort();
        } else if (text == "say") {
            saying = true;
        } else if (text == "detach") {
            markDetach = true;
        } else if (text == "chatter" || text == "linger") {
            if (!sim::startBackground(text)) std::abort();
        } else {
            steps.push_back(parseStep(text));
        }
    }

    // A notebook at rest, tilted slowly: a triangle swing of 40 counts around 500 on the
    // first axis, a slower one on the second, and a little deterministic noise.
    std::int32_t tilt(sensor::SensorRecord& record) {
        ++calls;
        noise = noise * 1103515245u + 12345u;
        int jitter = static_cast<int>((noise >> 16) % 5) - 2;
        write(record, static_cast<std::uint16_t>(500 + triangle(calls, 160, 40) + jitter),
              static_cast<std::uint16_t>(510 + triangle(calls + 50, 260, 25) - jitter));
        return 1;
    }

    static int triangle(std::uint32_t t, std::uint32_t period, int amplitude) {
        int phase = static_cast<int>(t % period);
        int half = static_cast<int>(period / 2);
        int rising = phase < half ? phase : static_cast<int>(period) - phase;
        return (2 * rising - half) * amplitude / half;
    }

    static std::uint16_t mxcsr() {
        std::uint32_t value = 0;
        __asm__ volatile("stmxcsr %0" : "=m"(value));
        return static_cast<std::uint16_t>(value);
    }

    static std::uint16_t x87Modes() {
        std::uint16_t control = 0, status = 0;
        __asm__ volatile("fnstcw %0\n\tfnstsw %1" : "=m"(control), "=m"(status));
        return static_cast<std::uint16_t>(control | ((status & 0x80) ? 0x8000 : 0));
    }

    static void write(sensor::SensorRecord& record, std::uint16_t first,
                      std::uint16_t second) {
        record.setRawAt(sensor::SensorRecord::firstRawOffset, first);
        record.setRawAt(sensor::SensorRecord::secondRawOffset, second);
        record.bytes[0] = 1;  // the library's own status byte
    }

    std::vector<Step> steps;
    std::size_t position = 0;
    std::uint32_t calls = 0;
    std::uint32_t noise = 1;
    std::FILE* log = nullptr;
    bool saying = false;
    bool markDetach = false;
};

Simulation simulation;

}  // namespace

SENSOR_EXPORT std::int32_t SENSOR_API ShockproofGetAccelerometerData(void* record) {
    return simulation.call(*static_cast<sensor::SensorRecord*>(record));
}
