// SPDX-License-Identifier: MIT
// The tool's C++ runtime, made ready for a sensor library's exceptions before one loads.
#pragma once

namespace cxx_runtime {

// Throws and catches one exception. An exception that a sensor library raises with an
// unwinder of its own still reaches the tool's frames, whose personality routine then
// updates registers through the tool's unwinder; that unwinder fills its table of
// register sizes only at its own first unwind, so until then the update aborts the
// process. One unwind of the tool's own, before the library loads, fills it. When the
// runtime cannot have the memory for it, the process ends with "out of memory", status 1.
void initialiseUnwinder();

}  // namespace cxx_runtime
