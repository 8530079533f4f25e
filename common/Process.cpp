#include "Process.h"

#include <tlhelp32.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwchar>

#include "DllGuard.h"
#include "Log.h"
#include "Owners.h"
#include "PathUtils.h"
#include "Product.h"

namespace {

typedef BOOL(WINAPI* QueryFullProcessImageNameWFn)(HANDLE, DWORD, LPWSTR, PDWORD);
typedef DWORD(WINAPI* GetModuleFileNameExWFn)(HANDLE, HMODULE, LPWSTR, DWORD);
typedef DWORD(WINAPI* GetFileVersionInfoSizeWFn)(LPCWSTR, LPDWORD);
typedef BOOL(WINAPI* GetFileVersionInfoWFn)(LPCWSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI* VerQueryValueWFn)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

template <typename Fn>
Fn ProcOf(HMODULE module, const char* name) {
    return module != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// From Vista on; before, the image path is read through the process's memory.
QueryFullProcessImageNameWFn QueryImageName() {
    static const QueryFullProcessImageNameWFn fn =
        ProcOf<QueryFullProcessImageNameWFn>(GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW");
    return fn;
}

DWORD QueryAccess() {
    return QueryImageName() != nullptr ? PROCESS_QUERY_LIMITED_INFORMATION
                                       : PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
}

// Full path of the program file of an open process; empty when it cannot be read.
std::wstring ImagePathOf(HANDLE process) {
    wchar_t path[1024] = L"";
    DWORD cch = 1024;
    if (QueryImageName() != nullptr) {
        return QueryImageName()(process, 0, path, &cch) ? std::wstring(path, cch) : std::wstring();
    }
    static const GetModuleFileNameExWFn moduleFileName =
        ProcOf<GetModuleFileNameExWFn>(LoadSystemDll(L"psapi.dll"), "GetModuleFileNameExW");
    if (moduleFileName == nullptr) return std::wstring();
    const DWORD n = moduleFileName(process, nullptr, path, cch);
    return n > 0 && n < cch ? std::wstring(path, n) : std::wstring();
}

// A string of the version resource's block for one translation.
std::wstring VersionString(VerQueryValueWFn query, const void* block, WORD language, WORD codePage,
                           const wchar_t* name) {
    const std::wstring key = FormatW(L"\\StringFileInfo\\%04x%04x\\%s", language, codePage, name);
    void* value = nullptr;
    UINT cch = 0;
    if (!query(block, key.c_str(), &value, &cch) || value == nullptr || cch == 0) return std::wstring();
    const wchar_t* text = static_cast<const wchar_t*>(value);
    return std::wstring(text, wcsnlen(text, cch));
}

// True when the file's version resource names this product and its publisher,
// as the suite's programs carry it.
bool NamesThisProduct(const std::wstring& file) {
    static const HMODULE version = LoadSystemDll(L"version.dll");
    static const GetFileVersionInfoSizeWFn infoSize =
        ProcOf<GetFileVersionInfoSizeWFn>(version, "GetFileVersionInfoSizeW");
    static const GetFileVersionInfoWFn info = ProcOf<GetFileVersionInfoWFn>(version, "GetFileVersionInfoW");
    static const VerQueryValueWFn query = ProcOf<VerQueryValueWFn>(version, "VerQueryValueW");
    if (infoSize == nullptr || info == nullptr || query == nullptr) return false;
    DWORD handle = 0;
    const DWORD cb = infoSize(file.c_str(), &handle);
    if (cb == 0) return false;
    std::vector<BYTE> block(cb);
    if (!info(file.c_str(), 0, cb, block.data())) return false;
    WORD* translations = nullptr;
    UINT cbTranslations = 0;
    if (!query(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &cbTranslations) ||
        translations == nullptr)
        return false;
    for (UINT i = 0; i + 1 < cbTranslations / sizeof(WORD); i += 2) {
        if (VersionString(query, block.data(), translations[i], translations[i + 1], L"ProductName") ==
                Product::kDefaultAppName &&
            VersionString(query, block.data(), translations[i], translations[i + 1], L"CompanyName") ==
                Product::kPublisher)
            return true;
    }
    return false;
}

// A drive's root would take in every program of the drive.
bool IsProductFolder(const std::wstring& folder) {
    const std::wstring full = ComparablePath(folder);
    return !full.empty() && !(full.size() < kPathChars && PathIsRootW(full.c_str()));
}

// The processes ended by one call, until they are waited for and closed.
class EndedProcesses {
public:
    EndedProcesses() = default;
    ~EndedProcesses() {
        for (HANDLE h : m_handles) CloseHandle(h);
    }
    EndedProcesses(const EndedProcesses&) = delete;
    EndedProcesses& operator=(const EndedProcesses&) = delete;

    void Add(HANDLE h) { m_handles.push_back(h); }
    // Waits up to waitMs in all for every one of them; a set hStop ends the wait.
    void Wait(DWORD waitMs, HANDLE hStop) const {
        const DWORD start = GetTickCount();
        for (HANDLE h : m_handles) {
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= waitMs) return;
            HANDLE waits[2] = {h, hStop};
            if (WaitForMultipleObjects(hStop != nullptr ? 2 : 1, waits, FALSE, waitMs - elapsed) != WAIT_OBJECT_0)
                return;
        }
    }

private:
    std::vector<HANDLE> m_handles;
};

// Process ids of the running Windows services (of their own or shared processes).
std::vector<DWORD> ServiceProcessIds() {
    std::vector<DWORD> pids;
    AutoCloseServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager.Get()) return pids;
    std::vector<BYTE> buffer(64 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    for (int round = 0; round < 4; ++round) {
        DWORD cb = static_cast<DWORD>(buffer.size());
        const BOOL ok = EnumServicesStatusExW(manager.Get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE,
                                              buffer.data(), cb, &needed, &count, &resume, nullptr);
        if (ok || GetLastError() == ERROR_MORE_DATA) {
            const ENUM_SERVICE_STATUS_PROCESSW* services =
                reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
            for (DWORD i = 0; i < count; ++i) {
                const DWORD pid = services[i].ServiceStatusProcess.dwProcessId;
                if (pid != 0) pids.push_back(pid);
            }
            if (ok) break;
        } else if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            break;
        }
        // Room for what is left (resume goes on after what was read).
        if (needed > buffer.size()) buffer.assign(needed, 0);
        count = 0;
    }
    return pids;
}

// The folder whose programs may all be ended: not a drive's root, not the
// Windows folder, nothing that holds it and nothing in it.
bool MayEndEverythingIn(const std::wstring& folder) {
    if (!IsProductFolder(folder)) return false;
    wchar_t windows[kPathChars] = L"";
    const UINT n = GetSystemWindowsDirectoryW(windows, kPathChars);
    if (n == 0 || n >= kPathChars) return false;
    return !IsSameOrBelow(windows, folder) && !IsSameOrBelow(folder, windows);
}

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                                &needed) != FALSE;
}

