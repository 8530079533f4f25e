// Linked only into the updater built with the tests' update key: the moment
// right after a package was found trustworthy (signature and version), before
// anything of it is unpacked. When the environment names a folder in
// KELO_TEST_TRUSTED_SEAM, the updater writes "trusted" there and waits, at
// most two minutes, for "go"; meanwhile the test tries to exchange or change
// the package as another program could.
#include <windows.h>

#include <string>

#include "PackageTrust.h"

namespace {

const wchar_t kSeamVar[] = L"KELO_TEST_TRUSTED_SEAM";
constexpr DWORD kWaitMs = 120000;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void OnTrusted(const std::wstring&) {
    wchar_t folder[MAX_PATH] = L"";
    const DWORD n = GetEnvironmentVariableW(kSeamVar, folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    const std::wstring dir = folder;
    HANDLE mark = CreateFileW((dir + L"\\trusted").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    for (DWORD waited = 0; waited < kWaitMs && !Exists(dir + L"\\go"); waited += 50) Sleep(50);
}

struct SeamInstaller {
    SeamInstaller() { SetTrustedHook(&OnTrusted); }
} g_seamInstaller;

}  // namespace
