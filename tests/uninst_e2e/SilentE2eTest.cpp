// Unattended installation and removal as deployment tools run them: the
// setup and the uninstaller started with their switches, no display
// interaction, the exit code read. A watcher looks at the top-level windows
// of the started program and every process below it for the whole run: none
// may ever be visible. The uninstaller's report would go to the loopback
// receiver; nothing may arrive there.
#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "Product.h"

using namespace e2e;

namespace {

const DWORD kRunTimeoutMs = 120000;
const wchar_t kAppName[] = L"KeloPDF阅读器";

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = L"";
    SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE);
    return path;
}

std::wstring DesktopLink() { return ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\" + kAppName + L".lnk"; }
std::wstring MenuFolder() { return ShellFolder(CSIDL_COMMON_STARTMENU) + L"\\Programs\\" + kAppName; }

// The ids of root and of every process started below it, now.
std::set<DWORD> ProcessTree(DWORD root) {
    std::set<DWORD> tree = {root};
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return tree;
    std::vector<PROCESSENTRY32W> all;
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof(pe);
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) all.push_back(pe);
    CloseHandle(snap);
    for (bool grown = true; grown;) {
        grown = false;
        for (const PROCESSENTRY32W& p : all)
            if (tree.count(p.th32ParentProcessID) && tree.insert(p.th32ProcessID).second) grown = true;
    }
    return tree;
}

struct Seen {
    std::set<DWORD> tree;
    std::vector<std::wstring> windows;
};

BOOL CALLBACK CollectVisible(HWND hWnd, LPARAM lParam) {
    Seen* seen = reinterpret_cast<Seen*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hWnd, &pid);
    if (seen->tree.count(pid) && IsWindowVisible(hWnd)) {
        wchar_t cls[128] = L"";
        GetClassNameW(hWnd, cls, 128);
        seen->windows.push_back(std::wstring(cls) + L" \"" + WindowTitle(hWnd) + L"\"");
    }
    return TRUE;
}

// Runs a program as a deployment tool does and watches it: its exit code,
// and the visible windows that its process tree showed meanwhile.
struct Unattended {
    DWORD exitCode = STILL_ACTIVE;
    std::vector<std::wstring> windows;
};

Unattended RunUnattended(const std::wstring& exe, const std::wstring& args) {
    Step("unattended: %ls %ls", exe.c_str(), args.c_str());
    Unattended run;
    Process p;
    if (!p.Start(exe, args, L"")) return run;
    std::set<DWORD> tree = {p.Pid()};
    while (true) {
        const bool ended = WaitForSingleObject(p.Handle(), 20) == WAIT_OBJECT_0;
        Seen seen;
        seen.tree = ProcessTree(p.Pid());
        tree.insert(seen.tree.begin(), seen.tree.end());
        seen.tree = tree;
        EnumWindows(CollectVisible, reinterpret_cast<LPARAM>(&seen));
        for (const std::wstring& w : seen.windows) run.windows.push_back(w);
        if (ended) break;
        if (run.windows.size() > 50) break;
    }
    run.exitCode = p.WaitExit(kRunTimeoutMs);
    if (run.exitCode == STILL_ACTIVE) p.Kill();
    return run;
}

std::string Listed(const std::vector<std::wstring>& windows) {
    std::string text;
    for (const std::wstring& w : windows) text += ToGbk(w) + "; ";
    return text;
}

// The lines that a program sent to the debugger output, and its exit code:
// the uninstaller logs nowhere else.
struct Debugged {
    DWORD exitCode = STILL_ACTIVE;
    std::vector<std::string> lines;
};

