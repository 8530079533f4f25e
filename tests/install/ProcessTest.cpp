// Starting programs (plainly, and the reader for the desktop's user from the
// setup's finish page and the updater), finding and ending them by executable
// name, and stopping the product's service in each of the ways a service can
// answer. Runs in a
// prefix of its own: it starts programs under the product's names and
// installs the service "KeloPdfReaderSvr".
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InstallTestSupport.h"
#include "Log.h"
#include "Process.h"
#include "Product.h"
#include "SetupDlg.h"
#include "UpdateDlg.h"

using namespace installtest;

namespace {

// ---------------------------------------------------------------- LaunchProcess

TEST(LaunchProcess, StartsWithTheGivenCommandLineAndDoesNotWait) {
    TempDir dir(L"launch");
    const std::wstring exe = PlaceStandin(dir.Path(), Product::kMainExe, Product::kMainExe);
    struct Case {
        std::wstring cmd;
        bool hide;
    } cases[] = {
        {L"\"" + exe + L"\"", true},                   // the setup program's form
        {exe + L" " + Product::kRunUpdateArgs, true},  // the updater's form, path unquoted
        {L"\"" + exe + L"\" shown", false},
    };
    size_t expectedLines = 0;
    for (Case& c : cases) {
        std::wstring buffer = c.cmd;
        const DWORD before = GetTickCount();
        ASSERT_TRUE(LaunchProcess(nullptr, &buffer[0], c.hide)) << ToNarrow(c.cmd);
        // The stand-in runs until it is ended, so returning at all shows no wait.
        EXPECT_LT(GetTickCount() - before, 5000u);
        ++expectedLines;
        ASSERT_TRUE(WaitFor([&] { return ReadUtf16Lines(exe + L".cmdline.txt").size() == expectedLines; }, 10000));
        EXPECT_EQ(ReadUtf16Lines(exe + L".cmdline.txt").back(), c.cmd);
        DWORD pid = 0;
        ASSERT_TRUE(FindProcessByName(Product::kMainExe, pid));
        HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(h, nullptr);
        TerminateProcess(h, 0);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
}

TEST(LaunchProcess, MissingProgramFails) {
    TempDir dir(L"launchmissing");
    std::wstring cmd = L"\"" + (dir / L"nothing.exe") + L"\"";
    EXPECT_FALSE(LaunchProcess(nullptr, &cmd[0], true));
}

// ---------------------------------------------------------------- the reader for the desktop's user

// The setup program and the updater run elevated; the reader they start must
// get the signed-in user's rights. Wine gives every process the same full
// token, runs no desktop shell and starts a program with a token as with
// none, so these cases go through the launch's seams: whether this process
// is elevated, the shell's window, and the user's-rights launcher, which
// records what it is asked to start instead of starting it. The token itself
// is the real one, taken from the process of the window given as the shell.
class ReaderLaunch : public ::testing::Test {
protected:
    struct Started {
        std::wstring app;  // empty for none
        std::wstring cmd;
        std::wstring workDir;
        DWORD flags;
        DWORD startFlags;
        WORD show;
        bool primaryToken;
    };

    static void SetUpTestSuite() {
        static TempDir logDir(L"launchlog");
        CLog::GetInstance().Init(ToNarrow(logDir.Path()).c_str(), "launch.log");
        s_logFile = logDir / L"launch.log";
    }

    void SetUp() override {
        s_elevated = true;
        s_launchFails = false;
        m_window = CreateWindowExW(0, L"STATIC", L"shell", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        s_shell = m_window;
        s_started.clear();
        const UserLaunchSeams seams = {IsElevated, ShellWindow, RecordLaunch};
        m_previous = SetUserLaunchSeams(&seams);
        ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, m_cwd), 0u);
    }

    void TearDown() override {
        SetUserLaunchSeams(&m_previous);
        SetCurrentDirectoryW(m_cwd);
        DestroyWindow(m_window);
        s_shell = nullptr;
    }

    static bool IsElevated() { return s_elevated; }
    static HWND ShellWindow() { return s_shell; }
    static bool RecordLaunch(HANDLE token, const UserLaunchRequest& request) {
        TOKEN_TYPE type = TokenImpersonation;
        DWORD cb = 0;
        const bool primary = GetTokenInformation(token, TokenType, &type, sizeof(type), &cb) && type == TokenPrimary;
        s_started.push_back(Started{request.appPath ? request.appPath : L"", request.cmdLine,
                                    request.workDir ? request.workDir : L"", request.creationFlags,
                                    request.startup->dwFlags, request.startup->wShowWindow, primary});
        if (s_launchFails) SetLastError(ERROR_ACCESS_DENIED);
        return !s_launchFails;
    }

    // Log lines of LaunchAsDesktopUser that name cmd, once the first is written.
    static std::vector<std::wstring> RefusalLines(const std::wstring& cmd) {
        std::vector<std::wstring> lines;
        WaitFor(
            [&] {
                lines.clear();
                for (const std::wstring& line : ReadAnsiLines(s_logFile))
                    if (line.find(L"LaunchAsDesktopUser ") != std::wstring::npos &&
                        line.find(L"cmd=[" + cmd + L"]") != std::wstring::npos)
                        lines.push_back(line);
                return !lines.empty();
            },
            10000);
        return lines;
    }

    // The two starts of the reader: the setup's finish page and the updater's restart.
    struct Caller {
        const char* name;
        bool (*start)(const std::wstring& installDir);
        // Program named to the launcher (empty: none, the command line names it).
        std::wstring (*app)(const std::wstring& exe);
        std::wstring (*cmd)(const std::wstring& exe);
        // The working folder: the caller's own current folder, or the installation's.
        bool inInstallDir;
    };
    static std::vector<Caller> Callers() {
        return {
            {"finish page", StartInstalledApp, [](const std::wstring&) { return std::wstring(); },
             [](const std::wstring& exe) { return L"\"" + exe + L"\""; }, false},
            {"updater", RestartApplication, [](const std::wstring& exe) { return exe; },
             [](const std::wstring& exe) { return exe + L" " + Product::kRunUpdateArgs; }, true},
        };
    }

    static bool s_elevated;
    static bool s_launchFails;
    static HWND s_shell;
    static std::vector<Started> s_started;
    static std::wstring s_logFile;
    UserLaunchSeams m_previous = {};
    HWND m_window = nullptr;
    wchar_t m_cwd[MAX_PATH] = L"";
};
bool ReaderLaunch::s_elevated = true;
bool ReaderLaunch::s_launchFails = false;
HWND ReaderLaunch::s_shell = nullptr;
std::vector<ReaderLaunch::Started> ReaderLaunch::s_started;
std::wstring ReaderLaunch::s_logFile;

TEST_F(ReaderLaunch, ElevatedStartsGoTheUsersWayWithTheirOwnCommandLinesAndFolders) {
    TempDir install(L"launch user");  // a blank, as in "Program Files"
    TempDir caller(L"launchcaller");
    for (const Caller& c : Callers()) {
        SCOPED_TRACE(c.name);
        s_started.clear();
        ASSERT_TRUE(SetCurrentDirectoryW(caller.Path().c_str()));
        const std::wstring exe = install / Product::kMainExe;

        EXPECT_TRUE(c.start(install.Path()));

        ASSERT_EQ(s_started.size(), 1u) << "one start, through the user's-rights launcher";
        const Started& s = s_started[0];
        EXPECT_EQ(s.app, c.app(exe));
        EXPECT_EQ(s.cmd, c.cmd(exe));
        EXPECT_EQ(_wcsicmp(s.workDir.c_str(), (c.inInstallDir ? install.Path() : caller.Path()).c_str()), 0)
            << ToNarrow(s.workDir);
        EXPECT_EQ(s.flags, static_cast<DWORD>(CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS));
        EXPECT_EQ(s.startFlags, static_cast<DWORD>(STARTF_USESHOWWINDOW));
        EXPECT_EQ(s.show, SW_HIDE);
        EXPECT_TRUE(s.primaryToken) << "the shell's token, made a primary one";
    }
}

TEST_F(ReaderLaunch, ElevatedWithoutTheUsersWayStartsNothingAndSaysWhyOnce) {
    const HWND gone = CreateWindowExW(0, L"STATIC", L"gone", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(gone, nullptr);
    DestroyWindow(gone);
    const struct Case {
        const char* name;
        HWND shell;
        bool launcherFails;
        const wchar_t* reason;
    } cases[] = {
        {"no desktop shell", nullptr, false, L"no desktop shell"},
        {"the shell's window has gone", gone, false, L"the desktop shell has gone"},
        {"the launcher refuses", m_window, true, L"could not be started as the signed-in user"},
    };
    for (const Case& k : cases) {
        for (const Caller& c : Callers()) {
            SCOPED_TRACE(std::string(k.name) + ", " + c.name);
            TempDir install(L"launchrefused");
            const std::wstring exe = PlaceStandin(install.Path(), Product::kMainExe, Product::kMainExe);
            s_shell = k.shell;
            s_launchFails = k.launcherFails;
            s_started.clear();

            EXPECT_FALSE(c.start(install.Path()));

            EXPECT_EQ(s_started.size(), k.launcherFails ? 1u : 0u);
            // A plain start would have made the process before returning.
            DWORD pid = 0;
            EXPECT_FALSE(FindProcessByName(Product::kMainExe, pid)) << "the reader runs with the elevated rights";
            const std::vector<std::wstring> lines = RefusalLines(c.cmd(exe));
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(k.reason), std::wstring::npos) << ToNarrow(lines[0]);
            EXPECT_FALSE(Exists(exe + L".cmdline.txt"));
            TerminateProductProcesses(Product::kMainExe, {install.Path()}, 5000);
        }
    }
}

TEST_F(ReaderLaunch, NotElevatedStartsPlainlyAsBefore) {
    TempDir install(L"launchplain");
    const std::wstring exe = PlaceStandin(install.Path(), Product::kMainExe, Product::kMainExe);
    s_elevated = false;
    size_t expectedLines = 0;
    for (const Caller& c : Callers()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.start(install.Path()));

        EXPECT_TRUE(s_started.empty()) << "the user's-rights launcher is for elevated runs only";
        ++expectedLines;
        ASSERT_TRUE(WaitFor([&] { return ReadUtf16Lines(exe + L".cmdline.txt").size() == expectedLines; }, 10000));
        EXPECT_EQ(ReadUtf16Lines(exe + L".cmdline.txt").back(), c.cmd(exe));
        TerminateProductProcesses(Product::kMainExe, {install.Path()}, 5000);
    }
}

