// SPDX-License-Identifier: MIT
#include "platform/windows/system_message_windows.hpp"

#include "platform/windows/wide_windows.hpp"

#include <cstdio>

std::string platform::systemMessage(DWORD error, const char* insert) {
    // Error codes fit in 16 bits; a larger one is a status code, whose texts are ntdll's.
    const bool status = error > 0xFFFF;
    const HMODULE statusTexts = status ? GetModuleHandleW(L"ntdll.dll") : nullptr;
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS | (statusTexts ? FORMAT_MESSAGE_FROM_HMODULE : 0),
        statusTexts, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = length && text ? narrow(text, length) : std::string();
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    for (std::size_t at; (at = reason.find("%1")) != std::string::npos;)
        reason.replace(at, 2, insert ? insert : "the file");
    if (reason.empty()) reason = "unknown failure";
    if (!status) return reason + " (error " + std::to_string(error) + ")";
    return reason + " (status " + hexadecimal(error) + ")";
}

std::string platform::hexadecimal(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

const char* platform::exceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return " (an access violation)";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return " (an illegal instruction)";
        case EXCEPTION_PRIV_INSTRUCTION:
            return " (a privileged instruction)";
        case EXCEPTION_BREAKPOINT:
            return " (a breakpoint)";
        case EXCEPTION_STACK_OVERFLOW:
            return " (a stack overflow)";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return " (an integer division by zero)";
        case EXCEPTION_INT_OVERFLOW:
            return " (an integer overflow)";
        case 0xE06D7363:
        case 0x20474343:
            return " (a C++ exception)";
        default:
            return "";
    }
}
