// Stands in for the setup program inside a test starter's payload: writes
// what it was given (its own path, its working folder, its command line)
// into the file named by KELO_STARTER_PROBE and ends as asked:
//   --exit <n>   with exit code n
//   --abort      abruptly, with the code of an access violation (as a crash ends)
// Without either it ends with 0.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH] = L"", cwd[MAX_PATH] = L"", out[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, cwd);
    if (GetEnvironmentVariableW(L"KELO_STARTER_PROBE", out, MAX_PATH) > 0) {
        const std::wstring text = std::wstring(self) + L"\r\n" + cwd + L"\r\n" + GetCommandLineW() + L"\r\n";
        HANDLE h = CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(h, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
            CloseHandle(h);
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--exit") == 0 && i + 1 < argc) return _wtoi(argv[i + 1]);
        if (wcscmp(argv[i], L"--abort") == 0) TerminateProcess(GetCurrentProcess(), 0xC0000005);
    }
    return 0;
}
