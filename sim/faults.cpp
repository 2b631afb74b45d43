// SPDX-License-Identifier: MIT
// Faults as x86 and x86-64 hardware raises them, the same on every platform.
#include <stdexcept>

#include <cstdlib>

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

// The 32-bit build targets processors without SSE by default; the library assumes it.
__attribute__((noinline, target("sse"))) float divideBySse(float dividend, float divisor) {
    __asm__ volatile("divss %1, %0" : "+x"(dividend) : "x"(divisor));
    return dividend;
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
    if (kind == "privileged")
        __asm__ volatile("hlt");
    else if (kind == "illegal")
        __asm__ volatile("ud2");
    else if (kind == "breakpoint")
        __asm__ volatile("int3");
    else if (kind == "cxx")
        throw std::runtime_error("simulated sensor failure");
    else if (kind.compare(0, 5, "exit=") == 0)
        std::exit(std::atoi(kind.c_str() + 5));
    else if (kind == "abort")
        std::abort();
    else if (kind == "sse") {
        // Unmasks the division-by-zero exception of SSE arithmetic, then divides by zero.
        unsigned mxcsr = 0;
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
        mxcsr &= ~0x200u;
        __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
        divideBySse(1.0f, 0.0f);
    } else if (kind == "x87") {
        // The same on the x87, whose exception is raised by the next waiting instruction.
        unsigned short control = 0;
        __asm__ volatile("fnstcw %0" : "=m"(control));
        control &= static_cast<unsigned short>(~0x4u);
        __asm__ volatile("fldcw %0\n\tfld1\n\tfldz\n\tfdivrp\n\tfstp %%st(0)\n\tfwait"
                         :
                         : "m"(control));
    } else
        return raisePlatformFault(kind);
    return true;
}

// A C++ exception is caught with try and catch; a processor fault by the platform's own
// means.
bool raiseHandledFault(const std::string& kind) {
    if (kind != "cxx") return raiseHandledProcessorFault(kind);
    try {
        raiseFault(kind);
    } catch (const std::exception&) {
    }
    return true;
}

}  // namespace sim
