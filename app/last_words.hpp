// SPDX-License-Identifier: MIT
// The ways out of a run that are not its own end, but still leave Tiltlog a chance: the
// sensor library ending the process during a call, and a second interrupt while a call
// blocks. Each writes the complete lines the run holds; the library's ending is told.
#pragma once

#include "app/output.hpp"

namespace lastWords {

// From now until runEnded(), the ways out write out's held lines. Set up once, before the
// sensor library is loaded.
void watchRun(BlockOutput& out);
// The run has ended in order and written what it held.
void runEnded();

}  // namespace lastWords
