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
#include "RegSettings.h"
#include "SingleInstance.h"
#include "UpdateDlg.h"

// The updater runs from a folder that the application made in the user's
// temporary folder, so it imports nothing but system DLLs (the UI library is
// linked in) and takes no library from there. Before any other static
// initialisation. Its window needs no network or certificate code: the
// update's worker pins those system DLLs first thing, while the window is
// still being drawn.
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

// The folder that the product key records as the installation, read in the
// suite's usual registry view; the key is not created when it is missing.
std::wstring RegisteredInstallDir() {
    CRegSettings product(HKEY_LOCAL_MACHINE, Product::kRegProductKey, false, false);
    wchar_t folder[kRegFolderChars] = L"";
    product.ReadString(Product::kValInstallDir, folder, kRegFolderChars);
    return folder;
}

// The updater ends programs below its folder and replaces files in it with
// administrator rights, so it acts only on the installation that the product
// key names: the same folder in full form, whatever its case, short names or
// trailing backslashes.
bool IsRegisteredInstallation(const std::wstring& folder, const std::wstring& registered) {
    if (registered.empty()) return false;
    const std::wstring given = ComparablePath(folder);
    return !given.empty() && given == ComparablePath(registered);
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
    const std::wstring registered = RegisteredInstallDir();
    if (!IsRegisteredInstallation(installDir, registered)) {
        KELO_LOG_TEXT(LOG_ERROR, L"strMainExeDir=%s is not the registered installation installDir=[%s]",
                      installDir.c_str(), registered.c_str());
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
