// Helpers of the uninstaller's and the updater's end-to-end tests, on top of
// the common end-to-end support: a copy of the delivered setup folder whose
// uninstaller reports to the loopback, installations made through the setup
// window, the stand-in application's commands, and a loopback server that
// receives the feedback report.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "E2eCommon.h"
#include "SetupE2e.h"

namespace e2e {

// ---------------------------------------------------------------- the suite

// The uninstaller built to send its report to the loopback receiver.
std::wstring LoopbackUninstaller();
// A copy of the delivered setup folder whose payload carries the loopback
// uninstaller; tests install from it.
std::wstring MakeTestDelivery(const std::wstring& name);

struct Installation {
    std::wstring dir;  // installation folder (the product key's "installDir")
    std::wstring uninstallString;
};
// Runs the setup program from `delivery` and installs through its window:
// "立即安装", wait for the finish page, "安装完成" (which starts the
// application). Screenshots "<shotPrefix>-setup-*.png".
bool InstallThroughSetup(const std::wstring& delivery, const std::wstring& shotPrefix, Installation& out);
// The uninstaller's path from an "UninstallString" (quoted or not).
std::wstring ExeFromCommand(const std::wstring& command);

// The uninstaller's farewell form is ready for a user: its native edits are
// made and it is painted, with its teal "提交并卸载".
bool WaitUninstForm(HWND hDlg, DWORD timeoutMs = 20000);
// Its last page shows its teal "卸载完成" (a second after the report has
// gone out), where the progress page is white.
bool WaitUninstFinished(HWND hDlg, DWORD timeoutMs = 20000);
// The two rich edits of the farewell form: the single-line one (contact)
// and the multi-line one (suggestion).
void FindUninstEdits(HWND hDlg, HWND& contact, HWND& suggestion);

// Window class of the stand-in application and its "检查更新" command.
constexpr wchar_t kStandinClass[] = L"KeloPdfReaderStandinWnd";
constexpr UINT kStandinCheckUpdate = 1001;
constexpr wchar_t kUpdateSourceVar[] = L"KELO_UPDATE_SOURCE";

// ---------------------------------------------------------------- report receiver

// An HTTP server on 127.0.0.1:port that answers every request with 200 and
// keeps each request (head and body) in arrival order.
class ReportReceiver {
public:
    explicit ReportReceiver(int port);
    ~ReportReceiver();
    ReportReceiver(const ReportReceiver&) = delete;
    ReportReceiver& operator=(const ReportReceiver&) = delete;

    bool IsListening() const { return m_listen != INVALID_SOCKET; }
    size_t Count();
    std::string Request(size_t i);  // the whole request
    std::string Body(size_t i);     // after the blank line
    bool WaitForCount(size_t n, DWORD timeoutMs);

private:
    static DWORD WINAPI ThreadProc(void* param);
    void Serve();

    SOCKET m_listen = INVALID_SOCKET;
    HANDLE m_hThread = nullptr;
    volatile LONG m_stop = 0;
    CRITICAL_SECTION m_cs;
    std::vector<std::string> m_requests;
};

// The JSON document of a report body "info=<Base64>", or empty.
std::string ReportJson(const std::string& body);

}  // namespace e2e
