#include "UninstMgr.h"

#include <process.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "Firewall.h"
#include "Log.h"
#include "Owners.h"
#include "PathUtils.h"
#include "Process.h"
#include "Product.h"
#include "RegSettings.h"
#include "ServiceRemoval.h"
#include "Shortcut.h"

HWND g_hUninstWnd = nullptr;

namespace {

// Every post waits this long first, so that the user can follow the steps.
constexpr DWORD kProgressPauseMs = 300;

// Programs of the product that must not run while their files go, in this order.
const wchar_t* const kProgramsToEnd[] = {Product::kMainExe, Product::kUpdateExe, Product::kAdvertisingExe};

std::wstring DisplayName() { return ReadProductValue(Product::kValAppName); }

}  // namespace

CUninstMgr::CUninstMgr()
    : firewallFactory([] { return std::unique_ptr<CFirewallSettings>(new CFirewallSettings()); }) {}

CUninstMgr::~CUninstMgr() {
    if (m_hThread) StopWorker(m_stop, m_hThread.Get(), kWorkerStopWaitMs, L"CUninstMgr");
}

void CUninstMgr::BeginUnInstallThread() {
    KELO_LOG(LOG_INFO, L"创建卸载线程");
    const uintptr_t thread = _beginthreadex(nullptr, 0, &CUninstMgr::UninstProcThread, this, CREATE_SUSPENDED, nullptr);
    if (thread == 0) return;
    m_hThread.Reset(reinterpret_cast<HANDLE>(thread));
    ResumeThread(m_hThread.Get());
}

unsigned __stdcall CUninstMgr::UninstProcThread(void* param) {
    auto* self = static_cast<CUninstMgr*>(param);
    if (!self) {
        KELO_LOG(LOG_INFO, L"线程参数有问题 threadid=[%d]", static_cast<int>(GetCurrentThreadId()));
        return 0;
    }
    self->UnIntallSoftware();
    // A stopped sequence ends with the stop's line: it did not complete.
    if (self->m_stop.IsRequested()) {
        KELO_LOG(LOG_INFO, L"卸载已中止 threadid=[%d]", static_cast<int>(GetCurrentThreadId()));
        return 0;
    }
    KELO_LOG(LOG_INFO, L"卸载完成 线程threadid=[%d]退出", static_cast<int>(GetCurrentThreadId()));
    return 0;
}

bool CUninstMgr::PostProgress(int percent, const wchar_t* text) {
    HWND hWnd = g_hUninstWnd;
    if (!hWnd) return !m_stop.IsRequested();
    if (!m_stop.Pause(kProgressPauseMs)) return false;
    auto* record = new UninstProgress;
    record->percent = percent;
    record->status = 0;
    record->text = text;
    if (!PostMessageW(hWnd, WM_UNINST_PROGRESS, reinterpret_cast<WPARAM>(record), 0))
        delete record;  // nobody else would free it
    return true;
}

void CUninstMgr::UnIntallSoftware() {
    // Only the product's own copies: those in the installation folder (this
    // program's own) and the suite's updater wherever it runs.
    const std::vector<std::wstring> productFolders = {installDir};
    for (const wchar_t* exe : kProgramsToEnd) TerminateProductProcesses(exe, productFolders);

    PostProgress(5, L"开始卸载");
    KELO_LOG(LOG_INFO, L"卸载step=5");

    // A stop request (the window closing) ends the sequence between its steps.
    if (m_stop.IsRequested()) return;
    UninstallService(Product::kServiceName);

    // The shortcut and firewall steps read the display name from the product
    // key, which DeleteRegedit removes: this order matters.
    // Each step returns at once after a stop request.
    DeleteLink();
    RemoveFirewall();
    DeleteRegedit();
    DeleleOtherFile();
    if (m_stop.IsRequested()) return;

    PostProgress(100, L"卸载完成");
    KELO_LOG(LOG_INFO, L"卸载step=100");
}

bool CUninstMgr::OpenStep(const wchar_t* function, const wchar_t* logFormat, int percent, const wchar_t* text) {
    // After a stop no further step begins, so none writes its line either.
    if (m_stop.IsRequested()) return false;
    // The step names itself: its format is chosen at run time.
    WriteLog(LOG_INFO, KELO_WIDEN(__FILE__), __LINE__, function, logFormat, function, percent);
    return PostProgress(percent, text);
}

bool CUninstMgr::DeleteLink() {
    if (!OpenStep(L"CUninstMgr::DeleteLink", L"%s 删除快捷方式、启动栏和开始菜单 step=%d", 60, L"删除快捷方式"))
        return true;

    ScopedCoInit com(COINIT_APARTMENTTHREADED);
    DeleteShortcut(DisplayName().c_str(), CSIDL_DESKTOP);
    DeleteShortcut(DisplayName().c_str(), CSIDL_APPDATA);
    DeleteShortcut(DisplayName().c_str(), CSIDL_COMMON_STARTMENU);
    return true;
}

bool CUninstMgr::RemoveFirewall() {
    if (!OpenStep(L"CUninstMgr::RemoveFirewall", L"%s 移除防火墙 step=%d", 70, L"移除防火墙")) return true;

    // The firewall object initialises COM on this thread for its lifetime.
    std::unique_ptr<CFirewallSettings> firewall = firewallFactory ? firewallFactory() : nullptr;
    if (firewall) {
        firewall->RemoveRule(DisplayName().c_str());
        firewall->RemoveRule(Product::kOldFirewallRule);
    }
    return true;
}

bool CUninstMgr::DeleteRegedit() {
    if (!OpenStep(L"CUninstMgr::DeleteRegedit", L"%s 删除注册表信息 step=%d", 80, L"删除注册表信息")) return true;

    {
        CRegSettings software(HKEY_LOCAL_MACHINE, Product::kRegSoftware, false, true);
        software.DeleteKeyTree(Product::kRegProductName);
    }
    {
        CRegSettings uninstall(HKEY_LOCAL_MACHINE, Product::kRegUninstallRoot, false, true);
        uninstall.DeleteKeyTree(Product::kRegProductName);
    }
    return true;
}

bool CUninstMgr::DeleleOtherFile() {
    if (!OpenStep(L"CUninstMgr::DeleleOtherFile", L"%s 删除文件step=%d", 90, L"删除文件")) return true;

    // What is in use (this program, its libraries) stays for the self-deletion.
    // An empty folder would make the tree search start at the drive's root.
    if (!installDir.empty() && !PathIsRootW(installDir.c_str())) RemoveDirTree(installDir, m_stop.Handle());
    return true;
}
