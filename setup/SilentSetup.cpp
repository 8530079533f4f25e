#include "SilentSetup.h"

#include <windows.h>

#include <string>

#include "DllGuard.h"
#include "InstallMgr.h"
#include "Log.h"
#include "ParentProcess.h"
#include "PathUtils.h"
#include "Product.h"
#include "QuietRun.h"
#include "RegSettings.h"
#include "SetupDlg.h"
#include "SingleInstance.h"

namespace {

// The lines of a silent run say so.
const wchar_t kSilentName[] = L"SilentSetup";
const wchar_t kWindowClass[] = L"KeloSilentSetup";

// What the engine's records said, kept by the window that receives them.
struct EngineOutcome {
    bool finished = false;    // the record of 100
    std::wstring failedStep;  // the text of a failed step's record
};

EngineOutcome g_outcome;

// The engine posts its records to a window. A message-only window receives
// them without ever being shown.
LRESULT CALLBACK RecordWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg != WM_INSTALL_PROGRESS) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    InstallProgress* pRecord = reinterpret_cast<InstallProgress*>(wParam);
    if (pRecord == NULL) return 0;
    if (pRecord->status != 0 && g_outcome.failedStep.empty())
        g_outcome.failedStep = pRecord->text.empty() ? FormatW(L"step=%d", pRecord->percent) : pRecord->text;
    if (pRecord->status == 0 && pRecord->percent >= 100) g_outcome.finished = true;
    delete pRecord;
    return 0;
}

// The same log file as a windowed run.
void OpenInstallLog() {
    wchar_t szTemp[kPathChars] = {0};
    ::GetTempPathW(kPathChars, szTemp);
    const std::wstring strLogFolder = FormatW(L"%s%s", szTemp, Product::kLogFolderName);
    if (LongPathExists(strLogFolder) != 0) LongPathMkdir(strLogFolder);
    CLog::GetInstance().Init(ToNarrow(strLogFolder).c_str(), ToNarrow(Product::kInstallLog).c_str());
}

// The lines are on disk before the tool reads the exit code.
int Finish(int code) {
    KELO_LOG_AS(LOG_INFO, kSilentName, L"exit code %d", code);
    CLog::GetInstance().Stop();
    return code;
}

int InstallSilently(const DeployCommand& command) {
    if (IsAnotherInstanceHolding(Product::kSetupMutex)) {
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"another setup is running");
        return Finish(kExitDeployAlreadyRunning);
    }
    // The install engine takes the current directory for the setup folder.
    ::SetCurrentDirectoryW(GetModuleDir().c_str());

    DWORD dwParentId = 0;
    std::wstring strParentImage;
    GetParentPIDAndName(dwParentId, strParentImage);
    if (dwParentId == 0) {
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"GetParentPIDAndName--> err code: %d", static_cast<int>(::GetLastError()));
    } else {
        g_strParentName = ParentNameForChannel(strParentImage);
    }

    const std::wstring strFolder =
        command.folder.empty() ? DefaultInstallFolder() : CompleteInstallFolder(command.folder);
    // An existing file of that name is no folder to install into.
    const bool bUsable = LongPathExists(strFolder) == 0 ? IsDirectory(strFolder) : CreateDirTree(strFolder);
    if (!bUsable) {
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"the folder cannot be made or used folder=[%s] error=[%d]",
                    strFolder.c_str(), static_cast<int>(::GetLastError()));
        return Finish(kExitDeployFailed);
    }
    // Overwritten, as a person answering "yes" to the wizard's question.
    const std::wstring strRegistered = ReadProductValue(Product::kValInstallDir);
    if (!strRegistered.empty() && LongPathExists(PathJoin(strRegistered, Product::kMainExe)) == 0)
        KELO_LOG_AS(LOG_INFO, kSilentName, L"installing over the installation in [%s]", strRegistered.c_str());
    KELO_LOG_AS(LOG_INFO, kSilentName, L"silent install folder=[%s]", strFolder.c_str());

    // The network and certificate DLLs, which a windowed run pins once its
    // window is painted, before the engine may load them.
    PreloadNetworkSystemDlls();

    g_hSetupWnd = CreateMessageOnlyWindow(kWindowClass, RecordWndProc);
    if (g_hSetupWnd == NULL) {
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"no window for the engine's records error=[%d]",
                    static_cast<int>(::GetLastError()));
        return Finish(kExitDeployFailed);
    }
    {
        CInstallMgr engine;
        engine.SetShortcutOptions(true, true);
        engine.m_strInstallDir = strFolder;
        engine.BeginInstallThread();
        if (engine.GetThreadHandle() == INVALID_HANDLE_VALUE) {
            KELO_LOG_AS(LOG_ERROR, kSilentName, L"the install thread could not be started");
            return Finish(kExitDeployFailed);
        }
        PumpUntilEnded(engine.GetThreadHandle());
    }
    if (!g_outcome.failedStep.empty()) {
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"silent install failed: %s", g_outcome.failedStep.c_str());
        return Finish(kExitDeployFailed);
    }
    if (!g_outcome.finished) {
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"silent install failed: the engine ended before it was complete");
        return Finish(kExitDeployFailed);
    }
    // The reader is not started: nobody is there to use it.
    KELO_LOG_AS(LOG_INFO, kSilentName, L"silent install finished folder=[%s]", strFolder.c_str());
    return Finish(kExitDeployOk);
}

}  // namespace

bool IsSetupCommand(const DeployCommand& command) { return command.given && (!command.understood || command.silent); }

int RunSetupCommand(const DeployCommand& command) {
    OpenInstallLog();
    if (!command.understood) {
        // Nothing else is done, and nothing more is logged.
        KELO_LOG_AS(LOG_ERROR, kSilentName, L"command line not understood: [%s]", command.notUnderstood.c_str());
        CLog::GetInstance().Stop();
        return kExitDeployNotUnderstood;
    }
    return InstallSilently(command);
}
