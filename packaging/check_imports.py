#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails when a Windows binary imports a DLL that a stock Windows does not have, such as
the compiler's own runtime DLLs; and when the tool (--tool, with its --build) imports a
KERNEL32 or msvcrt function that the oldest Windows its build claims lacks, or its header
claims another system.

Usage: check_imports.py OBJDUMP [--build x86|x64 --tool EXE] BINARY...

Wine exports every function whatever Windows it imitates, so a run under Wine cannot show
that the tool starts on an old system: these lists do. A function that the tool comes to
import and that no list holds fails the check until someone looks up its oldest system and
writes it in the list where it belongs.
"""
import argparse
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll",
               "ole32.dll", "oleaut32.dll"}  # COM, for the Sensor API library

# KERNEL32 functions whose "Minimum supported client" in Microsoft's function reference is
# Windows 2000 Professional or Windows XP (SetDllDirectory: XP SP1). 32-bit XP SP3 has each.
KERNEL32_XP = set("""
    AddVectoredExceptionHandler RemoveVectoredExceptionHandler GetSystemWindowsDirectoryW
    CloseHandle CreateEventA CreateEventW CreateFileA CreateFileW CreateSemaphoreA
    CreateSemaphoreW CreateThread DeleteCriticalSection DuplicateHandle EnterCriticalSection
    ExitProcess ExitThread FindClose FindFirstFileW FindNextFileW FlushFileBuffers
    FormatMessageA FormatMessageW FreeLibrary
    GenerateConsoleCtrlEvent GetConsoleCP GetConsoleMode GetConsoleOutputCP
    GetCurrentDirectoryW GetCurrentProcess GetCurrentProcessId GetCurrentThread
    GetCurrentThreadId GetEnvironmentVariableA GetEnvironmentVariableW GetExitCodeProcess
    GetExitCodeThread GetFileAttributesA GetFileAttributesW GetFileType GetLastError
    GetModuleFileNameA GetModuleFileNameW GetModuleHandleA GetModuleHandleW GetProcAddress
    GetStartupInfoA GetStartupInfoW GetStdHandle GetSystemDirectoryA GetSystemDirectoryW
    GetSystemInfo GetSystemTimeAsFileTime GetTempPathW GetThreadContext GetTickCount
    GetVersionExA GetVersionExW GetWindowsDirectoryA GetWindowsDirectoryW HeapAlloc HeapFree
    InitializeCriticalSection InterlockedCompareExchange InterlockedDecrement
    InterlockedExchange InterlockedIncrement IsDBCSLeadByteEx IsDebuggerPresent
    LeaveCriticalSection LoadLibraryA LoadLibraryExA LoadLibraryExW LoadLibraryW LocalFree
    MultiByteToWideChar OutputDebugStringA QueryPerformanceCounter QueryPerformanceFrequency
    RaiseException ReadFile ReleaseSemaphore ResumeThread RtlUnwind SetConsoleCtrlHandler
    SetDllDirectoryW SetErrorMode SetEvent SetLastError SetUnhandledExceptionFilter Sleep
    SuspendThread
    SwitchToThread TerminateProcess TlsAlloc TlsFree TlsGetValue TlsSetValue
    UnhandledExceptionFilter VirtualAlloc VirtualFree VirtualProtect VirtualQuery
    WaitForMultipleObjects WaitForSingleObject WideCharToMultiByte WriteConsoleA
    WriteConsoleW WriteFile
""".split())

# Only 64-bit Windows has these; each is there from its first version, XP x64.
KERNEL32_X64 = set("""
    RtlAddFunctionTable RtlCaptureContext RtlLookupFunctionEntry RtlUnwindEx
    RtlVirtualUnwind __C_specific_handler
