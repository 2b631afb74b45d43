// SPDX-License-Identifier: MIT
// Points in BlockOutput where a test holds a thread, so that a race whose window is a few
// instructions wide happens on every run. Built in only where TILTLOG_OUTPUT_SEAMS is
// defined (the test of output.cpp, which defines them); everywhere else each is nothing.
#pragma once

namespace outputSeams {

#if defined(TILTLOG_OUTPUT_SEAMS)
// A way out has begun to take the block, and has not read what it holds yet.
void wayOutBegan();
#else
inline void wayOutBegan() {}
#endif

}  // namespace outputSeams