// ---------------------------------------------------------------- finding and ending

TEST(FindProcessByName, ExactCaseSensitiveName) {
    TempDir dir(L"find");
    RunningProgram reader(PlaceStandin(dir.Path(), Product::kMainExe, Product::kMainExe));
    RunningProgram lower(PlaceStandin(dir / L"lower", Product::kMainExe, L"keloPdfReaderLower.exe"));

    DWORD pid = 0;
    ASSERT_TRUE(FindProcessByName(L"KeloPdfReader.exe", pid));
    EXPECT_EQ(pid, reader.pid());
    for (const wchar_t* other : {L"kelopdfreader.exe", L"KELOPDFREADER.EXE", L"KeloPdfReader", L"KeloPdfReader.ex",
                                 L"eloPdfReader.exe", L"KeloPdfReader.exe ", L""}) {
        DWORD none = 12345;
        EXPECT_FALSE(FindProcessByName(other, none)) << ToNarrow(other);
        EXPECT_EQ(none, 12345u) << "the id is only written when a process is found";
    }
}

TEST(FindProcessByName, AProgramWhoseNameDiffersInCaseIsNotFound) {
    TempDir dir(L"findcase");
    RunningProgram lower(PlaceStandin(dir.Path(), Product::kMainExe, L"keloPdfReader.exe"));
    DWORD pid = 0;
    EXPECT_FALSE(FindProcessByName(L"KeloPdfReader.exe", pid));
    EXPECT_TRUE(FindProcessByName(L"keloPdfReader.exe", pid));
    EXPECT_EQ(pid, lower.pid());
    EXPECT_FALSE(TerminateProcessByName(L"KeloPdfReader.exe"));
    EXPECT_TRUE(lower.IsRunning());
}

