#include "InstallMgr.h"

#include <direct.h>
#include <io.h>
#include <process.h>
#include <shlobj.h>

#include <cwchar>
#include <memory>
#include <vector>

#include "FileWalk.h"
#include "Firewall.h"
#include "FolderSecurity.h"
#include "IniSettings.h"
#include "Log.h"
#include "MachineId.h"
#include "Owners.h"
#include "PathUtils.h"
#include "Process.h"
#include "Product.h"
#include "RegSettings.h"
#include "Shortcut.h"

HWND g_hSetupWnd = nullptr;
int g_nCopyCount = 0;
std::wstring g_strParentName;
std::wstring g_strMachineId;

namespace {

// The registration step's helpers log under its name.
const wchar_t kAfterInstall[] = L"CInstallMgr::AfterInstall";

// Paths of the copy steps are limited to the size of their fixed buffers
// (at most 511 characters); a longer path is a failed copy.
const size_t kCopyPathChars = 512;
// Configuration paths.
const size_t kConfigPathChars = 1024;

// Programs ended before the files are replaced, in this order.
const wchar_t* const kProgramsToEnd[] = {Product::kMainExe, Product::kUninstExe, Product::kUpdateExe,
                                         Product::kAdvertisingExe};

const DWORD kPauseAfterTerminateMs = 3000;

bool FitsCopyBuffer(const std::wstring& path) { return path.size() < kCopyPathChars; }

// The delivered setup folder, whose "install.ini", payload and runtime
// libraries the engine reads: the current directory, which start-up makes
// the program's folder (tests lay out a folder of their own). Empty when it
// cannot be had in full.
std::wstring SetupFolder() {
    wchar_t full[kConfigPathChars] = L"";
    const DWORD n = GetCurrentDirectoryW(kConfigPathChars, full);
    return n == 0 || n >= kConfigPathChars ? std::wstring() : std::wstring(full);
}

// The registered installation's folder, read without creating the product key.
std::wstring RegisteredInstallDir() {
    CRegSettings product(HKEY_LOCAL_MACHINE, Product::kRegProductKey, false, false);
    wchar_t folder[kRegFolderChars] = L"";
    product.ReadString(Product::kValInstallDir, folder, kRegFolderChars);
    return folder;
}

// Copies text into a fixed ShortcutInfo field; false (field left empty) when it does not fit.
bool CopyField(wchar_t (&field)[MAX_PATH], const std::wstring& text) {
    if (text.size() >= MAX_PATH) return false;
    wcscpy(field, text.c_str());
    return true;
}

}  // namespace

void PostInstallProgress(const InstallProgress& progress) {
    if (!g_hSetupWnd) return;
    InstallProgress* record = new InstallProgress(progress);
    if (!PostMessageW(g_hSetupWnd, WM_INSTALL_PROGRESS, reinterpret_cast<WPARAM>(record), 0)) delete record;
}

CInstallMgr::CInstallMgr() : m_bDesktopShortcut(true), m_bQuickLaunchShortcut(true) {}

CInstallMgr::~CInstallMgr() {
    if (m_hThread) StopWorker(m_stop, m_hThread.Get(), kWorkerStopWaitMs, L"CInstallMgr");
}

void CInstallMgr::SetShortcutOptions(bool bDesktop, bool bQuickLaunch) {
    m_bDesktopShortcut = bDesktop;
    m_bQuickLaunchShortcut = bQuickLaunch;
}

void CInstallMgr::BeginInstallThread() {
    KELO_LOG(LOG_INFO, L"创建安装线程");
    const uintptr_t h = _beginthreadex(nullptr, 0, InstallProc, this, CREATE_SUSPENDED, nullptr);
    if (h == 0) return;
    m_hThread.Reset(reinterpret_cast<HANDLE>(h));
    ResumeThread(m_hThread.Get());
}

