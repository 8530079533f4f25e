/*
 * Stops the product's Windows service only when an update is about to replace a file it runs from,
 * and starts it again afterwards. StopForSwitch collects the service's program file and those of
 * its loaded modules that lie in the installation. It compares them in comparable form with the
 * files the switch replaces. Only on a match does WaitUntilStopped bring the service to a stop.
 * StartAgain restarts the service at most once, and only if this object asked it to stop; the
 * destructor calls it too, so the service is started again even when the caller returns early.
 */
#include "UpdateService.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>

#include "Log.h"
#include "Owners.h"
#include "PathUtils.h"
#include "Process.h"
#include "Product.h"
#include "ThreadHelper.h"

namespace {

// How often the state of a service that is starting or stopping by itself is looked at.
const DWORD kServicePollMs = 100;

bool QueryState(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status), sizeof(*status),
                                &needed) != FALSE;
}

// The program file of a service's command line: quoted, or up to its ".exe".
std::wstring ProgramOfCommand(const std::wstring& command) {
    wchar_t expanded[1024] = L"";
    // Variables such as %SystemRoot% are expanded first; a failed expansion, or one that does not
    // fit (n counts the terminating null), keeps the command as written.
    const DWORD n = ExpandEnvironmentStringsW(command.c_str(), expanded, 1024);
    std::wstring text = n > 0 && n <= 1024 ? std::wstring(expanded) : command;
    if (!text.empty() && text[0] == L'"') {
        const size_t close = text.find(L'"', 1);
        // An unclosed quote gives an empty path, which ProgramFilesInInstallation treats as no
        // program of the installation.
        return close == std::wstring::npos ? std::wstring() : text.substr(1, close - 1);
    }
    std::wstring lower = text;
    CharLowerBuffW(&lower[0], static_cast<DWORD>(lower.size()));
    // Unquoted paths may hold blanks, so the first ".exe" followed by a blank or the end wins:
    // "C:\Program Files\X\svc.exe -k" gives the text up to "svc.exe", while "C:\a.exe.bak\s.exe"
    // skips the first match. The search runs on a lowered copy, but the original case is returned.
    for (size_t at = lower.find(L".exe"); at != std::wstring::npos; at = lower.find(L".exe", at + 1)) {
        const size_t end = at + 4;
        if (end == text.size() || text[end] == L' ') return text.substr(0, end);
    }
    // Without any such ".exe" the command is cut at its first blank.
    return text.substr(0, text.find(L' '));
}

std::wstring BinaryPathOf(SC_HANDLE service) {
    DWORD needed = 0;
    // This call only learns the buffer size; zero means the query failed outright.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed == 0) return std::wstring();
    std::vector<BYTE> buffer(needed);
    QUERY_SERVICE_CONFIGW* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed) || config->lpBinaryPathName == nullptr)
        return std::wstring();
    return ProgramOfCommand(config->lpBinaryPathName);
}

// Modules that a running process has loaded (its program file first);
// empty where they cannot be read (a 64-bit service seen from this 32-bit program).
std::vector<std::wstring> ModulesOf(DWORD pid) {
    std::vector<std::wstring> modules;
    if (pid == 0) return modules;
    AutoCloseHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid));
    if (!snapshot.IsValid()) return modules;
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Module32FirstW(snapshot.Get(), &entry); more; more = Module32NextW(snapshot.Get(), &entry))
        modules.push_back(entry.szExePath);
    return modules;
}

}  // namespace

CUpdateService::CUpdateService(const std::wstring& installDir, HANDLE hStop)
    : m_strInstallDir(installDir), m_hStop(hStop) {}

CUpdateService::~CUpdateService() { StartAgain(); }

std::vector<std::wstring> CUpdateService::ProgramFilesInInstallation(SC_HANDLE service, DWORD pid) const {
    std::vector<std::wstring> files;
    const std::wstring binary = BinaryPathOf(service);
    // Only a service whose program lies in the installation is the product's to stop.
    if (binary.empty() || !IsSameOrBelow(binary, m_strInstallDir)) return files;
    // Kept in comparable form so that StopForSwitch can match replaced files with a plain
    // std::find.
    files.push_back(ComparablePath(binary));
    // Where no modules can be read, only the program file counts.
    for (const std::wstring& module : ModulesOf(pid)) {
        if (IsSameOrBelow(module, m_strInstallDir)) files.push_back(ComparablePath(module));
    }
    return files;
}