Debugged RunUnderDebugger(const std::wstring& exe, const std::wstring& args) {
    Debugged out;
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &si,
                        &pi))
        return out;
    DEBUG_EVENT ev = {};
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kRunTimeoutMs && WaitForDebugEvent(&ev, 1000)) {
        DWORD status = DBG_CONTINUE;
        if (ev.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
            const OUTPUT_DEBUG_STRING_INFO& info = ev.u.DebugString;
            std::string text(info.nDebugStringLength, '\0');
            SIZE_T read = 0;
            if (!info.fUnicode &&
                ReadProcessMemory(pi.hProcess, info.lpDebugStringData, &text[0], text.size(), &read)) {
                text.resize(read);
                while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r'))
                    text.pop_back();
                out.lines.push_back(text);
            }
        } else if (ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT && !ev.u.Exception.dwFirstChance) {
            status = DBG_EXCEPTION_NOT_HANDLED;
        } else if (ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                   ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
            status = DBG_EXCEPTION_NOT_HANDLED;
        } else if (ev.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && ev.u.LoadDll.hFile) {
            CloseHandle(ev.u.LoadDll.hFile);
        } else if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && ev.u.CreateProcessInfo.hFile) {
            CloseHandle(ev.u.CreateProcessInfo.hFile);
        }
        const bool exited = ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        if (exited) out.exitCode = ev.u.ExitProcess.dwExitCode;
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
        if (exited) break;
    }
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return out;
}

// Lines of a log text that are not empty.
std::vector<std::wstring> LinesOf(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find(L'\n', from);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(from, end - from);
        while (!line.empty() && (line.back() == L'\r')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

class SilentE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_receiver = new ReportReceiver(KELO_E2E_REPORT_PORT);
        s_delivery = MakeTestDelivery(L"KeloSilentE2e");
        s_download = NewTempDir(L"KeloSilentDownload");
    }
    static void TearDownTestSuite() {
        delete s_receiver;
        s_receiver = nullptr;
        if (!s_delivery.empty()) RemoveTree(s_delivery);
        if (!s_download.empty()) RemoveTree(s_download);
    }
    void SetUp() override {
        ASSERT_TRUE(s_receiver->IsListening()) << "loopback port " << KELO_E2E_REPORT_PORT << " is taken";
        ASSERT_FALSE(s_delivery.empty()) << "no delivered setup folder at " << ToGbk(DeliveryDir());
        ForgetInstallation();
        RemoveTree(DefaultFolder());
        RemoveShortcuts();
        // The quick-launch folder exists on Windows; the link goes into it.
        ASSERT_TRUE(MakeDirs(ShellFolder(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch"));
    }
    void TearDown() override {
        KillAll(Product::kMainExe);
        KillAll(Product::kSetupExe);
        KillAll(Product::kUninstExe);
        RemoveTree(DefaultFolder());
        RemoveTree(L"C:\\Apps");
        ForgetInstallation();
    }

    static std::wstring SetupExe() { return s_delivery + L"\\" + Product::kSetupExe; }

    // The delivered starter, downloaded under name; empty when there is none.
    static std::wstring StarterAs(const wchar_t* name) {
        const std::wstring delivered = DeliveredStarter(), exe = s_download + L"\\" + name;
        if (delivered.empty() || !CopyFileW(delivered.c_str(), exe.c_str(), FALSE)) return std::wstring();
        return exe;
    }

    static void RemoveShortcuts() {
        DeleteFileW(DesktopLink().c_str());
        RemoveTree(MenuFolder());
    }

    // The installation as after a windowed install, in folder.
    static void ExpectInstalled(const std::wstring& folder, const std::wstring& version = L"1.0.0.1") {
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValInstallDir), folder);
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersionStr), version);
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValMachineId).size(), 32u);
        const wchar_t* u = Product::kRegUninstallKey;
        EXPECT_EQ(ReadHklm(u, Product::kValDisplayVersion), version);
        EXPECT_EQ(ReadHklm(u, Product::kValUninstallString), folder + L"\\Uninst.exe");
        EXPECT_EQ(ReadHklm(u, Product::kValQuietUninstallString), L"\"" + folder + L"\\Uninst.exe\" /S");
        for (const wchar_t* f : {L"KeloPdfReader.exe", L"Uninst.exe", L"Update.exe", L"icon.ico", L"DuiLib.dll",
                                 L"libcurl.dll", L"libeay32.dll", L"ssleay32.dll", L"config.ini"})
            EXPECT_TRUE(FileExists(folder + L"\\" + f)) << ToGbk(f);
        EXPECT_TRUE(FileExists(DesktopLink()));
        EXPECT_TRUE(FileExists(MenuFolder() + L"\\" + kAppName + L".lnk"));
        EXPECT_TRUE(FileExists(MenuFolder() + L"\\卸载 " + kAppName + L".lnk"));
    }

    static void ExpectNotInstalled() {
        EXPECT_FALSE(HklmKeyExists(Product::kRegProductKey));
        EXPECT_FALSE(HklmKeyExists(Product::kRegUninstallKey));
        EXPECT_FALSE(FileExists(DesktopLink()));
        EXPECT_FALSE(DirExists(MenuFolder()));
    }

    static ReportReceiver* s_receiver;
    static std::wstring s_delivery;
    static std::wstring s_download;  // where the starters are "downloaded" to
};