unsigned __stdcall CInstallMgr::InstallProc(void* pParam) {
    CInstallMgr* pThis = static_cast<CInstallMgr*>(pParam);
    if (!pThis) {
        KELO_LOG(LOG_ERROR, L"线程参数有问题 threadid=[%d]", static_cast<int>(GetCurrentThreadId()));
        return 0;
    }
    pThis->IntallSoftware();
    if (pThis->m_stop.IsRequested())
        KELO_LOG(LOG_INFO, L"安装已中止 threadid=[%d]", static_cast<int>(GetCurrentThreadId()));
    KELO_LOG(LOG_INFO, L"安装完成 线程threadid=[%d]退出", static_cast<int>(GetCurrentThreadId()));
    return 0;
}

void CInstallMgr::IntallSoftware() {
    PostInstallProgress(InstallProgress{5, 0, L""});
    KELO_LOG(LOG_INFO, L"安装step=5");

    // Only the product's own copies: those in the chosen and the registered
    // folder, and the suite's updater and uninstaller wherever they run.
    const std::vector<std::wstring> productFolders = {m_strInstallDir, RegisteredInstallDir()};
    // A stop request (the window closing) ends the sequence between its steps.
    bool bTerminated = false;
    for (const wchar_t* name : kProgramsToEnd) {
        if (TerminateProductProcesses(name, productFolders) > 0) bTerminated = true;
    }
    StopServiceByName(Product::kServiceName, kServiceStopTimeoutMs, m_stop.Handle());
    // Give the ended programs time to release their files.
    if (bTerminated && !m_stop.Pause(kPauseAfterTerminateMs)) return;
    if (m_stop.IsRequested()) return;

    if (!CopyInstallFile(20) || m_stop.IsRequested()) return;
    WriteMachineInfo(20);
    if (m_stop.IsRequested() || !CopyDependFile(30) || m_stop.IsRequested()) return;
    AfterInstall(90);
}

bool CInstallMgr::CopyInstallFile(int step) {
    KELO_LOG(LOG_INFO, L"安装step=%d", step);
    if (ProtectInstallFolder() && CoverFile(m_strInstallDir.c_str(), Product::kPayloadFolder)) {
        PostInstallProgress(InstallProgress{step, 0, L"拷贝文件完成"});
        return true;
    }
    if (m_stop.IsRequested()) return false;
    PostInstallProgress(InstallProgress{step, -1, L"拷贝文件失败"});
    return false;
}

bool CInstallMgr::ProtectInstallFolder() {
    // Outside the program files the folder would keep the drive's list,
    // under which every user may replace the programs that run elevated.
    DWORD error = 0;
    const FolderAccess access = ProtectFolder(m_strInstallDir, &error);
    // Part of the copy step, whose name the line shows.
    KELO_LOG_AS(LOG_INFO, L"CInstallMgr::CopyInstallFile", L"folder=[%s] access: %s", m_strInstallDir.c_str(),
                FolderAccessText(access, error).c_str());
    // A link on the path is refused by the copy itself.
    return access != FolderAccess::Failed;
}

bool CInstallMgr::CoverFile(const wchar_t* destFolder, const wchar_t* srcFolder) {
    const std::wstring pattern = FormatW(L"%s\\*", srcFolder);
    if (!FitsCopyBuffer(pattern)) return false;
    // The engine runs elevated and a user may be able to write in the target:
    // a link on the way would carry the copy wherever it points.
    if (PathCrossesLink(destFolder)) {
        KELO_LOG(LOG_ERROR, L"link on the path to=[%s]", destFolder);
        return false;
    }
    std::vector<FolderEntry> entries;
    if (!ListFolder(srcFolder, entries)) return false;

    for (const FolderEntry& entry : entries) {
        if (m_stop.IsRequested()) return false;
        const std::wstring& name = entry.name;
        if (entry.kind == EntryKind::Folder) {
            const std::wstring src = PathJoin(srcFolder, name);
            const std::wstring dest = PathJoin(destFolder, name);
            if (!FitsCopyBuffer(src) || !FitsCopyBuffer(dest)) return false;
            if (_waccess(dest.c_str(), 0) != 0) _wmkdir(dest.c_str());
            if (!CoverFile(dest.c_str(), src.c_str())) return false;
        } else {
            // The setup program never copies itself, whatever the payload holds.
            if (name.find(Product::kSetupExe) != std::wstring::npos) continue;
            const std::wstring src = PathJoin(srcFolder, name);
            const std::wstring dest = PathJoin(destFolder, name);
            BOOL bRet = FALSE;
            // Neither end may be a link: the copy would read or write its target.
            // A file found there is replaced by a new one, never written into:
            // it may be a second name of a file that somebody else owns.
            if (FitsCopyBuffer(src) && FitsCopyBuffer(dest) && entry.kind == EntryKind::File &&
                GetEntryKind(dest) != EntryKind::Link)
                bRet = CopyToNewFile(src, dest) ? TRUE : FALSE;
            KELO_LOG_TEXT(LOG_INFO, L"正在拷贝文件[%d] from=[%s] to=[%s] bRet=[%d]", g_nCopyCount, src.c_str(),
                          dest.c_str(), bRet ? 1 : 0);
            if (!bRet) return false;
            ++g_nCopyCount;
        }
    }
    return true;
}

