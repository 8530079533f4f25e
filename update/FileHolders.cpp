/*
 * Names the processes that hold a file open, as text such as "name (pid N); name (pid M)", through
 * the Restart Manager library loaded from the system folder at run time. Its entry points are
 * resolved once and shared; each query opens its own session, registers the one file, asks for the
 * holder list while growing the buffer, and ends the session when the RmSession object goes. A
 * missing library, a failed call or a list that does not settle gives an empty string.
 */
#include "FileHolders.h"

#include <windows.h>
#include <restartmanager.h>

#include <cwchar>
#include <vector>

#include "DllGuard.h"
#include "PathUtils.h"

namespace {

typedef DWORD(WINAPI* RmStartSessionFn)(DWORD*, DWORD, WCHAR[]);
typedef DWORD(WINAPI* RmRegisterResourcesFn)(DWORD, UINT, LPCWSTR[], UINT, RM_UNIQUE_PROCESS[], UINT, LPCWSTR[]);
typedef DWORD(WINAPI* RmGetListFn)(DWORD, UINT*, UINT*, RM_PROCESS_INFO[], LPDWORD);
typedef DWORD(WINAPI* RmEndSessionFn)(DWORD);

// A null module yields a null pointer without calling GetProcAddress, so a missing library leaves
// all four calls null.
template <typename Fn>
Fn ProcOf(HMODULE module, const char* name) {
    return module != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The Restart Manager's calls, loaded once from the system folder; all null
// where the library is missing.
struct RestartManager {
    RestartManager() {
        const HMODULE module = LoadSystemDll(L"rstrtmgr.dll");
        start = ProcOf<RmStartSessionFn>(module, "RmStartSession");
        registerResources = ProcOf<RmRegisterResourcesFn>(module, "RmRegisterResources");
        getList = ProcOf<RmGetListFn>(module, "RmGetList");
        end = ProcOf<RmEndSessionFn>(module, "RmEndSession");
    }
    bool IsPresent() const { return start && registerResources && getList && end; }

    RmStartSessionFn start = nullptr;
    RmRegisterResourcesFn registerResources = nullptr;
    RmGetListFn getList = nullptr;
    RmEndSessionFn end = nullptr;
};

// Built on first use and shared afterwards; the function-local static is initialised only once,
// even with several threads.
const RestartManager& Rm() {
    static const RestartManager s_rm;
    return s_rm;
}

// One Restart Manager session, ended with the object.
class RmSession {
public:
    RmSession() {
        // The key buffer holds CCH_RM_SESSION_KEY characters plus the terminator; the key is not
        // used afterwards.
        WCHAR key[CCH_RM_SESSION_KEY + 1] = L"";
        m_bOpen = Rm().start(&m_handle, 0, key) == ERROR_SUCCESS;
    }
    ~RmSession() {
        if (m_bOpen) Rm().end(m_handle);
    }
    RmSession(const RmSession&) = delete;
    RmSession& operator=(const RmSession&) = delete;
    bool IsOpen() const { return m_bOpen; }
    DWORD Handle() const { return m_handle; }

private:
    DWORD m_handle = 0;
    bool m_bOpen = false;
};

// Round one passes an empty buffer and gets ERROR_MORE_DATA with needed, say 2; round two passes
// two entries and returns them. Any other error, or no success within three rounds, gives an empty
// list.
std::vector<RM_PROCESS_INFO> HoldersOf(const std::wstring& path) {
    std::vector<RM_PROCESS_INFO> holders;
    if (!Rm().IsPresent()) return holders;
    RmSession session;
    if (!session.IsOpen()) return holders;
    LPCWSTR files[] = {path.c_str()};
    if (Rm().registerResources(session.Handle(), 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return holders;
    // The list may grow between the two calls; a few rounds settle it.
    for (int round = 0; round < 3; ++round) {
        UINT needed = 0, count = static_cast<UINT>(holders.size());
        DWORD reasons = 0;
        const DWORD rc =
            Rm().getList(session.Handle(), &needed, &count, holders.empty() ? nullptr : holders.data(), &reasons);
        if (rc == ERROR_SUCCESS) {
            holders.resize(count < holders.size() ? count : holders.size());
            return holders;
        }
        if (rc != ERROR_MORE_DATA || needed == 0) break;
        holders.assign(needed, RM_PROCESS_INFO());
    }
    holders.clear();
    return holders;
}

}  // namespace

std::wstring DescribeFileHolders(const std::wstring& path) {
    std::wstring text;
    for (const RM_PROCESS_INFO& holder : HoldersOf(path)) {
        if (!text.empty()) text += L"; ";
        // strAppName is a fixed array; wcsnlen keeps the copy inside it even without a terminator.
        const std::wstring name(holder.strAppName, wcsnlen(holder.strAppName, CCH_RM_MAX_APP_NAME + 1));
        text += FormatW(L"%s (pid %u)", name.c_str(), static_cast<unsigned>(holder.Process.dwProcessId));
    }
    return text;
}
