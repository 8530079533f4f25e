#include "UpdateMgr.h"

#include <process.h>

#include <memory>

#include "DllGuard.h"
#include "FileWalk.h"
#include "FolderSecurity.h"
#include "IniSettings.h"
#include "Log.h"
#include "Owners.h"
#include "PackageFile.h"
#include "PackageTrust.h"
#include "PathUtils.h"
#include "Process.h"
#include "Product.h"
#include "RegSettings.h"
#include "ThreadHelper.h"
#include "UpdateService.h"
#include "UpdateStage.h"

HWND g_hUpdateWnd = nullptr;
std::wstring CUpdateMgr::m_strMainExePath;

namespace {

// The worker's steps, done in helpers below, log under its thread procedure's name.
const wchar_t kWorkerLogName[] = L"CUpdateMgr::DownFileThreadProc";

// The worker's own handle. Whoever takes it out (the worker at its end, or
// the destructor ending a worker that still runs) closes it, so the handle is
// never used after it was closed.
HANDLE volatile g_hUpdateThread = INVALID_HANDLE_VALUE;

HANDLE TakeThreadHandle() {
    return static_cast<HANDLE>(
        InterlockedExchangePointer(const_cast<PVOID volatile*>(&g_hUpdateThread), INVALID_HANDLE_VALUE));
}

// The worker's stop request; one worker per process, like its handle.
StopSignal& UpdateStop() {
    static StopSignal s_stop;
    return s_stop;
}

// Fixed waits of the sequence, in milliseconds.
const DWORD kStartDelayMs = 1000;
const DWORD kFirstReportDelayMs = 3000;
const DWORD kReportDelayMs = 1000;
const DWORD kAfterExtractionMs = 2000;
// Off only where tests of other things leave the waits out.
bool g_bPaced = true;
DWORD Paced(DWORD ms) { return g_bPaced ? ms : 0; }
// How long the worker lets an ended program take to go before it unpacks
// over the program's files.
const DWORD kExitWaitMs = 5000;
// How long a close waits for the worker. A stop that comes during the switch
// first undoes the files already moved, which takes longer than the step
// between two files that other workers finish; the program still ends
// within 10 s of the close.
const DWORD kUpdateStopWaitMs = 9000;

// Ends the product's programs and waits for them to go (or for a stop
// request): every copy of whatever runs from the installation folder (the
// reader, a second copy of it, its companions), then the suite's own
// uninstaller wherever it runs. The service is left to CUpdateService.
void EndProductPrograms(const StopSignal& stop) {
    const std::wstring& installDir = CUpdateMgr::m_strMainExePath;
    for (const EndedProcess& ended : TerminateProcessesInFolder(installDir, kExitWaitMs, stop.Handle())) {
        KELO_LOG_AS(LOG_INFO, kWorkerLogName, L"结束产品程序 pid=[%u] file=[%s]", (unsigned)ended.pid,
                    ended.image.c_str());
    }
    TerminateProductProcesses(Product::kUninstExe, {installDir}, kExitWaitMs, stop.Handle());
}

// The product key's "version" and "version_str", without creating the key.
VersionPair InstalledVersion() {
    VersionPair installed;
    CRegSettings productKey(HKEY_LOCAL_MACHINE, Product::kRegProductKey, false, false);
    wchar_t value[kRegValueChars] = {};
    productKey.ReadString(Product::kValVersion, value, kRegValueChars);
    installed.version = value;
    wchar_t valueStr[kRegValueChars] = {};
    productKey.ReadString(Product::kValVersionStr, valueStr, kRegValueChars);
    installed.versionStr = valueStr;
    return installed;
}

// The version to record: with an update key, the one the trusted package
// carries; without, the version file as it lies after the extraction.
VersionPair VersionToRecord(bool keyed, const VersionPair& trusted, const std::wstring& upgradeIni) {
    if (keyed) return trusted;
    return VersionPair{ReadIniString(upgradeIni, Product::kSecConfig, Product::kKeyVersion, L""),
                       ReadIniString(upgradeIni, Product::kSecConfig, Product::kKeyVersionStr, L"")};
}

// The package, the staging and the backups lie in the update folder:
// outside the program files it gets the administrators' own list before
// anything in it is used. Failed also when it could not be given the list
// (or taken from a user who made it): nothing is staged in it then.
FolderAccess ProtectUpdateFolder(const std::wstring& updateFolder) {
    if (GetEntryKind(updateFolder) != EntryKind::Folder) return FolderAccess::Failed;
    DWORD error = 0;
    const FolderAccess access = ProtectFolder(updateFolder, &error);
    KELO_LOG_AS(LOG_INFO, kWorkerLogName, L"folder=[%s] access: %s", updateFolder.c_str(),
                FolderAccessText(access, error).c_str());
    return access;
}

// Whether the folder's volume keeps owners and lists: not where it keeps
// no permissions at all (FAT), nor where the list just given to the folder
// does not read back (Wine makes owners and lists up from the Unix mode).
// There nobody's file can be told from anybody's, and the installation
// itself lies open to every user.
bool KeepsOwnersAndLists(const std::wstring& folder, FolderAccess access) {
    if (access == FolderAccess::NoPermissions) return false;
    if (access != FolderAccess::Protected) return true;
    EntryControl control;
    return !ReadEntryControl(folder, &control) || control.listAdministratorsOnly;
}

// A run that was ended part-way left the installation between two states;
// it becomes whole again, once the programs that could hold its files are
// gone and before anything else happens. The journal is judged before the
// "Update" folder gets its protected list, which makes all that lies there
// the administrators' whoever wrote it, and carried out only after, when
// nobody else can change it or the backups it names any more. Answers
// whether the update folder may be staged in: not where it lies there but
// could not be made the administrators' alone.
bool ProtectAndRecover(const std::wstring& updateFolder) {
    CUpdateStage stage(CUpdateMgr::m_strMainExePath);
    const bool held = stage.JournalHeldByAdministrators();
    const FolderAccess access = ProtectUpdateFolder(updateFolder);
    // Below the program files folders nobody but the administrators may
    // write (XP's Power Users may, but they may change the installation
    // itself as well); the system's list there is left as it is, and on XP
    // what the updater made belongs to the administrator who ran it.
    const bool trusted =
        held || access == FolderAccess::InProgramFiles || !KeepsOwnersAndLists(updateFolder, access);
    const bool ok = stage.Recover(trusted);
    KELO_LOG_AS(LOG_INFO, kWorkerLogName, L"上次升级的恢复检查完成 ret=[%d]", ok ? 1 : 0);
    return access != FolderAccess::Failed || GetEntryKind(updateFolder) != EntryKind::Folder;
}

// What the checks and the switch came to.
struct SwitchOutcome {
    bool landed = false;
    // Built with an update key; trusted is then the version the package carries.
    bool keyed = false;
    VersionPair trusted;
};

// Unpacked and checked beside the installation first; the switch then
// lands whole or is undone.
SwitchOutcome SwitchToPackage(const std::wstring& zipFile, CUpdateStage& stage, const StopSignal& stop) {
    SwitchOutcome outcome;
    // Opened once and held from the checks to the end of the switch: nobody
    // can exchange or change what is checked and unpacked. A package that
    // cannot be opened fails in the checks.
    CPackageFile package(zipFile);
    stage.OpenPackage(package);
    // Built with the publisher's update key, the updater takes only a
    // package signed with it and not older than the installation, checked
    // over the bytes held open, before anything is staged.
    const std::vector<unsigned char> updateKey = BuiltInUpdateKey();
    outcome.keyed = !updateKey.empty();
    const bool allowed = !outcome.keyed || CheckPackageTrust(updateKey, package, InstalledVersion(), &outcome.trusted);
    bool ok = allowed && stage.Stage(package);
    // The service runs on through the checks and the unpacking; it stops
    // only for a switch that replaces its program's files, and starts again
    // as soon as the switch has landed or been undone.
    CUpdateService service(CUpdateMgr::m_strMainExePath, stop.Handle());
    ok = ok && service.StopForSwitch(stage.ReplacedFiles()) && stage.Switch();
    service.StartAgain();
    // Held, the package could not be removed with its folder.
    package.Close();
    outcome.landed = ok;
    return outcome;
}

// Writes the version into the product key and "config.ini"; returns the
// product key, which stays open until the final report has been posted.
std::unique_ptr<CRegSettings> RecordVersion(const VersionPair& recorded, const std::wstring& upgradeIni) {
    const std::wstring& version = recorded.version;
    const std::wstring& versionStr = recorded.versionStr;
    KELO_LOG_AS(LOG_INFO, kWorkerLogName,
                L"ini文件读取版本号写入注册表 szUpgradeIniFile=[%s], version=[%s] versionStr=[%s]", upgradeIni.c_str(),
                version.c_str(), versionStr.c_str());
    std::unique_ptr<CRegSettings> productKey(new CRegSettings(HKEY_LOCAL_MACHINE, Product::kRegProductKey));
    if (productKey->IsOpen()) {
        productKey->WriteString(Product::kValVersion, version.c_str());
        productKey->WriteString(Product::kValVersionStr, versionStr.c_str());
    }
    WriteIniString(PathJoin(CUpdateMgr::m_strMainExePath, Product::kConfigIni), Product::kSecConfig,
                   Product::kKeyVersion, version.c_str());
    return productKey;
}

// After a switch that landed: the version, the clean-up and the final report.
void FinishLanded(CUpdateStage& stage, const StopSignal& stop, const SwitchOutcome& outcome,
                  const std::wstring& updateFolder) {
    // Read after extraction: the package may bring its own version file.
    const std::wstring upgradeIni = PathJoin(updateFolder, Product::kUpdateIni);
    std::unique_ptr<CRegSettings> productKey =
        RecordVersion(VersionToRecord(outcome.keyed, outcome.trusted, upgradeIni), upgradeIni);
    CUpdateMgr::PostUpdateStatus(UpdateStatus{2, 100, L"解压完成..."}, kReportDelayMs);
    if (!stop.Pause(Paced(kAfterExtractionMs))) return;
    stage.Finish();
    stage.RemoveUpdateFolder();
    CUpdateMgr::PostUpdateStatus(UpdateStatus{4, 100, L"升级成功..."}, kReportDelayMs);
    productKey.reset();
}

// After checks, unpacking or a switch that failed: the report and the clean-up.
void FinishFailed(CUpdateStage& stage, const StopSignal& stop) {
    CUpdateMgr::PostUpdateStatus(UpdateStatus{3, 100, L"解压失败..."}, kReportDelayMs);
    if (stop.IsRequested()) return;
    stage.Discard();
    // A journal that could not be carried out keeps its backups for the next start.
    if (!stage.HasJournal()) stage.RemoveUpdateFolder();
}

// The sequence after the programs were ended; returns early on a stop request.
void RunUpdate(const StopSignal& stop, bool bUpdateFolderOurs) {
    const std::wstring& installDir = CUpdateMgr::m_strMainExePath;
    const std::wstring updateFolder = PathJoin(installDir, Product::kUpdateFolder);
    CUpdateMgr::PostUpdateStatus(UpdateStatus{2, 10, L"开始升级..."}, kFirstReportDelayMs);
    if (stop.IsRequested()) return;

    const std::wstring zipFile = PathJoin(updateFolder, Product::kUpdateZip);
    CUpdateStage stage(installDir, stop);
    const SwitchOutcome outcome = bUpdateFolderOurs ? SwitchToPackage(zipFile, stage, stop) : SwitchOutcome();
    const int ret = outcome.landed ? 1 : 0;
    KELO_LOG_AS(LOG_INFO, kWorkerLogName, L"解压文件 strZipFile=[%s] m_strMainExePath=[%s] ret=[%d]", zipFile.c_str(),
                installDir.c_str(), ret);
    // After a switch the installation is new: its version is recorded even
    // when a stop came meanwhile (a later run finds the package again).
    if (stop.IsRequested() && ret != 1) return;
    if (ret == 1) {
        FinishLanded(stage, stop, outcome, updateFolder);
    } else {
        FinishFailed(stage, stop);
    }
}

}  // namespace

