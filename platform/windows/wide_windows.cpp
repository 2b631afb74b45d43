// SPDX-License-Identifier: MIT
#include "platform/windows/wide_windows.hpp"

#include <windows.h>

std::wstring platform::widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0), L'\0');
    if (!wide.empty())
        MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], wide.size());
    return wide;
}

std::string platform::narrow(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    const int size = static_cast<int>(length);
    std::string utf8(WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr),
                     '\0');
    if (!utf8.empty())
        WideCharToMultiByte(CP_UTF8, 0, text, size, &utf8[0], utf8.size(), nullptr, nullptr);
    return utf8;
}
