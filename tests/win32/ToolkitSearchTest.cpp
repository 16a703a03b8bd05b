// Where VexRSMM.dll finds VexTools.dll, under wine: a host in a folder without the toolkit loads
// the module by its full path from another folder. scripts/wine-test.sh lays out the folders
// and runs each test in a process of its own, since a loaded toolkit stays for the process:
//   VEX_SEARCH_MODULE   the module, with the real toolkit beside it
//   VEX_SEARCH_PLANTED  a copy of the toolkit in the current directory, or empty when the
//                       current directory has none
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

using LoadModuleFunction = HRESULT(__stdcall*)(uint32_t unused, IUnknown** module);

std::wstring EnvironmentPath(const wchar_t* name) {
    wchar_t value[MAX_PATH * 4];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 4);
    return length > 0 && length < MAX_PATH * 4 ? std::wstring(value, length) : std::wstring();
}

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring FileOf(HMODULE module) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH * 4);
    return std::wstring(path, length);
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t c : text) {
        narrow += static_cast<char>(c < 0x80 ? c : '?');
    }
    return narrow;
}

// Loads the module as a host does, checks that the toolkit in the process is the one beside
// it, and that the module works: VexLoadModule hands out a media object.
void ExpectModuleWithItsOwnToolkit() {
    const std::wstring module = EnvironmentPath(L"VEX_SEARCH_MODULE");
    ASSERT_FALSE(module.empty()) << "VEX_SEARCH_MODULE is not set";
    const std::wstring ownToolkit = FolderOf(module) + L"VexTools.dll";
    ASSERT_TRUE(Exists(ownToolkit)) << Narrow(ownToolkit);
    wchar_t self[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    ASSERT_FALSE(Exists(FolderOf(self) + L"VexTools.dll")) << "the host's folder has a toolkit";

    const HMODULE loaded = LoadLibraryW(module.c_str());
    ASSERT_NE(loaded, nullptr) << "error " << GetLastError();
    const HMODULE toolkit = GetModuleHandleW(L"VexTools.dll");
    ASSERT_NE(toolkit, nullptr);
    EXPECT_TRUE(SamePath(FileOf(toolkit), ownToolkit)) << Narrow(FileOf(toolkit));

    const auto load = reinterpret_cast<LoadModuleFunction>(
        reinterpret_cast<void*>(GetProcAddress(loaded, "VexLoadModule")));
    ASSERT_NE(load, nullptr);
    IUnknown* media = nullptr;
    EXPECT_EQ(load(0, &media), S_OK);
    ASSERT_NE(media, nullptr);
    media->Release();
}

TEST(ToolkitSearch, APlantedToolkitInTheCurrentDirectoryIsNotLoaded) {
    const std::wstring planted = EnvironmentPath(L"VEX_SEARCH_PLANTED");
    ASSERT_FALSE(planted.empty()) << "VEX_SEARCH_PLANTED is not set";
    wchar_t current[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, current);
    ASSERT_TRUE(SamePath(FolderOf(planted), std::wstring(current) + L"\\")) << Narrow(current);
    ASSERT_TRUE(Exists(planted));

    ExpectModuleWithItsOwnToolkit();
    EXPECT_EQ(GetModuleHandleW(planted.c_str()), nullptr) << "the planted toolkit was loaded";
}

TEST(ToolkitSearch, TheModuleLoadsFromAnotherFolderWithItsToolkitBesideIt) {
    ASSERT_FALSE(Exists(L"VexTools.dll")) << "the current directory has a toolkit";
    ExpectModuleWithItsOwnToolkit();
}

} // namespace