ReportReceiver* SilentE2e::s_receiver = nullptr;
std::wstring SilentE2e::s_delivery;
std::wstring SilentE2e::s_download;

// Installed into the default and a chosen folder with spaces, then removed
// by the uninstall entry's quiet command; neither run shows a window, starts
// the reader or sends a report.
TEST_F(SilentE2e, InstallsAndRemovesWithoutAnyWindow) {
    struct Case {
        const wchar_t* args;
        std::wstring folder;
    } cases[] = {
        {L"/S", DefaultFolder()},
        {L"/S /D=C:\\Apps\\Kelo Pdf", L"C:\\Apps\\Kelo Pdf\\KeloPdfReader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToGbk(c.args));
        const size_t logFrom = InstallLogSize();
        const Unattended install = RunUnattended(SetupExe(), c.args);
        EXPECT_EQ(install.exitCode, 0u);
        EXPECT_TRUE(install.windows.empty()) << "windows shown: " << Listed(install.windows);
        ExpectInstalled(c.folder);
        EXPECT_FALSE(IsProcessRunning(Product::kMainExe)) << "the reader was started";
        // The same engine and lines as a windowed run.
        const std::wstring log = InstallLogSince(logFrom);
        EXPECT_TRUE(Contains(log, L"创建安装线程"));
        EXPECT_TRUE(Contains(log, L"CInstallMgr::AfterInstall 安装step=90"));
        EXPECT_TRUE(Contains(log, L"add firewall ret="));
        EXPECT_TRUE(Contains(log, L"安装完成 线程threadid="));
        EXPECT_TRUE(Contains(log, L"silent install finished folder=[" + c.folder + L"]"));

        const size_t reportsBefore = s_receiver->Count();
        const std::wstring quiet = ReadHklm(Product::kRegUninstallKey, Product::kValQuietUninstallString);
        const std::wstring uninst = ExeFromCommand(quiet);
        ASSERT_EQ(quiet, L"\"" + uninst + L"\" /S");
        const Unattended removal = RunUnattended(uninst, L"/S");
        EXPECT_EQ(removal.exitCode, 0u);
        EXPECT_TRUE(removal.windows.empty()) << "windows shown: " << Listed(removal.windows);
        ExpectNotInstalled();
        EXPECT_TRUE(WaitFor([&] { return !DirExists(c.folder); }, 60000)) << "installation folder still there";
        EXPECT_EQ(s_receiver->Count(), reportsBefore) << "a report was sent";
    }
}

// The single-file download started with the same switches: the setup it
// unpacks installs silently with the channel of the download's name, and the
// unpacking folder is gone when the starter ends. Its payload carries the
// delivered uninstaller, which reports to the publisher, so it is not run.
TEST_F(SilentE2e, InstallsThroughTheStarterWithoutAnyWindow) {
    const struct Case {
        const wchar_t* name;
        const wchar_t* args;
        std::wstring folder;
        const wchar_t* channel;
    } cases[] = {
        {L"KeloPdfReader_360.exe", L"/S", DefaultFolder(), L"360"},
        {L"KeloPdfReader_10.exe", L"/S /D=C:\\Apps\\Kelo Pdf", L"C:\\Apps\\Kelo Pdf\\KeloPdfReader", L"10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToGbk(std::wstring(c.name) + L" " + c.args));
        ForgetInstallation();
        RemoveShortcuts();
        const std::wstring starter = StarterAs(c.name);
        ASSERT_FALSE(starter.empty()) << "no KeloPdfReader_<channel>.exe beside " << ToGbk(DeliveryDir());
        ASSERT_TRUE(StarterUnpackFolders().empty());
        const size_t logFrom = InstallLogSize();
        const Unattended install = RunUnattended(starter, c.args);
        EXPECT_EQ(install.exitCode, 0u);
        EXPECT_TRUE(install.windows.empty()) << "windows shown: " << Listed(install.windows);
        ExpectInstalled(c.folder);
        EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValChannel), c.channel);
        EXPECT_FALSE(IsProcessRunning(Product::kMainExe)) << "the reader was started";
        EXPECT_TRUE(Contains(InstallLogSince(logFrom), L"silent install finished folder=[" + c.folder + L"]"));
        EXPECT_TRUE(StarterUnpackFolders().empty()) << "the unpacking folder was left behind";
    }
}