bool CInstallMgr::WriteMachineInfo(int step) {
    KELO_LOG(LOG_INFO, L"安装step=%d", step);
    const std::wstring osName = ToWide(GetOsName());
    KELO_LOG(LOG_INFO, L"current system version=%s", osName.c_str());

    g_strMachineId = MakeMachineId();
    {
        CRegSettings reg(HKEY_LOCAL_MACHINE, Product::kRegProductKey, false, true);
        reg.WriteString(Product::kValMachineId, g_strMachineId.c_str());
    }
    if (_waccess(m_strInstallDir.c_str(), 0) != 0) _wmkdir(m_strInstallDir.c_str());
    const std::wstring config = PathJoin(m_strInstallDir, Product::kConfigIni);
    // A "config.ini" found there may be a second name of somebody else's file.
    if (config.size() < kConfigPathChars && KeepOneName(config))
        WriteIniString(config, Product::kSecMachine, Product::kKeyMachineId, g_strMachineId.c_str());

    PostInstallProgress(InstallProgress{step, 0, L"机器码生成完成"});
    return true;
}

bool CInstallMgr::CopyDependFile(int step) {
    KELO_LOG(LOG_INFO, L"安装step=%d", step);
    for (const wchar_t* lib : Product::kRuntimeLibs) {
        const std::wstring src = FormatW(L"./%s", lib);
        const std::wstring dest = PathJoin(m_strInstallDir, lib);
        BOOL bRet = FALSE;
        // Replaced by a new file, as the payload's files are.
        if (FitsCopyBuffer(src) && FitsCopyBuffer(dest)) bRet = CopyToNewFile(src, dest) ? TRUE : FALSE;
        KELO_LOG(LOG_INFO, L"拷贝依赖szSourceFile=[%s], szDestFile=[%s] bRet=%d", src.c_str(), dest.c_str(),
                 bRet ? 1 : 0);
        if (!bRet) {
            PostInstallProgress(InstallProgress{step, -1, L"拷贝依赖文件失败"});
            return false;
        }
    }
    PostInstallProgress(InstallProgress{step, 0, L"拷贝依赖文件完成"});
    return true;
}

bool CInstallMgr::AfterInstall(int step) {
    KELO_LOG(LOG_INFO, L"安装step=%d", step);
    PostInstallProgress(InstallProgress{step, 0, L"安装完成初始化"});

    const InstalledProduct product = DescribeInstalledProduct();
    RegisterProduct(product);
    RegisterUninstall(product);
    // Before the firewall rules and links, whose COM objects must go first.
    const ScopedCoInit com;
    AllowThroughFirewall(product);
    CreateShortcuts(product);

    PostInstallProgress(InstallProgress{100, 0, L"安装完成"});
    return true;
}

CInstallMgr::InstalledProduct CInstallMgr::DescribeInstalledProduct() const {
    const std::wstring setupFolder = SetupFolder();
    InstalledProduct product;
    product.appName = ReadInstallIni(setupFolder, Product::kKeyAppName);
    product.version = ReadInstallIni(setupFolder, Product::kKeyVersionStr);
    product.channel = ResolveChannel(ReadInstallIni(setupFolder, Product::kKeyChannel), g_strParentName);
    product.mainExe = PathJoin(m_strInstallDir, Product::kMainExe);
    product.uninstExe = PathJoin(m_strInstallDir, Product::kUninstExe);
    return product;
}

