// Starting the product's programs, finding and ending them by executable name
// (the product's own copies only), and stopping its Windows service.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Starts a program and returns at once; the caller never waits for it.
// cmdLine must be writable (CreateProcessW may change it). hide starts it
// without a window. Failures go to the debugger output only.
bool LaunchProcess(const wchar_t* appPath, wchar_t* cmdLine, bool hide);

// Starts the product's application for the signed-in user of the desktop and
// returns at once. The setup program and the updater run elevated, and the
// application opens files from anywhere, so it must not inherit their rights:
// where this process is elevated, the program is started with the token of
// the desktop's shell (the user's own rights, as the user would start it);
// where there is no desktop shell, or its token cannot be had, it is not
// started and one log line says why. Where this process is not elevated
// (Windows XP, or a run that was not elevated) it is started as
// LaunchProcess starts it. Either way with the same command line, flags and
// working folder (the caller's current folder). cmdLine must be writable.
bool LaunchAsDesktopUser(const wchar_t* appPath, wchar_t* cmdLine, bool hide);

// One start as LaunchAsDesktopUser hands it to the user's-rights launcher.
struct UserLaunchRequest {
    const wchar_t* appPath;  // may be null
    wchar_t* cmdLine;
    const wchar_t* workDir;  // the caller's current folder; null when it cannot be read
    DWORD creationFlags;
    const STARTUPINFOW* startup;
};

// What LaunchAsDesktopUser asks of the system. Tests put functions of their
// own here: Wine gives every process the same full token, runs no desktop
// shell and starts a program with a token as with none, so the way a start
// takes cannot be seen there otherwise. A null member keeps the system's own.
struct UserLaunchSeams {
    // Whether this process runs elevated.
    bool (*isElevated)();
    // The desktop shell's window; NULL when there is none.
    HWND (*shellWindow)();
    // Starts the request with a primary token of the desktop's user
    // (CreateProcessWithTokenW); false with the last error set on failure.
    bool (*launchWithToken)(HANDLE token, const UserLaunchRequest& request);
};
// Replaces the seams (null: the system's own ones); returns the previous ones.
UserLaunchSeams SetUserLaunchSeams(const UserLaunchSeams* seams);

// First running process whose executable file name equals exeName exactly
// (case-sensitive). A second instance of the same program is not seen.
bool FindProcessByName(const wchar_t* exeName, DWORD& processId);

// Ends the first process FindProcessByName finds with exit code 0. Returns
// whether one was found; whether it could be ended is not examined and nothing
// waits for it to go.
bool TerminateProcessByName(const wchar_t* exeName);

// Whether a running program is the product's, so that it may be ended: its
// program file (imagePath) lies in one of folders or below, compared as full
// paths without regard to letter case; or, for the suite's own updater and
// uninstaller (exeName "Update.exe" or "Uninst.exe"), wherever it lies when
// its version resource names this product and its publisher, since the
// application starts the updater from a folder of its own. Another vendor's
// program of the same name is never the product's. An empty folder or a
// drive's root is no product folder.
bool IsProductProgram(const wchar_t* exeName, const std::wstring& imagePath, const std::vector<std::wstring>& folders);

// Ends, with exit code 0, every running process whose executable file name
// equals exeName exactly (case-sensitive) and that is the product's
// (IsProductProgram); never the calling process. Returns how many it found;
// whether they could be ended is not examined. With waitMs it then waits
// that long in all for them to go, cut short once hStop, an event, is set.
int TerminateProductProcesses(const wchar_t* exeName, const std::vector<std::wstring>& folders, DWORD waitMs = 0,
                              HANDLE hStop = nullptr);

// A process that TerminateProcessesInFolder ended.
struct EndedProcess {
    DWORD pid;
    std::wstring image;  // full path of its program file
};

// Ends, with exit code 0, every running process whose program file lies in
// folder or below, whatever its name: all copies of every program of the
// product there. Never the calling process, and never a Windows service's
// process (a service is stopped through the service manager, not ended from
// outside). A drive's root, or a folder that holds the Windows folder or
// lies in it, ends nothing. With waitMs it then waits that long in all for
// them to go, cut short once hStop, an event, is set. Returns those it ended.
std::vector<EndedProcess> TerminateProcessesInFolder(const std::wstring& folder, DWORD waitMs = 0,
                                                     HANDLE hStop = nullptr);

// Longest time StopServiceByName waits for a running service to reach the
// stopped state after the stop request. A service that stays stop-pending
// longer is given up on (result false) instead of blocking the worker forever.
constexpr DWORD kServiceStopTimeoutMs = 30000;

// Stops a running service and waits until it reports stopped. False when the
// name is empty, the service cannot be opened, is not running (stopped,
// starting or already stopping), refuses the stop request, or has not stopped
// within maxWaitMs. The wait also ends (false) once hStop, an event, is set.
bool StopServiceByName(const wchar_t* serviceName, DWORD maxWaitMs = kServiceStopTimeoutMs, HANDLE hStop = nullptr);
