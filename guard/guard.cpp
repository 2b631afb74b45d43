// SPDX-License-Identifier: MIT
// What both platforms' guards share.
#include "guard/guard.hpp"

const char* guard::describe(Outcome outcome) {
    switch (outcome) {
        case Outcome::returned:
            return "came back";
        case Outcome::cxxException:
            return "threw a C++ exception";
        case Outcome::outOfMemory:
            return "ran out of memory";
        case Outcome::accessViolation:
            return "raised an access violation";
        case Outcome::stackOverflow:
            return "overflowed its stack";
        case Outcome::arrayBounds:
            return "raised an array-bounds fault";
        case Outcome::integerDivide:
            return "divided an integer by zero";
        case Outcome::integerOverflow:
            return "raised an integer overflow";
        case Outcome::floatingPoint:
            return "raised a floating-point fault";
        case Outcome::privilegedInstruction:
            return "ran a privileged instruction";
        case Outcome::generalProtection:
            return "raised a general-protection fault (a privileged instruction or a bad "
                   "address)";
        case Outcome::controlC:
            return "raised a control-C exit";
    }
    return "raised an unknown fault";
}
