// SPDX-License-Identifier: MIT
#include <cstdio>

#include "platform/error_output.hpp"

void platform::writeError(const std::string& text) { std::fputs(text.c_str(), stderr); }