TEST(TerminateProcessByName, EndsOnlyTheFirstOfTwoCopies) {
    TempDir dir(L"terminate");
    RunningProgram first(PlaceStandin(dir / L"a", Product::kMainExe, Product::kMainExe));
    RunningProgram second(PlaceStandin(dir / L"b", Product::kMainExe, Product::kMainExe));

    DWORD found = 0;
    ASSERT_TRUE(FindProcessByName(Product::kMainExe, found));
    ASSERT_TRUE(found == first.pid() || found == second.pid());
    RunningProgram& foundOne = found == first.pid() ? first : second;
    RunningProgram& otherOne = found == first.pid() ? second : first;

    EXPECT_TRUE(TerminateProcessByName(Product::kMainExe));
    EXPECT_TRUE(foundOne.WaitExit(5000));
    EXPECT_TRUE(otherOne.IsRunning()) << "one call ends one process";

    EXPECT_TRUE(TerminateProcessByName(Product::kMainExe));
    EXPECT_TRUE(otherOne.WaitExit(5000));
    EXPECT_FALSE(TerminateProcessByName(Product::kMainExe));
}

// ---------------------------------------------------------------- the product's own copies

// Another vendor's long-running program (foreign_app.exe), copied under a name.
std::wstring PlaceForeign(const std::wstring& folder, const std::wstring& asName) {
    return PlaceStandin(folder, L"foreign_app.exe", asName);
}

