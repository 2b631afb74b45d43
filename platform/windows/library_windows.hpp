// SPDX-License-Identifier: MIT
// The seam of the Windows loading, for tests. Internal to the OS layer.
#pragma once

#include <windows.h>

namespace platform {

// The call that loads a library with the search flags of newer systems: LoadLibraryExW. A
// test puts in its place one that fails as Windows without those flags does
// (ERROR_INVALID_PARAMETER), to run the older systems' way.
extern HMODULE(WINAPI* loadWithSearchFlags)(LPCWSTR path, HANDLE file, DWORD flags);

}  // namespace platform
