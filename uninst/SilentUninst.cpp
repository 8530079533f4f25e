#include "SilentUninst.h"

#include <windows.h>

#include <string>

#include "Log.h"
#include "PathUtils.h"
#include "Product.h"
#include "QuietRun.h"
#include "SelfDelete.h"
#include "SingleInstance.h"
#include "UninstMgr.h"

namespace {

// The lines of a silent run say so.
const wchar_t kSilentName[] = L"SilentUninst";
const wchar_t kWindowClass[] = L"KeloSilentUninst";

// Whether the engine's record of 100 arrived.
bool g_bFinished = false;

// The engine posts its records to a window. A message-only window receives
// them without ever being shown.
LRESULT CALLBACK RecordWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg != WM_UNINST_PROGRESS) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    UninstProgress* pRecord = reinterpret_cast<UninstProgress*>(wParam);
    if (pRecord == NULL) return 0;
    if (pRecord->status == 0 && pRecord->percent >= 100) g_bFinished = true;
    delete pRecord;
    return 0;
}

// The lines are out before the tool reads the exit code.
int Finish(int code) {
    KELO_LOG_AS(LOG_INFO, kSilentName, L"exit code %d", code);
    CLog::GetInstance().Stop();
    return code;
}

int UninstallSilently() {
    if (IsAnotherInstanceHolding(Product::kUninstMutex)) {
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"another uninstaller is running");
        return Finish(kExitDeployAlreadyRunning);
    }
    ::SetCurrentDirectoryW(GetModuleDir().c_str());

    g_hUninstWnd = CreateMessageOnlyWindow(kWindowClass, RecordWndProc);
    if (g_hUninstWnd == NULL) {
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"no window for the engine's records error=[%d]",
                    static_cast<int>(::GetLastError()));
        return Finish(kExitDeployFailed);
    }
    {
        CUninstMgr engine;
        engine.installDir = GetModuleDir();
        KELO_LOG_AS(LOG_INFO, kSilentName, L"silent uninstall folder=[%s]", engine.installDir.c_str());
        engine.BeginUnInstallThread();
        if (engine.GetThreadHandle() == INVALID_HANDLE_VALUE) {
            KELO_LOG_AS(LOG_ERROR, kSilentName, L"the uninstall thread could not be started");
            return Finish(kExitDeployFailed);
        }
        PumpUntilEnded(engine.GetThreadHandle());
    }
    if (!g_bFinished) {
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"silent uninstall failed: the engine ended before it was complete");
        return Finish(kExitDeployFailed);
    }
    // Nobody filled in the farewell form: no report is sent.
    switch (ScheduleSelfDelete()) {
    case SelfDeleteOutcome::Scheduled:
        KELO_LOG_AS(LOG_INFO, kSilentName, L"silent uninstall finished");
        return Finish(kExitDeployOk);
    case SelfDeleteOutcome::LeftForRestart:
        KELO_LOG_AS(LOG_INFO, kSilentName, L"silent uninstall finished, files are removed at the next restart");
        return Finish(kExitDeployRestartNeeded);
    case SelfDeleteOutcome::NotScheduled:
    default:
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"silent uninstall failed: the installation folder is left");
        return Finish(kExitDeployFailed);
    }
}

}  // namespace

int RunUninstCommand(const DeployCommand& command) {
    CLog& log = CLog::GetInstance();
    log.SetDebugOutput(true);
    log.Start();
    // "/S" is the uninstaller's one switch: understood, the command is silent.
    if (!command.understood) {
        // Nothing else is done, and nothing more is logged.
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"command line not understood: [%s]", command.notUnderstood.c_str());
        log.Stop();
        return kExitDeployNotUnderstood;
    }
    return UninstallSilently();
}
