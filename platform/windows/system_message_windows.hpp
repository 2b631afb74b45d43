// SPDX-License-Identifier: MIT
// The system's text for a Windows error code. Internal to the Windows files of the OS
// layer.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// The text in UTF-8, without its closing full stop, followed by the code: "Access is denied
// (error 5)". An insert in the text ("%1") is filled with insert, or "the file". A status
// code that some loaders pass on as an error (0xC0000094) is looked up among the status
// texts too, and shown in hexadecimal, as the system's documents write it.
std::string systemMessage(DWORD error, const char* insert = nullptr);

// A code as the system's documents write it: "0xC0000094".
std::string hexadecimal(DWORD code);

// What an exception that a user may meet is, in words after its code: " (an access
// violation)"; empty for a code without a name here. Allocates nothing.
const char* exceptionName(DWORD code);

}  // namespace platform
