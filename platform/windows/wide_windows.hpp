// SPDX-License-Identifier: MIT
// Text between the tool's UTF-8 and the system's UTF-16, for names of any language. Internal
// to the Windows files of the OS layer.
#pragma once

#include <string>

namespace platform {

std::wstring widen(const std::string& text);
std::string narrow(const wchar_t* text, std::size_t length);

}  // namespace platform
