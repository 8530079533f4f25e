/*
 * Builds the end-to-end suite's helpers: a temporary copy of the delivered setup folder whose
 * payload uninstaller is replaced by the loopback build, an install driven through the setup
 * window's controls with screenshots, waits on the uninstaller form that watch its teal buttons,
 * and a loopback HTTP receiver. The receiver's constructor binds and listens, then starts a thread
 * that accepts connections one at a time and appends each request to a list under a critical
 * section. Count, Request and Body read that list under the same lock.
 */
#include "E2eSupport.h"

#include <cstdlib>
#include <cstring>

#include "Base64Decode.h"
#include "Product.h"

namespace e2e {

namespace {

// Holds the critical section for its scope, so Serve's push_back never overlaps a read in Count or
// Request.
struct Guard {
    explicit Guard(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
    ~Guard() { LeaveCriticalSection(m_cs); }
    CRITICAL_SECTION* m_cs;
};

}  // namespace

// ---------------------------------------------------------------- the suite

std::wstring LoopbackUninstaller() { return ModuleDir() + L"\\loopback\\" + Product::kUninstExe; }

std::wstring MakeTestDelivery(const std::wstring& name) {
    const std::wstring dir = NewTempDir(name);
    // Any failed step returns an empty string, which callers take as "no delivery".
    if (dir.empty() || !CopyTree(DeliveryDir(), dir)) return std::wstring();
    const std::wstring payloadUninst = dir + L"\\" + Product::kPayloadFolder + L"\\" + Product::kUninstExe;
    if (!CopyFileW(LoopbackUninstaller().c_str(), payloadUninst.c_str(), FALSE)) return std::wstring();
    return dir;
}

std::wstring ExeFromCommand(const std::wstring& command) {
    if (!command.empty() && command[0] == L'"') {
        const size_t end = command.find(L'"', 1);
        // For "\"C:\\A B\\Uninst.exe\" /S" the closing quote is at 18, so 17 characters from index
        // 1 give C:\A B\Uninst.exe. If there is no closing quote, everything after the first quote
        // is returned. An unquoted command comes back whole, arguments included.
        return command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
    }
    return command;
}

bool InstallThroughSetup(const std::wstring& delivery, const std::wstring& shotPrefix, Installation& out) {
    const std::wstring setupExe = delivery + L"\\" + Product::kSetupExe;
    Step("install: starting %ls", setupExe.c_str());
    Process setup;
    setup.StartElevated(setupExe, L"", delivery);
    if (!setup.Handle()) return false;
    HWND hSetup = WaitForTopWindow(nullptr, SetupTitle().c_str(), 0, 30000);
    if (!hSetup) {
        setup.Close();
        return false;
    }
    // Painted once its install button shows teal.
    WaitFor([&] { return TealShareOf(hSetup, SetupLayout(), L"btnInstall") > 0.5; }, 30000);
    SaveScreenshot(hSetup, shotPrefix + L"-setup-1-folder");
    Step("install: clicking \"立即安装\"");
    ClickControl(hSetup, SetupLayout(), L"btnInstall", 300);

    // The engine's last step writes the uninstall entry; the finish page follows.
    const bool bRegistered =
        WaitFor([&] { return !ReadHklm(Product::kRegUninstallKey, Product::kValUninstallString).empty(); }, 60000);
    // The uninstall entry in HKLM stands as proof that the engine finished. Without it, the window
    // is captured for diagnosis.
    if (!bRegistered) {
        SaveScreenshot(hSetup, shotPrefix + L"-setup-failed");
        setup.Close();
        return false;
    }
    WaitSetupPage(hSetup, Page::Finish, 30000);
    SaveScreenshot(hSetup, shotPrefix + L"-setup-2-finish");
    Step("install: clicking \"安装完成\"");
    ClickControl(hSetup, SetupLayout(), L"btnStartExe", 300);
    // WaitExit yields STILL_ACTIVE when the setup outlives 20 s.
    const bool bEnded = setup.WaitExit(20000) != STILL_ACTIVE;
    setup.Close();
    out.dir = ReadHklm(Product::kRegProductKey, Product::kValInstallDir);
    out.uninstallString = ReadHklm(Product::kRegUninstallKey, Product::kValUninstallString);
    Step("install: done in %ls", out.dir.c_str());
    return bEnded && !out.dir.empty();
}

bool WaitUninstForm(HWND hDlg, DWORD timeoutMs) {
    // Each wait gets the full timeout, so this can take up to twice timeoutMs.
    return WaitFor([&] { return ChildWindows(hDlg).size() >= 2; }, timeoutMs) &&
           WaitFor([&] { return TealShareOf(hDlg, UninstLayout(), L"btnUnInstall") > 0.5; }, timeoutMs);
}

bool WaitUninstFinished(HWND hDlg, DWORD timeoutMs) {
    return WaitFor([&] { return TealShareOf(hDlg, UninstLayout(), L"btnOver") > 0.5; }, timeoutMs, 250);
}

void FindUninstEdits(HWND hDlg, HWND& contact, HWND& suggestion) {
    contact = suggestion = nullptr;
    // Each child without ES_MULTILINE overwrites contact, and each multi-line one overwrites
    // suggestion, so the last of each kind wins.
    for (HWND h : ChildWindows(hDlg)) (GetWindowLongPtrW(h, GWL_STYLE) & ES_MULTILINE ? suggestion : contact) = h;
}

// ---------------------------------------------------------------- report receiver

ReportReceiver::ReportReceiver(int port) {
    InitializeCriticalSection(&m_cs);
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_listen == INVALID_SOCKET) return;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    // On failure the socket is closed and marked invalid, so IsListening reports false and no
    // thread is started.
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_listen, 8) != 0) {
        closesocket(m_listen);
        m_listen = INVALID_SOCKET;
        return;
    }
    m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
}

