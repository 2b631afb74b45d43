// SPDX-License-Identifier: MIT
#include "platform/windows/system_message_windows.hpp"

#include "platform/windows/wide_windows.hpp"

std::string platform::systemMessage(DWORD error, const char* insert) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = length && text ? narrow(text, length) : std::string();
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    for (std::size_t at; (at = reason.find("%1")) != std::string::npos;)
        reason.replace(at, 2, insert ? insert : "the file");
    if (reason.empty()) reason = "unknown failure";
    return reason + " (error " + std::to_string(error) + ")";
}