TEST(IsProductProgram, ByItsFolderOrByTheSuitesVersionBlock) {
    TempDir dir(L"product");
    const std::wstring install = dir / L"Kelo Install";
    const std::wstring vendor = dir / L"OtherVendor\\app";
    CreateDirTree(install + L"\\plugins");
    CreateDirTree(vendor);
    // The stand-in carries the product's version block, as the suite's programs do.
    const std::wstring standinUpdate = PlaceStandin(dir / L"KeloUpdate_1", Product::kMainExe, Product::kUpdateExe);
    const std::wstring standinUninst = PlaceStandin(dir / L"elsewhere", Product::kMainExe, Product::kUninstExe);
    const std::wstring standinReader = PlaceStandin(dir / L"elsewhere", Product::kMainExe, Product::kMainExe);
    const std::wstring foreignUpdate = PlaceForeign(vendor, Product::kUpdateExe);
    const std::wstring foreignUninst = PlaceForeign(vendor, Product::kUninstExe);
    const std::wstring foreignInside = PlaceForeign(install, Product::kUpdateExe);
    // Each shares one of the two names with the product's version block.
    const std::wstring productNameOnly =
        PlaceStandin(dir / L"OtherVendor\\named", L"foreign_app_kelo_product.exe", Product::kUpdateExe);
    const std::wstring publisherOnly =
        PlaceStandin(dir / L"OtherVendor\\publisher", L"foreign_app_kelo_publisher.exe", Product::kUninstExe);
    const std::vector<std::wstring> folders = {install};
    struct Case {
        const wchar_t* exe;
        std::wstring image;
        std::vector<std::wstring> folders;
        bool product;
    } cases[] = {
        {Product::kMainExe, install + L"\\KeloPdfReader.exe", folders, true},
        {Product::kMainExe, install + L"\\plugins\\KeloPdfReader.exe", folders, true},
        {Product::kMainExe, dir / L"KELO INSTALL\\KeloPdfReader.exe", folders, true},  // letter case aside
        {Product::kMainExe, install + L"\\..\\Kelo Install\\KeloPdfReader.exe", folders, true},
        {Product::kMainExe, dir / L"Kelo Install2\\KeloPdfReader.exe", folders, false},  // only begins alike
        {Product::kMainExe, dir / L"KeloPdfReader.exe", folders, false},                 // the folder above
        {Product::kMainExe, standinReader, folders, false},  // only the updater and uninstaller count anywhere
        {Product::kUpdateExe, standinUpdate, folders, true},
        {Product::kUninstExe, standinUninst, folders, true},
        {Product::kUpdateExe, standinUpdate, {}, true},
        {Product::kUpdateExe, foreignUpdate, folders, false},
        {Product::kUninstExe, foreignUninst, folders, false},
        {Product::kUpdateExe, foreignInside, folders, true},                     // in the installation: the product's
        {Product::kUpdateExe, productNameOnly, folders, false},  // the product's name, another publisher
        {Product::kUninstExe, publisherOnly, folders, false},    // the publisher's name, another product
        {Product::kMainExe, vendor + L"\\KeloPdfReader.exe", {L"C:\\"}, false},  // a drive's root is no product folder
        {Product::kMainExe, vendor + L"\\KeloPdfReader.exe", {L""}, false},
        {Product::kMainExe, L"", folders, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(std::wstring(c.exe) + L" at " + c.image));
        EXPECT_EQ(IsProductProgram(c.exe, c.image, c.folders), c.product);
    }
}

TEST(TerminateProductProcesses, EndsEveryCopyOfTheProductAndNoOtherVendorsProgram) {
    TempDir dir(L"endproduct");
    const std::wstring install = dir / L"install";
    const std::wstring vendor = dir / L"OtherVendor\\app";
    CreateDirTree(vendor);
    RunningProgram readerA(PlaceStandin(install, Product::kMainExe, Product::kMainExe));
    RunningProgram readerB(PlaceStandin(install + L"\\copy", Product::kMainExe, Product::kMainExe));
    RunningProgram lowerCase(PlaceStandin(install + L"\\lower", Product::kMainExe, L"keloPdfReader.exe"));
    RunningProgram updater(PlaceStandin(dir / L"KeloUpdate_7", Product::kMainExe, Product::kUpdateExe));
    RunningProgram foreignReader(PlaceForeign(vendor, Product::kMainExe));
    RunningProgram foreignUpdate(PlaceForeign(vendor, Product::kUpdateExe));
    RunningProgram foreignUninst(PlaceForeign(vendor, Product::kUninstExe));

    EXPECT_EQ(TerminateProductProcesses(Product::kMainExe, {install}, 5000), 2);
    EXPECT_FALSE(readerA.IsRunning()) << "the wait covers every copy ended";
    EXPECT_FALSE(readerB.IsRunning());
    EXPECT_EQ(TerminateProductProcesses(Product::kUpdateExe, {install}, 5000), 1);
    EXPECT_FALSE(updater.IsRunning());
    EXPECT_EQ(TerminateProductProcesses(Product::kUninstExe, {install}), 0);
    EXPECT_EQ(TerminateProductProcesses(Product::kMainExe, {install}), 0);

    EXPECT_TRUE(lowerCase.IsRunning()) << "names are compared case-sensitively";
    EXPECT_TRUE(foreignReader.IsRunning());
    EXPECT_TRUE(foreignUpdate.IsRunning());
    EXPECT_TRUE(foreignUninst.IsRunning());
}