namespace {

// The "version" that an earlier update recorded names files this setup has
// just replaced. The updater compares a package with "version" whenever it
// is set: left behind, it would take a signed package older than what is
// now installed. Without it the updater compares with "version_str".
void ForgetUpdatedVersion(const CRegSettings& productKey) {
    if (!productKey.IsOpen()) return;
    const LONG rc = RegDeleteValueW(productKey.GetKey(), Product::kValVersion);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        KELO_LOG_AS(LOG_ERROR, kAfterInstall, L"无法删除升级记录的版本号 value=[%s] error=[%ld]", Product::kValVersion,
                    (long)rc);
}

}  // namespace

void CInstallMgr::RegisterProduct(const InstalledProduct& product) const {
    CRegSettings reg(HKEY_LOCAL_MACHINE, Product::kRegProductKey, false, true);
    reg.WriteString(Product::kValVersionStr, product.version.c_str());
    ForgetUpdatedVersion(reg);
    reg.WriteString(Product::kValChannel, product.channel.c_str());
    reg.WriteString(Product::kValInstallDir, m_strInstallDir.c_str());
    reg.WriteString(Product::kValAppName, product.appName.c_str());
}

void CInstallMgr::RegisterUninstall(const InstalledProduct& product) const {
    CRegSettings reg(HKEY_LOCAL_MACHINE, Product::kRegUninstallKey, false, true);
    reg.WriteString(Product::kValDisplayIcon, PathJoin(m_strInstallDir, Product::kIconFile).c_str());
    reg.WriteString(Product::kValDisplayName, product.appName.c_str());
    reg.WriteString(Product::kValDisplayVersion, product.version.c_str());
    reg.WriteString(Product::kValPublisher, Product::kPublisher);
    reg.WriteString(Product::kValUninstallString, product.uninstExe.c_str());
    reg.WriteString(Product::kValQuietUninstallString, FormatW(L"\"%s\" /S", product.uninstExe.c_str()).c_str());
    reg.WriteString(Product::kValUrlInfoAbout, Product::kUrlInfoAbout);
}

void CInstallMgr::AllowThroughFirewall(const InstalledProduct& product) {
    std::unique_ptr<CFirewallSettings> pFirewall(
        m_pFirewallPolicy ? new CFirewallSettings(m_pFirewallPolicy, m_firewallRuleFactory) : new CFirewallSettings());
    pFirewall->RemoveRule(product.appName.c_str());
    const bool bFirewall =
        pFirewall->AddAppRule(product.mainExe.c_str(), product.appName.c_str(), product.mainExe.c_str());
    KELO_LOG_TEXT(LOG_INFO, L"%s add firewall ret=%d", product.appName.c_str(), bFirewall ? 1 : 0);
}

void CInstallMgr::CreateShortcuts(const InstalledProduct& product) const {
    ShortcutInfo info;
    memset(&info, 0, sizeof(info));
    // Links whose texts do not fit the shell's buffers are not made at all.
    const bool bInfoOk = CopyField(info.szName, product.appName) && CopyField(info.szTarget, product.mainExe) &&
                         CopyField(info.szWorkingDir, m_strInstallDir) &&
                         CopyField(info.szUninstTarget, product.uninstExe);
    if (m_bDesktopShortcut) {
        const bool bRet = bInfoOk && CreateShortcut(info, CSIDL_DESKTOP);
        KELO_LOG_AS(LOG_INFO, kAfterInstall, L"创建桌面快捷方式 bRet=[%d]", bRet ? 1 : 0);
    }
    if (m_bQuickLaunchShortcut) {
        const bool bRet = bInfoOk && CreateShortcut(info, CSIDL_APPDATA);
        KELO_LOG_AS(LOG_INFO, kAfterInstall, L"创建快速启动栏 bRet=[%d]", bRet ? 1 : 0);
    }
    const bool bRet = bInfoOk && CreateShortcut(info, CSIDL_COMMON_STARTMENU);
    KELO_LOG_AS(LOG_INFO, kAfterInstall, L"创建开始菜单 bRet=[%d]", bRet ? 1 : 0);
}
