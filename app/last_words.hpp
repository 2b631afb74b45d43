// SPDX-License-Identifier: MIT
// The ways out of a run that are not its own end, but still leave Tiltlog a chance: the
// sensor library ending the process (exit(), quick_exit(), abort(), a fault on any of its
// threads), a signal that ends the process (SIGQUIT, SIGXCPU, a second interrupt), on
// whichever thread it comes. Each writes the complete lines the run holds, once, and says
// on standard error what ended the run, where the main thread was, and whether the lines
// are written.
#pragma once

#include "app/output.hpp"

namespace lastWords {

// From now until runEnded(), the ways out write out's held lines. Set up once, before the
// sensor library is loaded.
void watchRun(BlockOutput& out);
// The run has ended in order and written what it held, every line of it unless a write
// failed; the sensor library is released next. A way out from now on is told as one of
// its release.
void releasing(bool everyLineWritten);
// The library is released, or was never bound: the ways out have nothing more to say.
void runEnded();

}  // namespace lastWords