CUpdateMgr::CUpdateMgr() = default;

CUpdateMgr::~CUpdateMgr() {
    const AutoCloseHandle worker(TakeThreadHandle());
    if (worker) {
        StopWorker(UpdateStop(), worker.Get(), kUpdateStopWaitMs, L"CUpdateMgr");
        // The worker has ended; records posted from elsewhere go through again.
        UpdateStop().Clear();
    }
}

void CUpdateMgr::RequestStop() { UpdateStop().Request(); }

bool CUpdateMgr::SetPaced(bool paced) {
    const bool previous = g_bPaced;
    g_bPaced = paced;
    return previous;
}

HANDLE CUpdateMgr::GetThreadHandle() { return g_hUpdateThread; }

void CUpdateMgr::StartUpdateThread() {
    KELO_LOG(LOG_INFO, L"启动线程下载升级包");
    UpdateStop().Clear();
    uintptr_t h = _beginthreadex(nullptr, 0, &CUpdateMgr::DownFileThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (h == 0) {
        KELO_LOG(LOG_ERROR, L"创建线程失败");
        return;
    }
    g_hUpdateThread = reinterpret_cast<HANDLE>(h);
    ResumeThread(reinterpret_cast<HANDLE>(h));
}

void CUpdateMgr::PostUpdateStatus(const UpdateStatus& status, DWORD delayMs) {
    HWND target = g_hUpdateWnd;
    if (!target) return;
    // Only a pause is cut short by a stop; a report without one (the
    // download's progress) is no step of the worker.
    if (delayMs > 0 && !UpdateStop().Pause(Paced(delayMs))) return;
    UpdateStatus* copy = new UpdateStatus(status);
    if (!PostMessageW(target, WM_UPDATE_STATUS, reinterpret_cast<WPARAM>(copy), 0)) delete copy;
}

void CUpdateMgr::OnDownProgress(double dTotal, double dNow) {
    UpdateStatus status{1, 0, L""};
    if (dTotal >= 1) {
        status.percent = static_cast<int>(dNow * 100 / dTotal);
        status.text = L"下载中...";
    }
    PostUpdateStatus(status, 0);
}

unsigned __stdcall CUpdateMgr::DownFileThreadProc(void* pParam) {
    // Before any step that could reach network or certificate code; on this
    // thread it overlaps the window's first paint and the first pause.
    PreloadNetworkSystemDlls();
    const StopSignal& stop = UpdateStop();
    if (stop.Pause(Paced(kStartDelayMs))) EndProductPrograms(stop);
    if (!pParam) {
        KELO_LOG(LOG_ERROR, L"线程参数错误");
        return static_cast<unsigned>(-1);
    }
    const bool bUpdateFolderOurs =
        !stop.IsRequested() && ProtectAndRecover(PathJoin(CUpdateMgr::m_strMainExePath, Product::kUpdateFolder));

    // A stop request (the window closing) ends the run between its steps and
    // leaves the package folder for a later run.
    RunUpdate(stop, bUpdateFolderOurs);
    if (stop.IsRequested()) KELO_LOG(LOG_INFO, L"升级已中止");

    const AutoCloseHandle self(TakeThreadHandle());
    return 0;
}