ReportReceiver::~ReportReceiver() {
    // Closing the listening socket makes a blocked accept fail, so Serve leaves its loop. Setting
    // m_stop first covers the case where accept has just returned.
    InterlockedExchange(&m_stop, 1);
    if (m_listen != INVALID_SOCKET) closesocket(m_listen);
    if (m_hThread) {
        WaitForSingleObject(m_hThread, 5000);
        CloseHandle(m_hThread);
    }
    WSACleanup();
    DeleteCriticalSection(&m_cs);
}

DWORD WINAPI ReportReceiver::ThreadProc(void* param) {
    static_cast<ReportReceiver*>(param)->Serve();
    return 0;
}

void ReportReceiver::Serve() {
    while (!m_stop) {
        SOCKET c = accept(m_listen, nullptr, nullptr);
        if (c == INVALID_SOCKET) break;
        // A 10 s receive timeout keeps a client that never finishes from stalling the server for
        // good.
        DWORD timeout = 10000;
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
        std::string data;
        char buf[8192];
        size_t need = std::string::npos;
        for (;;) {
            const int n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
            const size_t headEnd = data.find("\r\n\r\n");
            // need is fixed once, from the first complete head. For a head ending at 100 with
            // "Content-Length: 20", need = 100 + 4 + 20 = 124. Without that header, only the head
            // is awaited. The head is lowercased so any case matches, and 15 is the length of
            // "content-length:".
            if (headEnd != std::string::npos && need == std::string::npos) {
                size_t length = 0;
                std::string head = data.substr(0, headEnd);
                for (char& ch : head) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
                const size_t cl = head.find("content-length:");
                if (cl != std::string::npos) length = strtoul(head.c_str() + cl + 15, nullptr, 10);
                need = headEnd + 4 + length;
            }
            if (need != std::string::npos && data.size() >= need) break;
        }
        // A reply goes out even for an empty or cut-off request, but only non-empty data is kept.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        send(c, reply, sizeof(reply) - 1, 0);
        closesocket(c);
        if (!data.empty()) {
            Guard g(&m_cs);
            m_requests.push_back(data);
        }
    }
}

size_t ReportReceiver::Count() {
    Guard g(&m_cs);
    return m_requests.size();
}

std::string ReportReceiver::Request(size_t i) {
    Guard g(&m_cs);
    // An index past the end gives an empty string, not an error.
    return i < m_requests.size() ? m_requests[i] : std::string();
}

std::string ReportReceiver::Body(size_t i) {
    const std::string r = Request(i);
    const size_t p = r.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : r.substr(p + 4);
}

bool ReportReceiver::WaitForCount(size_t n, DWORD timeoutMs) {
    return WaitFor([&] { return Count() >= n; }, timeoutMs);
}

std::string ReportJson(const std::string& body) {
    // A body shorter than five characters also fails this comparison, so it yields an empty
    // string.
    if (body.compare(0, 5, "info=") != 0) return std::string();
    return DecodeBase64(body.substr(5));
}

}  // namespace e2e
