// Processes started, found by name and ended. Part of the end-to-end support (E2eCommon.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

// A started program; the handle is closed with the object (the program runs on).
class Process {
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Directly, or, for a program that asks for administrator rights, as
    // Windows starts it. The working folder is dir unless it is empty.
    bool Start(const std::wstring& exe, const std::wstring& args, const std::wstring& dir);
    // Through the shell with the verb "runas", as Windows starts a
    // requireAdministrator program from the uninstall entry or a link.
    bool StartElevated(const std::wstring& exe, const std::wstring& args, const std::wstring& dir);
    bool IsRunning() const;
    // Exit code, or STILL_ACTIVE when the process has not ended within timeoutMs.
    DWORD WaitExit(DWORD timeoutMs);
    void Kill();
    // Lets go of the process (closes the handle).
    void Close();
    HANDLE Handle() const { return m_h; }
    DWORD Pid() const { return m_pid; }

private:
    HANDLE m_h = nullptr;
    DWORD m_pid = 0;
};

// A stand-in for the desktop shell (Explorer on Windows): a hidden window of
// this process, made the desktop's shell window for as long as the process
// lives. The setup program and the updater start the reader with the shell's
// rights, as the signed-in user's; Wine runs no shell, so without one they
// would not start it at all. Every program that links this file gets it from
// its start (a static object); the call makes sure of it and tells whether
// the desktop has a shell window now.
bool EnsureDesktopShell();

// Process ids of every running process with this executable name.
std::vector<DWORD> ProcessIds(const wchar_t* exeName);
bool IsProcessRunning(const wchar_t* exeName);
// Full path of a running process's program file, or empty.
std::wstring ProcessImagePath(DWORD pid);
// Terminates every process of this executable name (cleanup between tests).
void KillAll(const wchar_t* exeName);

}  // namespace e2e
