// Entry of the setup program: one running copy, the skin and the log set up,
// the parent program's name kept for the channel, then the wizard window and
// the message loop until the wizard is closed. A deployment tool's command
// line ("/S") runs without the wizard instead (SilentSetup.h).
#include <windows.h>

#include <string>

#include "CrashGuard.h"
#include "DeployCommand.h"
#include "DllGuard.h"
#include "InstallMgr.h"
#include "IniSettings.h"
#include "Log.h"
#include "MainWindow.h"
#include "Owners.h"
#include "ParentProcess.h"
#include "PathUtils.h"
#include "Product.h"
#include "SetupDlg.h"
#include "SilentSetup.h"
#include "SingleInstance.h"

// A setup program is usually started from a download folder, where anybody
// may have put a DLL named like a system one. Before any other static
// initialisation. Its first window needs no network or certificate code:
// those system DLLs are pinned once it is painted (CSetupDlg::AfterFirstPaint).
static DllSearchGuardInstaller g_DllSearchGuard __attribute__((init_priority(101))) (GuardPreload::LaterNetwork);
// The start-up trace's moment right after the guard's system DLLs are loaded
// (their loading also starts the display driver).
struct GuardedMark {
    GuardedMark() { DuiLib::StartupMark(L"guarded"); }
};
static GuardedMark g_GuardedMark __attribute__((init_priority(102)));
// An unhandled exception becomes "<program>.dmp" beside the program.
static CrashGuardInstaller g_CrashGuard;

namespace {

// The entry point logs under the classic name, whatever its wide variant is called.
const wchar_t kEntryName[] = L"WinMain";

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPWSTR lpCmdLine, int /*nCmdShow*/) {
    DuiLib::StartupMark(L"entry");
    // Deployment tools' switches; without arguments nothing changes.
    const DeployCommand command = ParseDeployCommand(lpCmdLine, true);
    if (IsSetupCommand(command)) return RunSetupCommand(command);
    const std::wstring strTitle = ReadInstallIni(Product::kKeyAppName) + Product::kSetupTitleSuffix;
    if (IsAnotherInstanceRunning(Product::kSetupMutex, strTitle.c_str())) return 0;
    DuiLib::StartupMark(L"alone");

    // The install engine takes the current directory for the setup folder.
    ::SetCurrentDirectoryW(GetModuleDir().c_str());

    MainWindow::StartSkin(hInstance, L"SetupSkin");

    wchar_t szTemp[kPathChars] = {0};
    ::GetTempPathW(kPathChars, szTemp);
    const std::wstring strLogFolder = FormatW(L"%s%s", szTemp, Product::kLogFolderName);
    if (LongPathExists(strLogFolder) != 0) LongPathMkdir(strLogFolder);
    CLog::GetInstance().Init(ToNarrow(strLogFolder).c_str(), ToNarrow(Product::kInstallLog).c_str());
    DuiLib::StartupMark(L"logging");

    DWORD dwParentId = 0;
    std::wstring strParentImage;
    GetParentPIDAndName(dwParentId, strParentImage);
    if (dwParentId == 0) {
        KELO_LOG_AS(LOG_ERROR, kEntryName, L"GetParentPIDAndName--> err code: %d", static_cast<int>(::GetLastError()));
    } else {
        g_strParentName = ParentNameForChannel(strParentImage);
    }
    DuiLib::StartupMark(L"parent");

    CSetupDlg* pDlg = new CSetupDlg;
    if (!command.folder.empty()) pDlg->PresetInstallPath(CompleteInstallFolder(command.folder));
    if (pDlg->Create(NULL, strTitle.c_str(), MainWindow::kStyle, MainWindow::kExStyle, 0, 0, MainWindow::kInitialWidth,
                     MainWindow::kInitialHeight, NULL) == NULL) {
        KELO_LOG_AS(LOG_ERROR, kEntryName, L"create window err code: %d", static_cast<int>(::GetLastError()));
        return 0;
    }
    DuiLib::StartupMark(L"created");
    pDlg->CenterWindow();
    ::ShowWindow(pDlg->GetHWND(), SW_SHOW);
    DuiLib::StartupMark(L"shown");
    DuiLib::CPaintManagerUI::MessageLoop();
    return 0;
}
