// SPDX-License-Identifier: MIT
// Loading on a Windows without the search flags of Windows 8 (XP, Vista, 7 without update
// KB2533623), where the first way of loading fails with ERROR_INVALID_PARAMETER: the tool
// loads the other way, and still never takes a DLL from the current folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/library.hpp"
#include "platform/windows/library_windows.hpp"

namespace {

int flagCalls = 0;

HMODULE WINAPI failAsOlderSystems(LPCWSTR, HANDLE, DWORD) {
    ++flagCalls;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

// A path of the build, as the test program sees it: under Wine a POSIX path is on drive Z.
std::wstring fromBuild(const char* path) {
    std::wstring wide(path, path + std::char_traits<char>::length(path));
    if (!wide.empty() && wide[0] == L'/') wide = L"Z:" + wide;
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

std::string narrowAscii(const std::wstring& wide) {
    return std::string(wide.begin(), wide.end());
}

class OlderSystemLoading : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temporary[MAX_PATH];
        ASSERT_TRUE(GetTempPathW(MAX_PATH, temporary));
        root = std::wstring(temporary) + L"tiltlog-older-" +
               std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((root + L"\\lib").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((root + L"\\cwd").c_str(), nullptr));
        ASSERT_TRUE(
            CopyFileW(fromBuild(NEEDS_HELPER_LIBRARY).c_str(), library().c_str(), FALSE));
        // The library's helper is in the current folder only.
        ASSERT_TRUE(CopyFileW(fromBuild(VENDOR_HELPER).c_str(),
                              (root + L"\\cwd\\VendorHelper.dll").c_str(), FALSE));
        GetCurrentDirectoryW(MAX_PATH, previousFolder);
        ASSERT_TRUE(SetCurrentDirectoryW((root + L"\\cwd").c_str()));
        platform::loadWithSearchFlags = failAsOlderSystems;
        flagCalls = 0;
    }

    void TearDown() override {
        platform::loadWithSearchFlags = LoadLibraryExW;
        SetCurrentDirectoryW(previousFolder);
        for (const wchar_t* file :
             {L"\\lib\\Sensor.dll", L"\\lib\\VendorHelper.dll", L"\\cwd\\VendorHelper.dll"})
            DeleteFileW((root + file).c_str());
        RemoveDirectoryW((root + L"\\lib").c_str());
        RemoveDirectoryW((root + L"\\cwd").c_str());
        RemoveDirectoryW(root.c_str());
    }

    std::wstring library() const { return root + L"\\lib\\Sensor.dll"; }

    std::wstring root;
    wchar_t previousFolder[MAX_PATH] = {};
};

TEST_F(OlderSystemLoading, TakesNoDependencyFromTheCurrentFolderAndNamesIt) {
    platform::LibrarySearch found;
    found.path = narrowAscii(library());
    const platform::LibraryHandle handle = platform::openLibrary(found);
    EXPECT_EQ(handle, nullptr);
    if (handle) platform::releaseLibrary(handle);
    EXPECT_EQ(flagCalls, 1);
    EXPECT_NE(
        platform::loaderFailureReason().find("Sensor.dll needs VendorHelper.dll, which is "
                                             "in none of the folders searched for it: "),
        std::string::npos)
        << platform::loaderFailureReason();
}

TEST_F(OlderSystemLoading, FindsTheDependencyBesideTheLibrary) {
    ASSERT_TRUE(CopyFileW(fromBuild(VENDOR_HELPER).c_str(),
                          (root + L"\\lib\\VendorHelper.dll").c_str(), FALSE));
    platform::LibrarySearch found;
    found.path = narrowAscii(library());
    const platform::LibraryHandle handle = platform::openLibrary(found);
    ASSERT_NE(handle, nullptr) << platform::loaderFailureReason();
    EXPECT_EQ(flagCalls, 1);
    EXPECT_NE(platform::findEntry(handle, "ShockproofGetAccelerometerData"), nullptr);
    EXPECT_TRUE(platform::releaseLibrary(handle));
}

}  // namespace
