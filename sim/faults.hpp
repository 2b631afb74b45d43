// SPDX-License-Identifier: MIT
// Faults that the simulated sensor library raises on request: the common ones in
// faults.cpp, the rest in one file per platform.
#pragma once

#include <string>

namespace sim {

// Raises the named fault. Returns false, without raising anything, for an unknown name.
bool raiseFault(const std::string& kind);

// Raises a fault that only this platform has, for raiseFault.
bool raisePlatformFault(const std::string& kind);

// Starts a behaviour that runs on a thread of the library's own from load to unload;
// false for a kind this platform does not have. stopBackground() ends it.
bool startBackground(const std::string& kind);
void stopBackground();

// Raises the named fault and handles it inside the library, in a handler of the library's
// own. Returns false for a kind this platform cannot handle that way.
bool raiseHandledFault(const std::string& kind);

// The same for a processor fault, with this platform's handler, for raiseHandledFault.
bool raiseHandledProcessorFault(const std::string& kind);

}  // namespace sim