// Stop request with a reason: planned, application, no minor reason.
// ControlServiceExA exists from Vista on; on older systems the plain stop
// control is sent so that the program still loads and works there.
bool SendStopControl(SC_HANDLE service) {
    typedef BOOL(WINAPI * ControlServiceExAFn)(SC_HANDLE, DWORD, DWORD, PVOID);
    static const ControlServiceExAFn controlEx = reinterpret_cast<ControlServiceExAFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "ControlServiceExA")));
    if (controlEx) {
        SERVICE_CONTROL_STATUS_REASON_PARAMSA params = {};
        params.dwReason =
            SERVICE_STOP_REASON_FLAG_PLANNED | SERVICE_STOP_REASON_MAJOR_APPLICATION | SERVICE_STOP_REASON_MINOR_NONE;
        return controlEx(service, SERVICE_CONTROL_STOP, SERVICE_CONTROL_STATUS_REASON_INFO, &params) != FALSE;
    }
    SERVICE_STATUS status = {};
    return ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
}

// Start-up information and creation flags of every start of a program.
STARTUPINFOW StartupFor(bool hide) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = hide ? SW_HIDE : SW_SHOWNORMAL;
    return si;
}

DWORD CreationFlagsFor(bool hide) { return hide ? NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW : NORMAL_PRIORITY_CLASS; }

void ReportLaunchFailure(DWORD error) {
    wchar_t msg[128];
    swprintf(msg, 128, L"CreateProcess failed. Error: %d", static_cast<int>(error));
    OutputDebugStringW(msg);
}

// A system that does not know the elevation of a token (before Vista) runs
// nothing elevated. Where the token cannot be read at all, the start takes
// the user's way: that is never wrong, only perhaps unnecessary.
bool ProcessIsElevated() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return true;
    AutoCloseHandle token(raw);
    TOKEN_ELEVATION elevation = {};
    DWORD cb = 0;
    if (!GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation), &cb))
        return GetLastError() != ERROR_INVALID_PARAMETER;
    return elevation.TokenIsElevated != 0;
}

HWND DesktopShellWindow() { return GetShellWindow(); }

