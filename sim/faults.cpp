// Faults as x86-64 hardware raises them, the same on every platform.
#include <stdexcept>

#include "sim/faults.hpp"

namespace sim {

namespace {

volatile int* volatile nowhere = nullptr;
volatile int zero = 0;
volatile int seven = 7;
volatile bool bottomless = true;

__attribute__((noinline)) int recurse(volatile char* previous) {
    volatile char frame[512];
    frame[0] = previous[0];
    if (!bottomless) return frame[0];
    return recurse(frame) + frame[1];
}

}  // namespace

bool raiseFault(const std::string& kind) {
    if (kind == "access") return *nowhere != 0;
    if (kind == "divide") {
        volatile int quotient = seven / zero;
        return quotient != 0;
    }
    if (kind == "stack") {
        volatile char start[1] = {0};
        return recurse(start) != 0;
    }
    if (kind == "privileged") __asm__ volatile("hlt");
    else if (kind == "illegal") __asm__ volatile("ud2");
    else if (kind == "breakpoint") __asm__ volatile("int3");
    else if (kind == "cxx") throw std::runtime_error("simulated sensor failure");
    else return raisePlatformFault(kind);
    return true;
}

}  // namespace sim
