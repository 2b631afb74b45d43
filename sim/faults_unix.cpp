// Faults that only a POSIX system raises: none beyond the common ones.
#include <stdexcept>

#include "sim/faults.hpp"

namespace sim {

bool raisePlatformFault(const std::string&) { return false; }

// A signal handler of the library's own would replace the caller's, so only a C++
// exception is handled inside.
bool raiseHandledFault(const std::string& kind) {
    if (kind != "cxx") return false;
    try {
        raiseFault(kind);
    } catch (const std::exception&) {
    }
    return true;
}

}  // namespace sim
