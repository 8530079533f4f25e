// Entry of the uninstaller: one copy at a time, its own folder as the current
// folder, log lines to the debugger output only (the uninstaller writes no
// file of its own), then the farewell dialog until it closes. A deployment
// tool's command line ("/S") removes the product without it (SilentUninst.h).
#include <windows.h>

#include <string>

#include "DeployCommand.h"
#include "DllGuard.h"
#include "Log.h"
#include "MainWindow.h"
#include "PathUtils.h"
#include "Product.h"
#include "SilentUninst.h"
#include "SingleInstance.h"
#include "UninstDlg.h"

// The uninstaller runs from the installation folder, which a standard user
// may be able to write to. Before any other static initialisation.
static DllSearchGuardInstaller g_DllSearchGuard __attribute__((init_priority(101)));

namespace {

// As when the loader cannot find an imported library.
constexpr int kExitNoLibrary = -1;

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int) {
    // Deployment tools' switches; without arguments nothing changes.
    const DeployCommand command = ParseDeployCommand(lpCmdLine, false);
    if (command.given) return RunUninstCommand(command);

    // A second start only brings the first window to the front.
    if (IsAnotherInstanceRunning(Product::kUninstMutex, UninstWindowTitle().c_str())) return 0;

    // libcurl is delay-loaded (see CMakeLists.txt). The removal deletes the
    // installation folder, libcurl.dll and the OpenSSL DLLs among its files,
    // before the report is sent: loaded now, they are in use and stay.
    if (LoadRuntimeLib(L"libcurl.dll") == NULL) return kExitNoLibrary;

    ::SetCurrentDirectoryW(GetModuleDir().c_str());

    CLog& log = CLog::GetInstance();
    log.SetDebugOutput(true);
    log.Start();

    MainWindow::StartSkin(hInstance, L"UninstSkin");
    // The dialog deletes itself when its window is destroyed.
    CUninstDlg* pDlg = new CUninstDlg(Product::kReportHost);
    MainWindow::RunMainDialog(pDlg, UninstWindowTitle());
    return 0;
}
