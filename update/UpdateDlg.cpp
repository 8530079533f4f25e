#include "UpdateDlg.h"

#include <vector>

#include "Log.h"
#include "PathUtils.h"
#include "Process.h"
#include "Product.h"
#include "RegSettings.h"
#include "SelfDelete.h"
#include "UpdateMgr.h"

using namespace DuiLib;

namespace {

const wchar_t kFinishedText[] = L"升级完成";

// Capacity of the restart command line, in characters.
constexpr size_t kCommandChars = 1024;

// Kind of the engine's final report.
constexpr int kStatusFinished = 4;

}  // namespace

std::wstring UpdateWindowTitle() { return ReadProductValue(Product::kValAppName) + Product::kUpdateTitleSuffix; }

std::wstring FormatRestartCommand(const std::wstring& installDir) {
    // Not quoted: the application reads its arguments from this exact text.
    std::wstring cmd = FormatW(L"%s\\%s %s", installDir.c_str(), Product::kMainExe, Product::kRunUpdateArgs);
    if (cmd.size() >= kCommandChars) cmd.resize(kCommandChars - 1);
    return cmd;
}

bool RestartApplication(const std::wstring& installDir) {
    const std::wstring cmd = FormatRestartCommand(installDir);
    // The command line stays unquoted as the application expects it, but the
    // program is named explicitly: with a blank in the folder an unquoted
    // path alone would let CreateProcessW try "C:\Program.exe" and the like
    // first, and this program runs elevated.
    const std::wstring exe = PathJoin(installDir, Product::kMainExe);
    // The application starts in its own folder rather than in the updater's:
    // a process's current folder cannot be removed, and the self-deletion
    // removes the updater's folder.
    ::SetCurrentDirectoryW(installDir.c_str());
    std::vector<wchar_t> cmdLine(cmd.begin(), cmd.end());
    cmdLine.push_back(L'\0');
    // The application opens files from anywhere: it runs with the signed-in
    // user's rights, never with the updater's.
    return LaunchAsDesktopUser(exe.c_str(), cmdLine.data(), true);
}

CUpdateDlg::CUpdateDlg() : m_bStarted(false), m_pStatus(NULL), m_pUpdateMgr(new CUpdateMgr) {}

CUpdateDlg::~CUpdateDlg() {
    delete m_pUpdateMgr;
    m_pUpdateMgr = NULL;
    ::PostQuitMessage(0);
}

LPCTSTR CUpdateDlg::GetWindowClassName() const { return L"UpdateDlg"; }

CDuiString CUpdateDlg::GetSkinFile() { return CDuiString(L"UpdateDlg.xml"); }

void CUpdateDlg::InitWindow() {
    RemoveSizing();
    m_pStatus = static_cast<CLabelUI*>(m_pm.FindControl(L"txtStatus"));

    // The worker reads both; they are set before it exists. It starts as
    // soon as the window exists: its first step is a pause, which the
    // shadow and the first paint take place in.
    CUpdateMgr::m_strMainExePath = m_strMainExePath;
    g_hUpdateWnd = GetHWND();
    DuiLib::StartupMark(L"worker");
    m_pUpdateMgr->StartUpdateThread();
    m_bStarted = true;

    InitShadow();
}

LRESULT CUpdateDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (uMsg == WM_COPYDATA) return OnCopyData(wParam, lParam, bHandled);
    if (uMsg == WM_UPDATE_STATUS) {
        bHandled = TRUE;
        UpdateStatus* pStatus = reinterpret_cast<UpdateStatus*>(wParam);
        if (pStatus == NULL) return 0;
        const bool bFinished = pStatus->kind == kStatusFinished;
        // Steps and failures leave the strip's text as the layout has it.
        delete pStatus;
        if (bFinished) {
            if (m_pStatus) m_pStatus->SetText(kFinishedText);
            StartMainExe();
        }
        return 0;
    }
    bHandled = FALSE;
    return 0;
}

void CUpdateDlg::StartMainExe() {
    ShowWindow(false);

    const std::wstring cmd = FormatRestartCommand(m_strMainExePath);
    KELO_LOG(LOG_INFO, L"解压升级包成功启动主进程 reason=[%s]", cmd.c_str());

    RestartApplication(m_strMainExePath);

    // Started from the installation folder (or one that holds it), the
    // removal would take the installation with it. The updater may also have
    // been started from a folder that holds other files: only its own go.
    ScheduleSelfDelete(m_strMainExePath, SelfDeleteFolder::OnlyIfEmpty);
    Close(1);
}

LRESULT CUpdateDlg::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if ((wParam & 0xFFF0) == SC_CLOSE) {
        bHandled = TRUE;
        Close(1);
        return 0;
    }
    return CWinBaseEx::OnSysCommand(uMsg, wParam, lParam, bHandled);
}

LRESULT CUpdateDlg::OnChar(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    bHandled = wParam == VK_BACK ? TRUE : FALSE;
    return 0;
}

void CUpdateDlg::OnFinalMessage(HWND hWnd) {
    CWinBaseEx::OnFinalMessage(hWnd);
    delete this;
}