bool CUpdateService::StopForSwitch(const std::vector<std::wstring>& replacedFiles) {
    const AutoCloseServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const AutoCloseServiceHandle service(
        manager ? OpenServiceW(manager.Get(), Product::kServiceName, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)
                : nullptr);
    SERVICE_STATUS_PROCESS status = {};
    // Not installed, or not to be looked at: as good as not running.
    if (!service || !QueryState(service.Get(), &status) || status.dwCurrentState == SERVICE_STOPPED) return true;

    const std::vector<std::wstring> files = ProgramFilesInInstallation(service.Get(), status.dwProcessId);
    std::wstring replaced;
    for (const std::wstring& path : replacedFiles) {
        if (std::find(files.begin(), files.end(), ComparablePath(path)) != files.end()) {
            replaced = path;
            break;
        }
    }
    // A service whose files are not replaced runs on through the switch; one whose program lies
    // outside the installation has no files and is not logged.
    if (replaced.empty()) {
        if (!files.empty())
            KELO_LOG(LOG_INFO, L"服务的文件不在升级包中，服务继续运行 service=[%s]", Product::kServiceName);
        return true;
    }
    KELO_LOG(LOG_INFO, L"升级包替换服务的文件，先停止服务 service=[%s] file=[%s] pid=[%u]", Product::kServiceName,
             replaced.c_str(), (unsigned)status.dwProcessId);
    // False makes SwitchToPackage skip the switch, so the installation is left as it is.
    if (!WaitUntilStopped(service.Get())) return false;
    KELO_LOG(LOG_INFO, L"服务已停止 service=[%s]", Product::kServiceName);
    return true;
}

bool CUpdateService::WaitUntilStopped(SC_HANDLE service) {
    const DWORD start = GetTickCount();
    SERVICE_STATUS_PROCESS status = {};
    // Only SERVICE_STOPPED returns true; a failed query, the timeout or a stop request falls
    // through to the error log.
    for (;;) {
        if (!QueryState(service, &status)) break;
        if (status.dwCurrentState == SERVICE_STOPPED) return true;
        // The unsigned subtraction stays right when GetTickCount wraps around.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kServiceStopTimeoutMs) break;
        // A running service is asked to stop within the time still left; a service in a pending
        // state is only looked at again every 100 ms.
        if (status.dwCurrentState == SERVICE_RUNNING) {
            // Started again afterwards, whatever the stop's own result: it
            // may still come to a stop within the time left.
            m_bStoppedByUs = true;
            StopServiceByName(Product::kServiceName, kServiceStopTimeoutMs - elapsed, m_hStop);
        } else if (!PauseUnlessSignaled(kServicePollMs, m_hStop)) {
            break;
        }
        if (IsSignaled(m_hStop)) break;
    }
    // Part of the stop for the switch, and logged as such.
    KELO_LOG_AS(LOG_ERROR, L"CUpdateService::StopForSwitch",
                L"服务未能在时限内停止，取消升级 service=[%s] state=[%u] ms=[%u]", Product::kServiceName,
                (unsigned)status.dwCurrentState, (unsigned)(GetTickCount() - start));
    return false;
}

void CUpdateService::StartAgain() {
    // m_bStarted keeps the call from SwitchToPackage and the destructor's call from both starting
    // the service.
    if (!m_bStoppedByUs || m_bStarted) return;
    m_bStarted = true;
    const AutoCloseServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const AutoCloseServiceHandle service(manager ? OpenServiceW(manager.Get(), Product::kServiceName, SERVICE_START)
                                                 : nullptr);
    const bool ok = service && StartServiceW(service.Get(), 0, nullptr);
    // A failed start is only logged; the switch's own result is not changed by it.
    const DWORD error = ok ? 0 : GetLastError();
    KELO_LOG(ok ? LOG_INFO : LOG_ERROR, L"重新启动服务 service=[%s] ret=[%d] error=[%u]", Product::kServiceName,
             ok ? 1 : 0, (unsigned)error);
}