// A newer version deployed over an installation whose reader runs: the
// reader is ended, the files replaced, the versions that detection reads
// are the new one, as a person answering "yes" would have it.
TEST_F(SilentE2e, DeploysANewerVersionOverAnInstallationWhoseReaderRuns) {
    ASSERT_EQ(RunUnattended(SetupExe(), L"/S").exitCode, 0u);
    const std::wstring newer = MakeTestDelivery(L"KeloSilentE2eNewer");
    ASSERT_FALSE(newer.empty());
    const std::wstring ini = newer + L"\\" + Product::kInstallIni;
    ASSERT_TRUE(WritePrivateProfileStringW(Product::kSecConfig, Product::kKeyVersionStr, L"2.0.0.0", ini.c_str()));
    const std::wstring reader = DefaultFolder() + L"\\" + Product::kMainExe;
    Process running;
    ASSERT_TRUE(running.Start(reader, L"", DefaultFolder()));
    ASSERT_TRUE(WaitFor([] { return IsProcessRunning(Product::kMainExe); }, 10000));
    DeleteFileW((DefaultFolder() + L"\\icon.ico").c_str());

    const size_t logFrom = InstallLogSize();
    const Unattended again = RunUnattended(newer + L"\\" + Product::kSetupExe, L"/S");
    RemoveTree(newer);
    EXPECT_EQ(again.exitCode, 0u);
    EXPECT_TRUE(again.windows.empty()) << "windows shown: " << Listed(again.windows);
    EXPECT_EQ(running.WaitExit(1000), 0u) << "the reader still runs";
    ExpectInstalled(DefaultFolder(), L"2.0.0.0");
    EXPECT_TRUE(Contains(InstallLogSince(logFrom), L"installing over the installation in [" + DefaultFolder() + L"]"));
}