// From Vista on, like elevation itself.
bool LaunchWithUserToken(HANDLE token, const UserLaunchRequest& request) {
    typedef BOOL(WINAPI * CreateProcessWithTokenWFn)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                                     LPSTARTUPINFOW, LPPROCESS_INFORMATION);
    static const CreateProcessWithTokenWFn createWithToken =
        ProcOf<CreateProcessWithTokenWFn>(GetModuleHandleW(L"advapi32.dll"), "CreateProcessWithTokenW");
    if (createWithToken == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    STARTUPINFOW si = *request.startup;
    PROCESS_INFORMATION pi = {};
    // No environment given: the program gets the user's own, built from the
    // user's profile, not the elevated account's. The secondary logon takes
    // only the priority and a few documented flags; CREATE_NO_WINDOW, which
    // concerns console programs only, is not among them.
    const DWORD flags = request.creationFlags & ~static_cast<DWORD>(CREATE_NO_WINDOW);
    if (!createWithToken(token, 0, request.appPath, request.cmdLine, flags, nullptr, request.workDir, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

const UserLaunchSeams kSystemUserLaunch = {ProcessIsElevated, DesktopShellWindow, LaunchWithUserToken};
UserLaunchSeams g_userLaunch = kSystemUserLaunch;

void LogNotStarted(const wchar_t* reason, const wchar_t* cmdLine, DWORD error) {
    KELO_LOG_AS(LOG_ERROR, L"LaunchAsDesktopUser", L"%s, not started cmd=[%s] error=%lu", reason,
                cmdLine != nullptr ? cmdLine : L"", error);
}

// A primary token of the desktop shell's process: the rights the signed-in
// user's own programs run with. Empty, with the reason, when there is none.
AutoCloseHandle ShellUserToken(HWND shell, const wchar_t*& reason) {
    DWORD pid = 0;
    GetWindowThreadProcessId(shell, &pid);
    if (pid == 0) {
        reason = L"the desktop shell has gone";
        return AutoCloseHandle();
    }
    AutoCloseHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    AutoCloseHandle source, primary;
    const DWORD access =
        TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
    if (!process.IsValid() || !OpenProcessToken(process.Get(), TOKEN_DUPLICATE, source.Receive()) ||
        !DuplicateTokenEx(source.Get(), access, nullptr, SecurityImpersonation, TokenPrimary, primary.Receive())) {
        reason = L"the desktop shell's rights cannot be had";
        return AutoCloseHandle();
    }
    return primary;
}

// The caller's current folder, which a plain start gives the program too.
std::wstring CurrentFolder() {
    const DWORD cch = GetCurrentDirectoryW(0, nullptr);
    if (cch == 0) return std::wstring();
    std::vector<wchar_t> buffer(cch + 1);
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    return n > 0 && n < buffer.size() ? std::wstring(buffer.data(), n) : std::wstring();
}

}  // namespace

bool LaunchProcess(const wchar_t* appPath, wchar_t* cmdLine, bool hide) {
    STARTUPINFOW si = StartupFor(hide);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(appPath, cmdLine, nullptr, nullptr, FALSE, CreationFlagsFor(hide), nullptr, nullptr, &si,
                        &pi)) {
        ReportLaunchFailure(GetLastError());
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

bool LaunchAsDesktopUser(const wchar_t* appPath, wchar_t* cmdLine, bool hide) {
    if (!g_userLaunch.isElevated()) return LaunchProcess(appPath, cmdLine, hide);

    // Started plainly, the program would run with this process's
    // administrator rights; without the user's own it does not run at all.
    const HWND shell = g_userLaunch.shellWindow();
    if (shell == nullptr) {
        LogNotStarted(L"no desktop shell to start the program as the signed-in user", cmdLine, 0);
        return false;
    }
    const wchar_t* reason = L"";
    AutoCloseHandle token = ShellUserToken(shell, reason);
    if (!token.IsValid()) {
        LogNotStarted(reason, cmdLine, GetLastError());
        return false;
    }
    const STARTUPINFOW si = StartupFor(hide);
    const std::wstring workDir = CurrentFolder();
    const UserLaunchRequest request = {appPath, cmdLine, workDir.empty() ? nullptr : workDir.c_str(),
                                       CreationFlagsFor(hide), &si};
    if (!g_userLaunch.launchWithToken(token.Get(), request)) {
        const DWORD error = GetLastError();
        ReportLaunchFailure(error);
        LogNotStarted(L"the program could not be started as the signed-in user", cmdLine, error);
        return false;
    }
    return true;
}

UserLaunchSeams SetUserLaunchSeams(const UserLaunchSeams* seams) {
    const UserLaunchSeams previous = g_userLaunch;
    g_userLaunch = kSystemUserLaunch;
    if (seams != nullptr) {
        if (seams->isElevated != nullptr) g_userLaunch.isElevated = seams->isElevated;
        if (seams->shellWindow != nullptr) g_userLaunch.shellWindow = seams->shellWindow;
        if (seams->launchWithToken != nullptr) g_userLaunch.launchWithToken = seams->launchWithToken;
    }
    return previous;
}

bool FindProcessByName(const wchar_t* exeName, DWORD& processId) {
    if (!exeName) return false;
    AutoCloseHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsValid()) return false;

    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (wcscmp(entry.szExeFile, exeName) == 0) {
            processId = entry.th32ProcessID;
            return true;
        }
    }
    return false;
}

bool TerminateProcessByName(const wchar_t* exeName) {
    DWORD pid = 0;
    if (!FindProcessByName(exeName, pid)) return false;
    AutoCloseHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    if (process.IsValid()) TerminateProcess(process.Get(), 0);
    return true;
}

bool IsProductProgram(const wchar_t* exeName, const std::wstring& imagePath, const std::vector<std::wstring>& folders) {
    if (imagePath.empty()) return false;
    for (const std::wstring& folder : folders) {
        if (IsProductFolder(folder) && IsSameOrBelow(imagePath, folder)) return true;
    }
    const bool bSuiteProgram =
        exeName != nullptr && (wcscmp(exeName, Product::kUpdateExe) == 0 || wcscmp(exeName, Product::kUninstExe) == 0);
    return bSuiteProgram && NamesThisProduct(imagePath);
}

int TerminateProductProcesses(const wchar_t* exeName, const std::vector<std::wstring>& folders, DWORD waitMs,
                              HANDLE hStop) {
    if (!exeName) return 0;
    AutoCloseHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsValid()) return 0;

    int found = 0;
    EndedProcesses ended;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (wcscmp(entry.szExeFile, exeName) != 0 || entry.th32ProcessID == GetCurrentProcessId()) continue;
        // Judged and ended through one handle, so that the process judged is the one ended.
        AutoCloseHandle process(
            OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | QueryAccess(), FALSE, entry.th32ProcessID));
        if (!process.IsValid() || !IsProductProgram(exeName, ImagePathOf(process.Get()), folders)) continue;
        ++found;
        if (TerminateProcess(process.Get(), 0) && waitMs > 0) {
            HANDLE h = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), process.Get(), GetCurrentProcess(), &h, SYNCHRONIZE, FALSE, 0))
                ended.Add(h);
        }
    }
    ended.Wait(waitMs, hStop);
    return found;
}

