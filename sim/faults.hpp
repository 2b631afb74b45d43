// Faults that the simulated sensor library raises on request, one file per platform.
#pragma once

#include <string>

namespace sim {

// Raises the named fault. Returns false, without raising anything, for an unknown name.
bool raiseFault(const std::string& kind);

}  // namespace sim