// Another setup (a person's wizard) is running: nothing is done, 1618. The
// wizard keeps the install log open, so the second copy's line cannot be
// looked for there.
TEST_F(SilentE2e, AnotherSetupRunningEndsWith1618) {
    Process wizard;
    ASSERT_TRUE(wizard.Start(SetupExe(), L"", s_delivery));
    const HWND hWizard = WaitForTopWindow(nullptr, SetupTitle().c_str(), wizard.Pid(), 30000);
    ASSERT_TRUE(hWizard != nullptr);
    const Unattended second = RunUnattended(SetupExe(), L"/S");
    const bool wizardStillThere = IsWindow(hWizard) && wizard.IsRunning();
    wizard.Kill();
    EXPECT_EQ(second.exitCode, 1618u);
    EXPECT_TRUE(second.windows.empty()) << "windows shown: " << Listed(second.windows);
    EXPECT_TRUE(wizardStillThere) << "the person's wizard was ended";
    EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValInstallDir), L"");
    EXPECT_FALSE(HklmKeyExists(Product::kRegUninstallKey));
    EXPECT_FALSE(FileExists(DefaultFolder() + L"\\" + Product::kMainExe));
}

// A person's uninstaller is open: the silent one does nothing, 1618.
TEST_F(SilentE2e, AnotherUninstallerRunningEndsWith1618) {
    ASSERT_EQ(RunUnattended(SetupExe(), L"/S").exitCode, 0u);
    const std::wstring uninst = DefaultFolder() + L"\\" + Product::kUninstExe;
    Process form;
    ASSERT_TRUE(form.Start(uninst, L"", L""));
    ASSERT_TRUE(WaitForTopWindow(nullptr, UninstTitle().c_str(), form.Pid(), 30000) != nullptr);
    const Unattended second = RunUnattended(uninst, L"/S");
    const bool formStillThere = form.IsRunning();
    form.Kill();
    EXPECT_EQ(second.exitCode, 1618u);
    EXPECT_TRUE(second.windows.empty()) << "windows shown: " << Listed(second.windows);
    EXPECT_TRUE(formStillThere) << "the person's uninstaller was ended";
    ExpectInstalled(DefaultFolder());
}

// A target that refuses the copy: 1603, and the log names the failed step
// and the file. Wine keeps no access lists, so the target refuses the way
// Wine does enforce: a file there is held open without sharing.
TEST_F(SilentE2e, ATargetThatCannotBeWrittenEndsWith1603) {
    const std::wstring folder = L"C:\\Apps\\Locked\\KeloPdfReader";
    ASSERT_TRUE(MakeDirs(folder));
    const std::wstring held = folder + L"\\icon.ico";
    HANDLE h = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const size_t logFrom = InstallLogSize();
    const Unattended run = RunUnattended(SetupExe(), L"/S /D=C:\\Apps\\Locked");
    CloseHandle(h);
    EXPECT_EQ(run.exitCode, 1603u);
    EXPECT_TRUE(run.windows.empty()) << "windows shown: " << Listed(run.windows);
    EXPECT_FALSE(HklmKeyExists(Product::kRegUninstallKey));
    const std::wstring log = InstallLogSince(logFrom);
    EXPECT_TRUE(Contains(log, L"silent install failed: 拷贝文件失败")) << ToGbk(log);
    EXPECT_TRUE(Contains(log, L"to=[" + held + L"] bRet=[0]")) << ToGbk(log);
}

// Without /S the folder only fills in the wizard, ahead of a registered one.
TEST_F(SilentE2e, AFolderWithoutSilentIsOfferedInTheWizard) {
    ASSERT_EQ(RunUnattended(SetupExe(), L"/S").exitCode, 0u);
    Process wizard;
    ASSERT_TRUE(wizard.Start(SetupExe(), L"/D=C:\\Apps\\Kelo Pdf", s_delivery));
    const HWND hWizard = WaitForVisibleWindow(kSetupClass, kSetupTitle, wizard.Pid(), 30000, kSetupPollMs);
    ASSERT_TRUE(hWizard != nullptr) << "no wizard";
    const std::wstring offered = L"C:\\Apps\\Kelo Pdf\\KeloPdfReader";
    EXPECT_TRUE(WaitFor([&] { return WindowText(FindChild(hWizard, L"Edit")) == offered; }, 10000))
        << ToGbk(WindowText(FindChild(hWizard, L"Edit")));
    wizard.Kill();
    // Nothing was installed there by merely starting.
    EXPECT_FALSE(DirExists(offered));
    EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValInstallDir), DefaultFolder());
}

