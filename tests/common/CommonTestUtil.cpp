/*
 * Helpers for the foundation's tests: file and folder checks from attributes, reading the probe's
 * UTF-16 output, paths beside the test program and a child-process wrapper. Child::Start fills the
 * process information that Wait, ExitCode and the destructor then use. Run chains Start, Wait and
 * ExitCode and returns ~0u when the start fails or the wait times out.
 */
#include "CommonTestUtil.h"

#include <cstdio>

#include "PathUtils.h"

namespace ct {

// A path whose attributes cannot be read counts as absent, and a folder is not a file.
bool FileExists(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirExists(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ReadFileWide(const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    // An odd trailing byte is dropped: 7 bytes give 3 characters.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::wstring BinPath(const wchar_t* exeName) { return GetModuleDir() + L"\\" + exeName; }

std::wstring Quote(const std::wstring& s) { return L"\"" + s + L"\""; }

Child::~Child() {
    if (m_pi.hProcess != nullptr) {
        // Only a child still running is killed, with exit code 99, and waited on for up to 5 s so
        // that it has ended before its handles are closed.
        if (WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_pi.hProcess, 99);
            WaitForSingleObject(m_pi.hProcess, 5000);
        }
        CloseHandle(m_pi.hProcess);
        CloseHandle(m_pi.hThread);
    }
}

bool Child::Start(const std::wstring& application, const std::wstring& commandLine, const std::wstring& curDir,
                  DWORD flags) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    // CreateProcessW may write into the command line, so it gets a writable, zero-terminated copy.
    std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(L'\0');
    return CreateProcessW(application.empty() ? nullptr : application.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                          flags, nullptr, curDir.empty() ? nullptr : curDir.c_str(), &si, &m_pi) != FALSE;
}

bool Child::Wait(DWORD timeoutMs, bool pumpMessages) {
    DWORD start = GetTickCount();
    for (;;) {
        // Unsigned subtraction keeps the elapsed time right across a wrap of GetTickCount.
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs) {
            // Once the time is used up, one last check without waiting decides.
            return WaitForSingleObject(m_pi.hProcess, 0) == WAIT_OBJECT_0;
        }
        if (!pumpMessages) {
            return WaitForSingleObject(m_pi.hProcess, timeoutMs - elapsed) == WAIT_OBJECT_0;
        }
        // Wakes when the process ends or when any input reaches this thread's queue; after the
        // messages are dispatched, the loop waits for the time that is left.
        DWORD r = MsgWaitForMultipleObjects(1, &m_pi.hProcess, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            return true;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

DWORD Child::ExitCode() const {
    // ~0u remains when GetExitCodeProcess fails; a process still running reports STILL_ACTIVE.
    DWORD code = ~0u;
    GetExitCodeProcess(m_pi.hProcess, &code);
    return code;
}

DWORD Run(const std::wstring& application, const std::wstring& commandLine, DWORD timeoutMs, bool pumpMessages) {
    Child child;
    if (!child.Start(application, commandLine)) {
        return ~0u;
    }
    if (!child.Wait(timeoutMs, pumpMessages)) {
        return ~0u;
    }
    return child.ExitCode();
}

}  // namespace ct
