// SPDX-License-Identifier: MIT
// The system's text for a Windows error code. Internal to the Windows files of the OS
// layer.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// The text in UTF-8, without its closing full stop, followed by the code: "Access is denied
// (error 5)". An insert in the text ("%1") is filled with insert, or "the file".
std::string systemMessage(DWORD error, const char* insert = nullptr);

}  // namespace platform