""".split())

# Newer than XP, with the first client that has each: the tool must look them up at run
# time (platform/windows/newer_windows.hpp) on a build whose oldest system lacks them.
KERNEL32_NEWER = {
    "FlsAlloc": "Vista", "FlsFree": "Vista", "FlsGetValue": "Vista", "FlsSetValue": "Vista",
    "SetThreadStackGuarantee": "Vista", "GetTickCount64": "Vista",
    "InitializeCriticalSectionEx": "Vista", "InitializeSRWLock": "Vista",
    "AcquireSRWLockExclusive": "Vista", "ReleaseSRWLockExclusive": "Vista",
    "InitOnceExecuteOnce": "Vista", "CompareStringOrdinal": "Vista",
    "GetFinalPathNameByHandleW": "Vista", "QueryFullProcessImageNameW": "Vista",
    "GetFileInformationByHandleEx": "Vista", "CancelIoEx": "Vista",
    "AddDllDirectory": "8 (7 and Vista with KB2533623)",
    "RemoveDllDirectory": "8 (7 and Vista with KB2533623)",
    "SetDefaultDllDirectories": "8 (7 and Vista with KB2533623)",
    "GetSystemTimePreciseAsFileTime": "8",
}

# msvcrt.dll has no per-release reference; these are in the msvcrt.dll of 32-bit Windows XP:
# the functions of the first msvcrt.dll (Visual C++ 4.2, as in Windows NT 4.0) and those
# that Windows XP's own msvcrt.dll added (the last line). The first 64-bit msvcrt.dll, of
# XP x64, has every one of them, and the tool's 64-bit build reads some of the data itself.
MSVCRT_XP = set("""
    __getmainargs __initenv __mb_cur_max __p__acmdln __p__commode __p__fmode __set_app_type
    __setusermatherr __wgetmainargs _acmdln _amsg_exit _beginthreadex _cexit _close _commode
    _endthreadex _errno _exit _fileno _fmode _get_osfhandle _initterm _iob _isatty _lock
    _lseek _onexit _open _open_osfhandle _read _setjmp _setmode _snprintf _strdup _stricmp
    _strnicmp _unlock _vsnprintf _wcsicmp _wcsnicmp _wfopen _write abort atexit atoi
    bsearch calloc exit fclose fflush fgets fopen fprintf fputc fputs fread free fseek ftell
    fwrite getenv isspace localeconv longjmp malloc memchr memcmp memcpy memmove memset
    printf puts qsort realloc setlocale setvbuf signal sprintf strcat strchr strcmp strcoll
    strcpy strerror strftime strlen strncmp strncpy strrchr strstr strtol strtoul strxfrm
    tolower toupper vfprintf wcscmp wcscpy wcslen wcsncmp
    _resetstkoflw ___lc_codepage_func ___mb_cur_max_func __iob_func
""".split())

# What each build claims as its oldest Windows, in its header and in the README: the
# system's version and what it has.
OLDEST = {
    "x86": ("Windows XP SP3", (5, 1), KERNEL32_XP, MSVCRT_XP),
    "x64": ("Windows Vista x64", (6, 0),
            KERNEL32_XP | KERNEL32_X64 | {name for name, first in KERNEL32_NEWER.items()
                                          if first == "Vista"}, MSVCRT_XP),
}


def headers_of(objdump, binary):
    return subprocess.run([objdump, "-p", binary], check=True, capture_output=True,
                          text=True).stdout


def imports_of(headers):
    """{DLL name: [function names]} in the order of the import table."""
    imports, dll = {}, None
    for line in headers.splitlines():
        if line.strip().startswith("DLL Name:"):
            dll = line.split(":", 1)[1].strip()
            imports[dll] = []
        elif dll and not line.strip():
            dll = None if imports[dll] else dll
        elif dll:
            fields = line.split()
            # "vma  hint  name": the hint is a number, the name the last field
            if len(fields) == 3 and fields[1].isdigit():
                imports[dll].append(fields[2])
    return imports


def oldest_system_problems(headers, build):
    name, version, kernel32, msvcrt = OLDEST[build]
    problems = []
    claimed = {field: int(value) for field, value in
               (line.split() for line in headers.splitlines()
                if line.split()[:1] and line.split()[0] in
                ("MajorSubsystemVersion", "MinorSubsystemVersion"))}
    if (claimed.get("MajorSubsystemVersion"), claimed.get("MinorSubsystemVersion")) != version:
        problems.append(f"its header claims subsystem {claimed}, not {name} "
                        f"({version[0]}.{version[1]})")
    for dll, functions in imports_of(headers).items():
        known = {"kernel32.dll": kernel32, "msvcrt.dll": msvcrt}.get(dll.lower())
        if known is None:
            continue
        for function in functions:
            if function in known:
                continue
            first = KERNEL32_NEWER.get(function) if dll.lower() == "kernel32.dll" else None
            problems.append(f"it imports {dll} {function}, which {name} lacks "
                            f"(from Windows {first} on): look it up at run time"
                            if first else
                            f"it imports {dll} {function}, which is in no list of what "
                            f"{name} has: look up its oldest system and list it")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("objdump")
    parser.add_argument("binaries", nargs="*")
    parser.add_argument("--build", choices=sorted(OLDEST))
    parser.add_argument("--tool")
    args = parser.parse_intermixed_args()
    if bool(args.build) != bool(args.tool):
        parser.error("--build and --tool go together")
    failed = False
    for binary in ([args.tool] if args.tool else []) + args.binaries:
        headers = headers_of(args.objdump, binary)
        imports = list(imports_of(headers))
        foreign = [name for name in imports if name.lower() not in SYSTEM_DLLS]
        print(f"{binary}: imports {', '.join(imports)}")
        if foreign:
            print(f"  needs DLLs that Windows does not ship: {', '.join(foreign)}")
            failed = True
        if binary == args.tool:
            problems = oldest_system_problems(headers, args.build)
            for problem in problems:
                print(f"  {problem}")
            if not problems:
                print(f"  runs on {OLDEST[args.build][0]}: its header says so, and it "
                      f"imports only what that system has")
            failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