// A command line that is not understood: exit code 1, one log line naming
// it, nothing installed or removed.
TEST_F(SilentE2e, UnknownSwitchesDoNothingButSaySo) {
    struct Case {
        std::wstring program;
        const wchar_t* args;
        const wchar_t* named;
    };
    // The setup, and the starter that hands its command line on to it.
    const std::wstring starter = StarterAs(L"KeloPdfReader_10.exe");
    ASSERT_FALSE(starter.empty()) << "no KeloPdfReader_<channel>.exe beside " << ToGbk(DeliveryDir());
    const Case setupCases[] = {
        {SetupExe(), L"/VERYSILENT", L"/VERYSILENT"},
        {SetupExe(), L"/S /quiet", L"/quiet"},
        {SetupExe(), L"/S /D=Apps\\Kelo", L"/D=Apps\\Kelo"},
        {starter, L"/S /quiet", L"/quiet"},
    };
    for (const Case& c : setupCases) {
        SCOPED_TRACE(ToGbk(c.program + L" " + c.args));
        const size_t logFrom = InstallLogSize();
        const Unattended run = RunUnattended(c.program, c.args);
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_TRUE(run.windows.empty()) << "windows shown: " << Listed(run.windows);
        EXPECT_FALSE(HklmKeyExists(Product::kRegProductKey));
        EXPECT_FALSE(DirExists(DefaultFolder()));
        const std::vector<std::wstring> lines = LinesOf(InstallLogSince(logFrom));
        ASSERT_EQ(lines.size(), 1u) << ToGbk(InstallLogSince(logFrom));
        EXPECT_TRUE(Contains(lines[0], std::wstring(L"command line not understood: [") + c.named + L"]"))
            << ToGbk(lines[0]);
        EXPECT_TRUE(StarterUnpackFolders().empty()) << "the unpacking folder was left behind";
    }

    // The uninstaller of an installation: it stays installed.
    ASSERT_EQ(RunUnattended(SetupExe(), L"/S").exitCode, 0u);
    const std::wstring uninst = DefaultFolder() + L"\\" + Product::kUninstExe;
    const Case uninstCases[] = {
        {uninst, L"/quiet", L"/quiet"},
        {uninst, L"/S /D=C:\\Apps", L"/D=C:\\Apps"},
    };
    for (const Case& c : uninstCases) {
        SCOPED_TRACE(ToGbk(c.args));
        const Debugged run = RunUnderDebugger(c.program, c.args);
        EXPECT_EQ(run.exitCode, 1u);
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_NE(run.lines[0].find("command line not understood: [" + ToGbk(c.named) + "]"), std::string::npos)
            << run.lines[0];
        ExpectInstalled(DefaultFolder());
    }
}

// The uninstaller's own file is held open (by a virus scanner, say): the
// removal finishes, and what is left goes at the next restart: 3010.
TEST_F(SilentE2e, RemovalWithAFileLeftForRestartEndsWith3010) {
    ASSERT_EQ(RunUnattended(SetupExe(), L"/S").exitCode, 0u);
    const std::wstring uninst = DefaultFolder() + L"\\" + Product::kUninstExe;
    HANDLE h = CreateFileW(uninst.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const size_t reportsBefore = s_receiver->Count();
    const Unattended removal = RunUnattended(uninst, L"/S");
    CloseHandle(h);
    EXPECT_EQ(removal.exitCode, 3010u);
    EXPECT_TRUE(removal.windows.empty()) << "windows shown: " << Listed(removal.windows);
    ExpectNotInstalled();
    EXPECT_FALSE(FileExists(DefaultFolder() + L"\\" + Product::kMainExe));
    EXPECT_EQ(s_receiver->Count(), reportsBefore) << "a report was sent";
}

}  // namespace
