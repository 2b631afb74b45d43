// Prints the number of open handles of each running process with the given executable
// name, one line per process. Usage: handle_count NAME
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <vector>

namespace {

// The system's handle table, as NtQuerySystemInformation returns it (class 16).
struct HandleEntry {
    ULONG ownerProcessId;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    void* object;
    ULONG access;
};
struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};
constexpr auto systemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);

bool readHandleTable(std::vector<char>& buffer) {
    for (ULONG size = 1 << 20; size <= 1 << 28; size *= 2) {
        buffer.resize(size);
        ULONG needed = 0;
        NTSTATUS status =
            NtQuerySystemInformation(systemHandleInformation, buffer.data(), size, &needed);
        if (status >= 0) return true;
        if (status != static_cast<NTSTATUS>(0xC0000004)) return false;  // length mismatch
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<char> buffer;
    if (!readHandleTable(buffer)) return 1;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 1;
    PROCESSENTRY32 process{};
    process.dwSize = sizeof process;
    int found = 0;
    for (BOOL more = Process32First(snapshot, &process); more;
         more = Process32Next(snapshot, &process)) {
        if (lstrcmpiA(process.szExeFile, argv[1]) != 0) continue;
        unsigned long handles = 0;
        for (ULONG i = 0; i < table->count; ++i)
            handles += table->entries[i].ownerProcessId == process.th32ProcessID;
        std::printf("%lu\n", handles);
        ++found;
    }
    CloseHandle(snapshot);
    return found ? 0 : 1;
}
