// Entry of the updater: "Update.exe <installation folder>". One copy at a
// time; it logs to "update.log" in the temporary folder's "KeloPdfReader"
// folder and shows the update strip, whose window starts the update.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "CrashGuard.h"
#include "DllGuard.h"
#include "Log.h"
#include "MainWindow.h"
#include "PathUtils.h"
#include "Product.h"
#include "SingleInstance.h"
#include "UpdateDlg.h"

// The updater runs from a folder that the application made in the user's
// temporary folder, so it imports nothing but system DLLs (the UI library is
// linked in) and takes no library from there. Before any other static
// initialisation. Its window
// needs no network or certificate code: the update's worker pins those
// system DLLs first thing, while the window is still being drawn.
static DllSearchGuardInstaller g_DllSearchGuard __attribute__((init_priority(101))) (GuardPreload::LaterNetwork);
// An unhandled exception leaves "Update.exe.dmp" beside the program.
static CrashGuardInstaller g_CrashGuard;

namespace {

constexpr int kExitBadStart = -1;

// The one argument, or false when the count is not exactly one.
bool TakeInstallDir(std::wstring& installDir) {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == NULL) return false;
    const bool bOk = argc == 2;
    if (bOk) installDir = argv[1];
    ::LocalFree(argv);
    return bOk;
}

void StartLog() {
    wchar_t tempDir[kPathChars] = L"";
    ::GetTempPathW(kPathChars, tempDir);
    const std::wstring logDir = FormatW(L"%s%s", tempDir, Product::kLogFolderName);
    if (LongPathExists(logDir, 0) != 0) LongPathMkdir(logDir);
    CLog::GetInstance().Init(ToNarrow(logDir).c_str(), ToNarrow(Product::kUpdateLog).c_str());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int) {
    DuiLib::StartupMark(L"entry");
    // A second start only brings the first strip to the front.
    if (IsAnotherInstanceRunning(Product::kUpdateMutex, UpdateWindowTitle().c_str())) return 0;

    std::wstring installDir;
    if (!TakeInstallDir(installDir)) return kExitBadStart;

    ::SetCurrentDirectoryW(GetModuleDir().c_str());
    StartLog();

    if (LongPathExists(installDir, 0) != 0) {
        KELO_LOG_TEXT(LOG_ERROR, L"strMainExeDir=%s", installDir.c_str());
        return kExitBadStart;
    }
    // A run that was ended part-way is recovered by the update's worker,
    // once it has ended the programs that could hold the files.
    MainWindow::StartSkin(hInstance, L"UpdateSkin");
    // The dialog deletes itself when its window is destroyed. Its layout
    // gives the strip its own size (400 x 40).
    CUpdateDlg* pDlg = new CUpdateDlg;
    pDlg->m_strMainExePath = installDir;
    MainWindow::RunMainDialog(pDlg, UpdateWindowTitle());
    return 0;
}
