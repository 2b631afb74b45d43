// SPDX-License-Identifier: MIT
#include "app/cxx_runtime.hpp"

namespace cxx_runtime {

namespace {

// Out of line, so that the throw stays a real unwind and no optimiser folds it away.
[[gnu::noinline]] void throwOne() { throw 0; }

}  // namespace

// Never inlined: the code after a catch counts as unlikely, and the caller's own code after
// it, the sampling loop, would be laid out and optimised as cold code.
[[gnu::noinline, gnu::cold]] void initialiseUnwinder() {
    try {
        throwOne();
    } catch (int) {
    }
}

}  // namespace cxx_runtime
