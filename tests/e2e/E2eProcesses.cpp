/*
 * Starts and ends the programs under test and finds them by executable name. Process owns one
 * process handle. Start runs a program directly and falls back to StartElevated when Windows asks
 * for elevation. IsRunning, WaitExit and Kill work on that handle until Close or the destructor
 * lets it go. If the desktop has no shell window, a hidden window on its own thread becomes one;
 * this is set up when the program loads and checked again before each start. The free functions
 * take a fresh process snapshot on each call and keep nothing.
 */
#include "E2eProcesses.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include "E2eFiles.h"
#include "Owners.h"

namespace e2e {

namespace {

const wchar_t kShellWindowClass[] = L"KeloE2eDesktopShell";

// Every message gets the default handling; the window only has to exist and answer.
LRESULT CALLBACK ShellWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The window lives on a thread of its own that answers messages for as long
// as the process runs, so that a program that sends to every top-level
// window is never kept waiting by it.
DWORD CALLBACK ShellThreadProc(LPVOID param) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ShellWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kShellWindowClass;
    RegisterClassW(&wc);
    const HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, kShellWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      wc.hInstance, nullptr);
    // Not declared by the SDK headers; exported by user32 since Windows 2000.
    typedef BOOL(WINAPI * SetShellWindowFn)(HWND);
    const SetShellWindowFn setShellWindow = reinterpret_cast<SetShellWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
    // An existing shell window is never replaced. If the window could not be made or the export is
    // missing, the desktop is left without one.
    if (hwnd != nullptr && setShellWindow != nullptr && GetShellWindow() == nullptr) setShellWindow(hwnd);
    // Signalled whatever happened above, so the caller need not wait out its full time.
    SetEvent(static_cast<HANDLE>(param));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

bool StartDesktopShell() {
    // A shell window is already there, ours or another's, so nothing is started.
    if (GetShellWindow() != nullptr) return true;
    const AutoCloseHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ready) return false;
    // Closing this handle at the end of the call does not stop the thread.
    const AutoCloseHandle thread(CreateThread(nullptr, 0, ShellThreadProc, ready.Get(), 0, nullptr));
    if (!thread) return false;
    HANDLE waits[2] = {ready.Get(), thread.Get()};
    // Wakes on the ready event or on the thread ending early, at most after 10 seconds. The answer
    // comes from the desktop, not from the wait.
    WaitForMultipleObjects(2, waits, FALSE, 10000);
    return GetShellWindow() != nullptr;
}

// Static initialisation makes the shell window before main runs.
[[maybe_unused]] const bool g_bDesktopShell = StartDesktopShell();

}  // namespace

bool EnsureDesktopShell() { return StartDesktopShell(); }

Process::~Process() { Close(); }

// The moved-from object is left empty, so its destructor closes nothing.
Process::Process(Process&& other) noexcept : m_h(other.m_h), m_pid(other.m_pid) {
    other.m_h = nullptr;
    other.m_pid = 0;
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Close();
        m_h = other.m_h;
        m_pid = other.m_pid;
        other.m_h = nullptr;
        other.m_pid = 0;
    }
    return *this;
}

bool Process::Start(const std::wstring& exe, const std::wstring& args, const std::wstring& dir) {
    // Lets go of any handle kept from an earlier start.
    Close();
    EnsureDesktopShell();
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!args.empty()) cmd += L" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The
    // program path is quoted in case it holds spaces.
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.empty() ? nullptr : dir.c_str(),
                        &si, &pi)) {
        if (GetLastError() != 740) return false;  // ERROR_ELEVATION_REQUIRED
        return StartElevated(exe, args, dir);
    }
    // Only the process handle is kept; the main thread's handle is not needed.
    CloseHandle(pi.hThread);
    m_h = pi.hProcess;
    m_pid = pi.dwProcessId;
    return true;
}

bool Process::StartElevated(const std::wstring& exe, const std::wstring& args, const std::wstring& dir) {
    Close();
    EnsureDesktopShell();
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof(sei);
    // NOCLOSEPROCESS hands back the process handle, and FLAG_NO_UI keeps error boxes from blocking
    // a test.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    sei.lpVerb = L"runas";
    sei.lpFile = exe.c_str();
    sei.lpParameters = args.empty() ? nullptr : args.c_str();
    sei.lpDirectory = dir.empty() ? nullptr : dir.c_str();
    sei.nShow = SW_SHOWNORMAL;
    // When the shell returns no process handle there is nothing to wait on, so the start counts as
    // failed.
    if (!ShellExecuteExW(&sei) || !sei.hProcess) return false;
    m_h = sei.hProcess;
    m_pid = GetProcessId(sei.hProcess);
    return true;
}

// A zero-length wait: the process is running if that wait times out.
bool Process::IsRunning() const { return m_h && WaitForSingleObject(m_h, 0) == WAIT_TIMEOUT; }

DWORD Process::WaitExit(DWORD timeoutMs) {
    // Also STILL_ACTIVE when nothing was started.
    if (!m_h || WaitForSingleObject(m_h, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(m_h, &code);
    return code;
}

void Process::Kill() {
    if (IsRunning()) {
        // Ended with exit code 1, then up to 10 seconds for it to be gone.
        TerminateProcess(m_h, 1);
        WaitForSingleObject(m_h, 10000);
    }
}

void Process::Close() {
    if (m_h) CloseHandle(m_h);
    m_h = nullptr;
    m_pid = 0;
}

std::vector<DWORD> ProcessIds(const wchar_t* exeName) {
    std::vector<DWORD> ids;
    const AutoCloseHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return ids;
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof(pe);
    for (BOOL ok = Process32FirstW(snap.Get(), &pe); ok; ok = Process32NextW(snap.Get(), &pe))
        if (_wcsicmp(pe.szExeFile, exeName) == 0) ids.push_back(pe.th32ProcessID);
    return ids;
}

bool IsProcessRunning(const wchar_t* exeName) { return !ProcessIds(exeName).empty(); }

std::wstring ProcessImagePath(DWORD pid) {
    // Limited query rights are enough to read the image name.
    const AutoCloseHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::wstring();
    wchar_t path[MAX_PATH] = L"";
    DWORD size = MAX_PATH;
    const BOOL ok = QueryFullProcessImageNameW(process.Get(), 0, path, &size);
    return ok ? std::wstring(path) : std::wstring();
}

void KillAll(const wchar_t* exeName) {
    for (DWORD pid : ProcessIds(exeName)) {
        const AutoCloseHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        // A process that cannot be opened, or has just ended, is skipped.
        if (!process) continue;
        TerminateProcess(process.Get(), 1);
        WaitForSingleObject(process.Get(), 10000);
    }
}

}  // namespace e2e