std::vector<EndedProcess> TerminateProcessesInFolder(const std::wstring& folder, DWORD waitMs, HANDLE hStop) {
    std::vector<EndedProcess> endedList;
    if (!MayEndEverythingIn(folder)) return endedList;
    AutoCloseHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsValid()) return endedList;
    const std::vector<DWORD> services = ServiceProcessIds();

    EndedProcesses ended;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        const DWORD pid = entry.th32ProcessID;
        if (pid == 0 || pid == GetCurrentProcessId()) continue;
        if (std::find(services.begin(), services.end(), pid) != services.end()) continue;
        // Judged and ended through one handle, so that the process judged is the one ended.
        AutoCloseHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | QueryAccess(), FALSE, pid));
        if (!process.IsValid()) continue;
        const std::wstring image = ImagePathOf(process.Get());
        if (image.empty() || !IsSameOrBelow(image, folder)) continue;
        if (!TerminateProcess(process.Get(), 0)) continue;
        endedList.push_back(EndedProcess{pid, image});
        HANDLE h = nullptr;
        if (waitMs > 0 &&
            DuplicateHandle(GetCurrentProcess(), process.Get(), GetCurrentProcess(), &h, SYNCHRONIZE, FALSE, 0))
            ended.Add(h);
    }
    ended.Wait(waitMs, hStop);
    return endedList;
}

bool StopServiceByName(const wchar_t* serviceName, DWORD maxWaitMs, HANDLE hStop) {
    if (!serviceName || !*serviceName) return false;
    AutoCloseServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_EXECUTE));
    if (!manager.Get()) return false;
    AutoCloseServiceHandle service(OpenServiceW(manager.Get(), serviceName, SERVICE_ALL_ACCESS));
    if (!service.Get()) return false;

    SERVICE_STATUS_PROCESS status = {};
    if (!QueryStatus(service.Get(), status) || status.dwCurrentState != SERVICE_RUNNING) return false;
    if (!SendStopControl(service.Get())) return false;

    const DWORD start = GetTickCount();
    for (;;) {
        if (!QueryStatus(service.Get(), status)) return false;
        if (status.dwCurrentState == SERVICE_STOPPED) return true;
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= maxWaitMs) return false;
        // The wait hint paces the polling; a hint of 0 polls without pause.
        DWORD pause = status.dwWaitHint;
        if (pause > maxWaitMs - elapsed) pause = maxWaitMs - elapsed;
        if (hStop == nullptr) {
            Sleep(pause);
        } else if (WaitForSingleObject(hStop, pause) != WAIT_TIMEOUT) {
            return false;
        }
    }
}