// An installation folder given as the Windows folder, or as one below it,
// would take the system's own programs with it: nothing is ended there.
// The same program in an ordinary folder is.
TEST(TerminateProcessesInFolder, NothingIsEndedInOrBelowTheWindowsFolder) {
    wchar_t windows[MAX_PATH] = L"";
    ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring belowWindows = std::wstring(windows) + L"\\" + UniqueName(L"KeloEnd");
    TempDir dir(L"endfolder");
    struct Removed {
        std::wstring folder;
        ~Removed() { RemoveTree(folder); }
    } removed{belowWindows};
    RunningProgram inWindows(PlaceStandin(belowWindows, Product::kMainExe, Product::kMainExe));
    RunningProgram installed(PlaceStandin(dir / L"install", Product::kMainExe, Product::kMainExe));
    for (const std::wstring& folder : {std::wstring(windows), belowWindows}) {
        SCOPED_TRACE(ToNarrow(folder));
        EXPECT_TRUE(TerminateProcessesInFolder(folder, 5000).empty());
        EXPECT_TRUE(inWindows.IsRunning());
    }
    const std::vector<EndedProcess> ended = TerminateProcessesInFolder(dir / L"install", 5000);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].pid, installed.pid());
    EXPECT_FALSE(installed.IsRunning());
    EXPECT_TRUE(inWindows.IsRunning());
}

// ---------------------------------------------------------------- services

class StopService : public ::testing::Test {
protected:
    StandinService service;
};

struct StopCase {
    const wchar_t* mode;
    bool result;
    DWORD stateAfter;
    DWORD minMs;  // the call must have waited at least this long
};

TEST_F(StopService, EachWayOfAnswering) {
    const StopCase cases[] = {
        {L"stop=now", true, SERVICE_STOPPED, 0},
        {L"stop=hint", true, SERVICE_STOPPED, 1000},     // stopped 1200 ms after the request
        {L"stop=zerohint", true, SERVICE_STOPPED, 400},  // polled without pause until stopped after 500 ms
        {L"stop=refuse", false, SERVICE_RUNNING, 0},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(ToNarrow(c.mode));
        ASSERT_TRUE(service.Start(c.mode));
        const DWORD before = GetTickCount();
        EXPECT_EQ(StopServiceByName(Product::kServiceName), c.result);
        const DWORD took = GetTickCount() - before;
        EXPECT_GE(took, c.minMs);
        EXPECT_LT(took, 15000u);
        EXPECT_EQ(service.State(), c.stateAfter);
        service.EndProcess();
    }
}

TEST_F(StopService, StayingStopPendingIsGivenUpOnAfterTheBound) {
    ASSERT_TRUE(service.Start(L"stop=pending"));
    const DWORD bound = 2000;
    DWORD before = GetTickCount();
    EXPECT_FALSE(StopServiceByName(Product::kServiceName, bound));
    const DWORD took = GetTickCount() - before;
    EXPECT_GE(took, bound);
    EXPECT_LT(took, bound + 3000);
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOP_PENDING));

    // Already stopping: left alone, no waiting at all.
    before = GetTickCount();
    EXPECT_FALSE(StopServiceByName(Product::kServiceName));
    EXPECT_LT(GetTickCount() - before, 1000u);
}

TEST_F(StopService, NotRunningMissingOrUnnamed) {
    // Installed but stopped.
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(StopServiceByName(Product::kServiceName));
    EXPECT_FALSE(StopServiceByName(L"KeloNoSuchService"));
    EXPECT_FALSE(StopServiceByName(L""));
    EXPECT_FALSE(StopServiceByName(nullptr));
}

}  // namespace
