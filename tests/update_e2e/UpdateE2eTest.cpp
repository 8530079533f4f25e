// The updater end to end under Wine. The stand-in application plays the
// installed reader: its "检查更新" command places the package, copies
// "Update.exe" into a folder of its own and starts it elevated with the
// installation folder. The tests watch the strip, the application's restarts
// (the stand-in records every command line), the files, the registry and
// "update.log".
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "E2eSupport.h"
#include "FolderCount.h"
#include "Product.h"

using namespace e2e;

namespace {

constexpr DWORD kExitBadStart = static_cast<DWORD>(-1);

// Where the tests lay out installations without the setup program.
const wchar_t kPlainRoot[] = L"C:\\KeloUpdateE2e";

std::wstring PackageDir(const wchar_t* kind) { return ModuleDir() + L"\\update_packages\\" + kind; }

std::wstring UpdateLogPath() { return LogPath(Product::kUpdateLog); }

std::wstring ReadIni(const std::wstring& ini, const wchar_t* section, const wchar_t* key) {
    wchar_t buf[256] = L"";
    GetPrivateProfileStringW(section, key, L"<missing>", buf, 256, ini.c_str());
    return buf;
}

class UpdateE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FileExists(PackageDir(L"good") + L"\\" + Product::kUpdateZip));
        ASSERT_TRUE(DirExists(DeliveryDir())) << "no delivered setup folder";
        CreateDirectoryW(kPlainRoot, nullptr);
    }
    void TearDown() override {
        KillAll(Product::kUpdateExe);
        KillAll(Product::kMainExe);
        SetEnvironmentVariableW(kUpdateSourceVar, nullptr);
    }

    // The payload and the UI library in a folder of their own, as the setup
    // program would leave them, recorded as the installation in the product
    // key (the updater acts on no other folder); no uninstall entry.
    std::wstring PlainInstallation(const std::wstring& name) {
        const std::wstring dir = std::wstring(kPlainRoot) + L"\\" + name;
        RemoveTree(dir);
        EXPECT_TRUE(CopyTree(DeliveryDir() + L"\\" + Product::kPayloadFolder, dir));
        EXPECT_TRUE(CopyFileW((DeliveryDir() + L"\\DuiLib.dll").c_str(), (dir + L"\\DuiLib.dll").c_str(), FALSE));
        EXPECT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValInstallDir, dir));
        return dir;
    }

    // Starts the application from `dir` with the package source set, asks it
    // for the update and returns the updater's strip.
    HWND UpdateThroughApplication(const std::wstring& dir, const wchar_t* package, DWORD& updaterPid) {
        SetEnvironmentVariableW(kUpdateSourceVar, PackageDir(package).c_str());
        Process app;
        app.Start(dir + L"\\" + Product::kMainExe, L"", dir);
        EXPECT_TRUE(app.Handle() != nullptr);
        app.Close();
        return RequestUpdate(updaterPid);
    }

    // Posts "检查更新" to the running application and waits for the strip.
    HWND RequestUpdate(DWORD& updaterPid) {
        HWND hApp = WaitForTopWindow(kStandinClass, Product::kDefaultAppName, 0, 20000);
        EXPECT_TRUE(hApp != nullptr) << "the application has no window";
        if (!hApp) return nullptr;
        Step("update: \"检查更新\" in the application");
        PostMessageW(hApp, WM_COMMAND, kStandinCheckUpdate, 0);
        HWND hStrip = WaitForTopWindow(nullptr, UpdateTitle().c_str(), 0, 20000);
        EXPECT_TRUE(hStrip != nullptr) << "no update strip";
        updaterPid = hStrip ? WindowPid(hStrip) : 0;
        return hStrip;
    }

    static std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }
};

// Installed through the setup window, updated through the application: the
// strip, the ended application, the unpacked files, the version in the
// product key and "config.ini", the restart with exactly
// "<folder>\KeloPdfReader.exe -run update", and the updater's folder gone.
TEST_F(UpdateE2e, UpdateThroughTheApplicationRestartsItWithRunUpdate) {
    const std::wstring delivery = MakeTestDelivery(L"KeloUpdateE2e");
    ASSERT_FALSE(delivery.empty());
    // The application that the setup program starts inherits the package source.
    SetEnvironmentVariableW(kUpdateSourceVar, PackageDir(L"good").c_str());
    Installation inst;
    ASSERT_TRUE(InstallThroughSetup(delivery, L"update", inst));
    const std::wstring record = inst.dir + L"\\" + Product::kMainExe + L".cmdline.txt";
    ASSERT_TRUE(WaitFor([&] { return ReadUtf16Lines(record).size() == 1; }, 20000)) << "the setup did not start it";
    HWND hApp = WaitForTopWindow(kStandinClass, Product::kDefaultAppName, 0, 20000);
    ASSERT_TRUE(hApp);
    SaveScreenshot(hApp, L"update-1-application-before");
    const DWORD firstAppPid = WindowPid(hApp);

    // A program where an unquoted "C:\Program Files\..." command line would
    // be looked for first: the elevated updater must not start it.
    const std::wstring decoy = L"C:\\Program.exe";
    const bool bBlankInFolder = inst.dir.find(L' ') != std::wstring::npos;
    if (bBlankInFolder) {
        ASSERT_TRUE(CopyFileW((inst.dir + L"\\" + Product::kMainExe).c_str(), decoy.c_str(), FALSE));
    }

    DWORD updaterPid = 0;
    HWND hStrip = RequestUpdate(updaterPid);
    ASSERT_TRUE(hStrip);
    const std::wstring updaterExe = ProcessImagePath(updaterPid);
    const std::wstring updaterDir = FolderOf(updaterExe);
    Step("update: the updater runs from %ls", updaterDir.c_str());
    EXPECT_EQ(updaterDir.find(TempRoot() + L"\\KeloUpdate_"), 0u) << ToGbk(updaterDir);
    EXPECT_TRUE(FileExists(inst.dir + L"\\" + Product::kUpdateFolder + L"\\" + Product::kUpdateZip));
    // Created at 710 x 470, the window takes the layout's size once the layout is loaded.
    RECT rc = {};
    WaitFor(
        [&] {
            GetWindowRect(hStrip, &rc);
            return rc.right - rc.left == 400;
        },
        5000);
    EXPECT_EQ(rc.right - rc.left, 400);
    EXPECT_EQ(rc.bottom - rc.top, 40);
    SaveScreenshot(hStrip, L"update-2-strip");

    // The application is ended before its files are replaced.
    HANDLE hFirstApp = OpenProcess(SYNCHRONIZE, FALSE, firstAppPid);
    EXPECT_EQ(WaitForSingleObject(hFirstApp, 15000), WAIT_OBJECT_0) << "the application was not ended";
    CloseHandle(hFirstApp);

    HANDLE hUpdater = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, updaterPid);
    ASSERT_TRUE(hUpdater);
    ASSERT_EQ(WaitForSingleObject(hUpdater, 60000), WAIT_OBJECT_0) << "the updater did not finish";
    DWORD code = 1;
    GetExitCodeProcess(hUpdater, &code);
    CloseHandle(hUpdater);
    EXPECT_EQ(code, 0u);

    const std::wstring expected = inst.dir + L"\\" + Product::kMainExe + L" " + Product::kRunUpdateArgs;
    ASSERT_TRUE(WaitFor([&] { return ReadUtf16Lines(record).size() == 2; }, 15000)) << "not restarted";
    EXPECT_EQ(ReadUtf16Lines(record).back(), expected);
    if (bBlankInFolder) {
        EXPECT_FALSE(FileExists(decoy + L".cmdline.txt")) << "the updater started " << ToGbk(decoy);
        DeleteFileW(decoy.c_str());
    }
    hApp = WaitForTopWindow(kStandinClass, Product::kDefaultAppName, 0, 20000);
    ASSERT_TRUE(hApp);
    WaitFor([&] { return IsWindowVisible(hApp) != FALSE; }, 20000);
    SaveScreenshot(hApp, L"update-3-application-after");

    EXPECT_EQ(ReadFileBytes(inst.dir + L"\\update_notes.txt"), "KeloPDF 1.0.0.2\r\n");
    EXPECT_TRUE(FileExists(inst.dir + L"\\plugins\\pdfcore.dat"));
    EXPECT_FALSE(DirExists(inst.dir + L"\\" + Product::kUpdateFolder));
    EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersion), L"1002");
    EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersionStr), L"1.0.0.2");
    EXPECT_EQ(ReadIni(inst.dir + L"\\" + Product::kConfigIni, Product::kSecConfig, Product::kKeyVersion), L"1002");
    EXPECT_TRUE(WaitFor([&] { return !DirExists(updaterDir); }, 30000)) << "the updater's folder is still there";

    bool bExtractLine = false, bRestartLine = false;
    for (const std::wstring& line : ReadAnsiLines(UpdateLogPath())) {
        if (line.find(L"CUpdateMgr::DownFileThreadProc 解压文件") != std::wstring::npos &&
            line.find(L"ret=[1]") != std::wstring::npos)
            bExtractLine = true;
        if (line.find(L"[INFO]CUpdateDlg::StartMainExe 解压升级包成功启动主进程 reason=[" + expected + L"]") !=
            std::wstring::npos)
            bRestartLine = true;
    }
    EXPECT_TRUE(bExtractLine) << "no extraction line in update.log";
    EXPECT_TRUE(bRestartLine) << "no restart line in update.log";
    RemoveTree(delivery);
}

// An updater started from the installation folder itself (the application
// should start it from a folder of its own): its removal of its own folder
// would take the installation with it, so nothing is scheduled and the
// installation stays whole.
TEST_F(UpdateE2e, AnUpdaterRunFromTheInstallationLeavesTheInstallation) {
    const std::wstring dir = PlainInstallation(L"inplace");
    const std::wstring update = dir + L"\\" + Product::kUpdateFolder;
    ASSERT_TRUE(CreateDirectoryW(update.c_str(), nullptr));
    for (const wchar_t* name : {Product::kUpdateZip, Product::kUpdateIni})
        ASSERT_TRUE(CopyFileW((PackageDir(L"good") + L"\\" + name).c_str(), (update + L"\\" + name).c_str(), FALSE));
    ASSERT_TRUE(WriteFileBytes(dir + L"\\canary.txt", "still here"));
    Process p;
    p.StartElevated(dir + L"\\" + Product::kUpdateExe, L"\"" + dir + L"\"", dir);
    ASSERT_TRUE(p.Handle());
    EXPECT_EQ(p.WaitExit(60000), 0u) << "the updater did not finish";
    p.Close();
    const std::wstring record = dir + L"\\" + Product::kMainExe + L".cmdline.txt";
    ASSERT_TRUE(WaitFor([&] { return ReadUtf16Lines(record).size() == 1; }, 15000)) << "not restarted";
    // A scheduled self-deletion would start within moments of the updater's end.
    EXPECT_TRUE(HoldsFor(
        [&] {
            return ReadFileBytes(dir + L"\\canary.txt") == "still here" && FileExists(dir + L"\\DuiLib.dll") &&
                   FileExists(dir + L"\\" + Product::kUpdateExe);
        },
        3000))
        << "the installation folder lost files after the update";
    EXPECT_EQ(ReadFileBytes(dir + L"\\canary.txt"), "still here");
    EXPECT_TRUE(FileExists(dir + L"\\DuiLib.dll"));
    EXPECT_TRUE(FileExists(dir + L"\\" + Product::kUpdateExe));
    bool bRefusal = false;
    for (const std::wstring& line : ReadAnsiLines(UpdateLogPath()))
        bRefusal = bRefusal || line.find(
                                   L"[INFO]ScheduleSelfDelete the folder holds the installation, nothing "
                                   L"scheduled path=[" +
                                   dir + L"]") != std::wstring::npos;
    EXPECT_TRUE(bRefusal) << "no line in update.log says why nothing was scheduled";
}

// A package that is no zip archive: the strip stays as it is with its
// first text, Alt+F4 closes it, the application stays ended.
TEST_F(UpdateE2e, BrokenPackageLeavesTheStripAndDoesNotRestart) {
    const std::wstring dir = PlainInstallation(L"broken");
    DWORD updaterPid = 0;
    HWND hStrip = UpdateThroughApplication(dir, L"broken", updaterPid);
    ASSERT_TRUE(hStrip);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(hStrip) != FALSE; }, 20000)) << "the strip was not shown";
    // The strip is translucent: a black backdrop makes its picture depend on itself alone.
    HWND hBackdrop = MakeBackdrop(hStrip, 30);
    // Its first picture, once two looks in a row agree (it is fully painted).
    std::vector<DWORD> early;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<DWORD> now = CapturePixels(hStrip);
            const bool bSettled = !early.empty() && now == early;
            early = now;
            return bSettled;
        },
        20000, 0))
        << "the strip's picture did not settle";
    SaveScreenshot(hStrip, L"update-broken-1-strip");

    // Kind 3 comes after the fixed waits (1 s + 3 s + 1 s) and the failed extraction.
    PumpFor(9000);
    ASSERT_TRUE(IsWindow(hStrip));
    EXPECT_TRUE(IsWindowVisible(hStrip));
    // The same picture as before the failure; a window of a test program
    // running beside this one may cover the strip for a moment.
    bool bUnchanged = false;
    for (int attempt = 0; attempt < 5 && !bUnchanged; ++attempt) {
        if (attempt) PumpFor(500);
        bUnchanged = CapturePixels(hStrip) == early;
    }
    EXPECT_TRUE(bUnchanged) << "the strip changed after the failure";
    SaveScreenshot(hStrip, L"update-broken-2-after-failure");
    DestroyWindow(hBackdrop);
    EXPECT_FALSE(IsProcessRunning(Product::kMainExe));
    EXPECT_FALSE(DirExists(dir + L"\\" + Product::kUpdateFolder));

    HANDLE hUpdater = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, updaterPid);
    const std::wstring updaterDir = FolderOf(ProcessImagePath(updaterPid));
    Step("update: Alt+F4 on the strip");
    PostSysClose(hStrip);
    ASSERT_EQ(WaitForSingleObject(hUpdater, 15000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(hUpdater, &code);
    CloseHandle(hUpdater);
    EXPECT_EQ(code, 0u);
    // A restart would come within moments of the updater's end.
    EXPECT_TRUE(HoldsFor([] { return !IsProcessRunning(Product::kMainExe); }, 3000))
        << "restarted after a failed update";
    for (const std::wstring& line : ReadUtf16Lines(dir + L"\\" + Product::kMainExe + L".cmdline.txt"))
        EXPECT_EQ(line.find(Product::kRunUpdateArgs), std::wstring::npos) << ToGbk(line);
    EXPECT_TRUE(DirExists(updaterDir)) << "the self-deletion ran without an update";
    RemoveTree(updaterDir);
}

// Without exactly one argument, or with a folder that does not exist, the
// updater ends with -1 and never shows a window; only the missing folder
// leaves a line in update.log.
TEST_F(UpdateE2e, BadStartsEndWithMinusOneAndNoWindow) {
    const std::wstring updater = ModuleDir() + L"\\" + Product::kUpdateExe;
    const std::wstring missing = L"C:\\KeloNoSuchFolder";
    struct Case {
        const char* what;
        std::wstring args;
        bool logs;
    };
    const Case cases[] = {
        {"no argument", L"", false},
        {"two arguments", L"C:\\windows C:\\users", false},
        {"a missing folder", L"\"" + missing + L"\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t linesBefore = ReadAnsiLines(UpdateLogPath()).size();
        Process p;
        p.StartElevated(updater, c.args, ModuleDir());
        ASSERT_TRUE(p.Handle());
        bool bWindow = false;
        WaitFor(
            [&] {
                bWindow = bWindow || FindTopWindow(nullptr, UpdateTitle().c_str()) != nullptr;
                return WaitForSingleObject(p.Handle(), 0) == WAIT_OBJECT_0;
            },
            15000, 10);
        EXPECT_EQ(p.WaitExit(0), kExitBadStart);
        p.Close();
        EXPECT_FALSE(bWindow);
        // Ended, the updater has written all it will write.
        const std::vector<std::wstring> lines = ReadAnsiLines(UpdateLogPath());
        if (!c.logs) {
            EXPECT_EQ(lines.size(), linesBefore);
            continue;
        }
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_NE(lines.back().find(L"[ERROR]strMainExeDir=" + missing), std::wstring::npos) << ToGbk(lines.back());
    }
}

// The updater acts only on the installation that the product key records.
// The registered folder is taken in any case, with a trailing backslash and
// in its short form: the strip comes. Any other folder -- one that is not
// registered, the folder above the installation, another product's folder
// below "Program Files" -- each holding "Update\\x.txt" with the package and
// a program named like the reader running below it: -1 at once, no strip,
// the program runs on, "x.txt" and the package stay, nothing is started, one
// line in update.log.
TEST_F(UpdateE2e, OnlyTheRegisteredInstallationIsTakenAsTheArgument) {
    const std::wstring root = std::wstring(kPlainRoot) + L"\\argument";
    RemoveTree(root);
    ASSERT_TRUE(MakeDirs(root));
    const std::wstring dir = PlainInstallation(L"argument\\registered installation");
    const std::wstring updaterDir = root + L"\\updater";
    ASSERT_TRUE(MakeDirs(updaterDir));
    for (const wchar_t* name : {Product::kUpdateExe, L"DuiLib.dll"})
        ASSERT_TRUE(CopyFileW((dir + L"\\" + name).c_str(), (updaterDir + L"\\" + name).c_str(), FALSE));
    const std::wstring updater = updaterDir + L"\\" + Product::kUpdateExe;

    wchar_t shortForm[MAX_PATH] = L"";
    ASSERT_GT(GetShortPathNameW(dir.c_str(), shortForm, MAX_PATH), 0u);
    ASSERT_NE(Lower(shortForm), Lower(dir)) << "the folder has no short form of its own";
    std::wstring upper = dir;
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));

    struct Accepted {
        const char* what;
        std::wstring folder;
    };
    const Accepted accepted[] = {
        {"as registered", dir},
        {"in other case", upper},
        {"with a trailing backslash", dir + L"\\"},
        {"in its short form", shortForm},
    };
    for (const Accepted& c : accepted) {
        SCOPED_TRACE(c.what);
        const size_t linesBefore = ReadAnsiLines(UpdateLogPath()).size();
        Process p;
        // A trailing backslash before the closing quotation mark is doubled
        // so that it does not escape the mark.
        const std::wstring quoted = L"\"" + c.folder + (c.folder.back() == L'\\' ? L"\\\"" : L"\"");
        p.StartElevated(updater, quoted, updaterDir);
        ASSERT_TRUE(p.Handle());
        HWND hStrip = WaitForTopWindow(nullptr, UpdateTitle().c_str(), p.Pid(), 20000);
        EXPECT_TRUE(hStrip != nullptr) << "no strip for the registered folder";
        // Closed during its first pause: nothing of the update has begun.
        if (hStrip) PostMessageW(hStrip, WM_CLOSE, 0, 0);
        EXPECT_EQ(p.WaitExit(15000), 0u);
        p.Kill();
        p.Close();
        const std::vector<std::wstring> lines = ReadAnsiLines(UpdateLogPath());
        for (size_t i = linesBefore; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].find(L"strMainExeDir="), std::wstring::npos) << ToGbk(lines[i]);
    }

    wchar_t programFiles[MAX_PATH] = L"";
    ASSERT_GT(GetEnvironmentVariableW(L"ProgramFiles", programFiles, MAX_PATH), 0u);
    const std::wstring otherProduct = std::wstring(programFiles) + L"\\OtherVendor\\Reader";
    struct Refused {
        const char* what;
        std::wstring folder;
    };
    const Refused refused[] = {
        {"a folder that is not registered", root + L"\\OtherVendor"},
        {"the folder above the installation", root},
        {"another product below Program Files", otherProduct},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        const std::wstring update = c.folder + L"\\" + Product::kUpdateFolder;
        const std::wstring bin = c.folder + L"\\bin";
        ASSERT_TRUE(MakeDirs(update));
        ASSERT_TRUE(MakeDirs(bin));
        ASSERT_TRUE(WriteFileBytes(update + L"\\x.txt", "the other vendor's"));
        for (const wchar_t* name : {Product::kUpdateZip, Product::kUpdateIni})
            ASSERT_TRUE(
                CopyFileW((PackageDir(L"good") + L"\\" + name).c_str(), (update + L"\\" + name).c_str(), FALSE));
        const std::wstring program = bin + L"\\" + Product::kMainExe;
        ASSERT_TRUE(CopyFileW((dir + L"\\" + Product::kMainExe).c_str(), program.c_str(), FALSE));
        const std::wstring record = program + L".cmdline.txt";
        DeleteFileW(record.c_str());
        Process running;
        ASSERT_TRUE(running.Start(program, L"", bin));
        ASSERT_TRUE(WaitFor([&] { return ReadUtf16Lines(record).size() == 1; }, 20000)) << "the program did not start";

        const size_t linesBefore = ReadAnsiLines(UpdateLogPath()).size();
        Process p;
        p.StartElevated(updater, L"\"" + c.folder + L"\"", updaterDir);
        ASSERT_TRUE(p.Handle());
        bool bWindow = false;
        WaitFor(
            [&] {
                bWindow = bWindow || FindTopWindow(nullptr, UpdateTitle().c_str(), p.Pid()) != nullptr;
                return WaitForSingleObject(p.Handle(), 0) == WAIT_OBJECT_0;
            },
            15000, 10);
        EXPECT_EQ(p.WaitExit(0), kExitBadStart);
        p.Kill();
        p.Close();
        EXPECT_FALSE(bWindow);
        EXPECT_TRUE(running.IsRunning()) << "the program below the folder was ended";
        EXPECT_EQ(ReadFileBytes(update + L"\\x.txt"), "the other vendor's");
        EXPECT_TRUE(FileExists(update + L"\\" + Product::kUpdateZip));
        EXPECT_EQ(ReadUtf16Lines(record).size(), 1u) << "the program was started again";
        EXPECT_EQ(ProcessIds(Product::kMainExe).size(), 1u);
        const std::vector<std::wstring> lines = ReadAnsiLines(UpdateLogPath());
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_NE(lines.back().find(L"[ERROR]strMainExeDir=" + c.folder + L" is not the registered installation"),
                  std::wstring::npos)
            << ToGbk(lines.back());
        running.Kill();
        running.WaitExit(5000);
        running.Close();
        if (c.folder == otherProduct) RemoveTree(std::wstring(programFiles) + L"\\OtherVendor");
    }
    RemoveTree(root);
}

// A second updater brings the first strip back (restored when minimised,
// raised when covered) and ends with 0; the first one then completes.
TEST_F(UpdateE2e, SecondStartBringsTheFirstStripToTheFront) {
    const std::wstring dir = PlainInstallation(L"second");
    DWORD updaterPid = 0;
    HWND hStrip = UpdateThroughApplication(dir, L"good", updaterPid);
    ASSERT_TRUE(hStrip);
    const std::wstring updater = ProcessImagePath(updaterPid);

    ShowWindow(hStrip, SW_MINIMIZE);
    ASSERT_TRUE(WaitFor([&] { return IsIconic(hStrip) != FALSE; }, 5000));
    Step("update: second start while the strip is minimised");
    Process second;
    second.StartElevated(updater, L"\"" + dir + L"\"", L"");
    EXPECT_EQ(second.WaitExit(15000), 0u);
    second.Close();
    EXPECT_TRUE(WaitFor([&] { return !IsIconic(hStrip); }, 5000)) << "the strip stayed minimised";

    HWND hCover = CreateWindowExW(0, L"STATIC", L"cover", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 1024, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    // The strip's own restoring may still reorder the windows for a moment:
    // raise the cover until it stays above the strip.
    auto coverOnTop = [&] {
        SetWindowPos(hCover, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        PumpFor(300);
        return IsAbove(hCover, hStrip);
    };
    ASSERT_TRUE(WaitFor([&] { return coverOnTop() && (PumpFor(1000), IsAbove(hCover, hStrip)); }, 15000))
        << "the cover does not stay above the strip";
    Step("update: second start while the strip is covered");
    second.StartElevated(updater, L"\"" + dir + L"\"", L"");
    EXPECT_EQ(second.WaitExit(15000), 0u);
    second.Close();
    EXPECT_TRUE(WaitFor([&] { return IsAbove(hStrip, hCover); }, 5000)) << "the strip was not raised";
    DestroyWindow(hCover);

    HANDLE hUpdater = OpenProcess(SYNCHRONIZE, FALSE, updaterPid);
    EXPECT_EQ(WaitForSingleObject(hUpdater, 60000), WAIT_OBJECT_0);
    CloseHandle(hUpdater);
    // The restarted application writes its line a moment after the updater has gone.
    const std::wstring record = dir + L"\\" + Product::kMainExe + L".cmdline.txt";
    ASSERT_TRUE(WaitFor([&] { return ReadUtf16Lines(record).size() == 2; }, 15000)) << "not restarted";
    EXPECT_EQ(ReadUtf16Lines(record).back(), dir + L"\\" + Product::kMainExe + L" " + Product::kRunUpdateArgs);
}

constexpr int kBulkFiles = 3000;  // make_packages.py, package "large"

// The folder in update whose name begins with beginning; update itself while there is none.
std::wstring RunFolder(const std::wstring& update, const wchar_t* beginning) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((update + L"\\" + beginning + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return update;
    std::wstring folder = update;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folder = update + L"\\" + fd.cFileName;
    } while (folder == update && FindNextFileW(h, &fd));
    FindClose(h);
    return folder;
}

// The names of the folders in update that begin with beginning.
std::set<std::wstring> RunFolderNames(const std::wstring& update, const wchar_t* beginning) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((update + L"\\" + beginning + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) names.insert(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

// This run's folder: one that begins with beginning and was not there
// before it (an earlier, closed run may have left its own); update itself
// while there is none.
std::wstring NewRunFolder(const std::wstring& update, const wchar_t* beginning,
                          const std::set<std::wstring>& earlier) {
    for (const std::wstring& name : RunFolderNames(update, beginning))
        if (!earlier.count(name)) return update + L"\\" + name;
    return update;
}

std::wstring BulkRel(int i) {
    wchar_t rel[32];
    swprintf_s(rel, L"bulk\\f%04d.dat", i);
    return rel;
}
std::string OldBulk(int i) {
    char text[32];
    sprintf_s(text, "old bulk %04d", i);
    return text;
}
std::string NewBulk(int i) {
    char text[32];
    sprintf_s(text, "bulk %04d ", i);
    std::string bytes;
    for (int n = 0; n < 200; ++n) bytes += text;
    return bytes;
}

// How many bulk files hold the package's bytes; -1 when one is missing or
// holds neither its old nor its new bytes.
int NewBulkFiles(const std::wstring& dir) {
    int news = 0;
    for (int i = 0; i < kBulkFiles; ++i) {
        const std::string bytes = ReadFileBytes(dir + L"\\" + BulkRel(i));
        if (bytes == NewBulk(i))
            ++news;
        else if (bytes != OldBulk(i))
            return -1;
    }
    return news;
}

// The strip closed (the system close command or WM_CLOSE, alternately) at
// spread-out moments while it unpacks the large package and while it
// switches the installation over: each time the updater is gone within 10 s
// with the installation whole, and the next start shows its strip again.
// The installation holds older bulk files, so the switch replaces them one by
// one (a folder the installation lacks would go into place in one rename).
TEST_F(UpdateE2e, ClosingDuringTheExtractionEndsTheUpdaterEveryTime) {
    const std::wstring dir = PlainInstallation(L"closing");
    const std::wstring updaterDir = std::wstring(kPlainRoot) + L"\\closing_updater";
    RemoveTree(updaterDir);
    ASSERT_TRUE(CreateDirectoryW(updaterDir.c_str(), nullptr));
    for (const wchar_t* name : {Product::kUpdateExe, L"DuiLib.dll"})
        ASSERT_TRUE(CopyFileW((dir + L"\\" + name).c_str(), (updaterDir + L"\\" + name).c_str(), FALSE));
    const std::wstring updater = updaterDir + L"\\" + Product::kUpdateExe;
    const std::wstring update = dir + L"\\" + Product::kUpdateFolder;
    const std::wstring bulk = dir + L"\\bulk";
    auto layOutOldBulk = [&] {
        RemoveTree(bulk);
        CreateDirectoryW(bulk.c_str(), nullptr);
        for (int f = 0; f < kBulkFiles; ++f) ASSERT_TRUE(WriteFileBytes(dir + L"\\" + BulkRel(f), OldBulk(f)));
    };
    layOutOldBulk();

    const int kCloses = 10;
    for (int i = 0; i <= kCloses; ++i) {
        SCOPED_TRACE(testing::Message() << "start " << i);
        CreateDirectoryW(update.c_str(), nullptr);
        for (const wchar_t* name : {Product::kUpdateZip, Product::kUpdateIni})
            ASSERT_TRUE(
                CopyFileW((PackageDir(L"large") + L"\\" + name).c_str(), (update + L"\\" + name).c_str(), FALSE));
        const std::set<std::wstring> earlierStaging = RunFolderNames(update, L"~staging-");
        Process p;
        p.StartElevated(updater, L"\"" + dir + L"\"", updaterDir);
        ASSERT_TRUE(p.Handle());
        HWND hStrip = WaitForTopWindow(nullptr, UpdateTitle().c_str(), 0, 20000);
        ASSERT_TRUE(hStrip != nullptr) << "no strip after the earlier close";
        if (i == kCloses) {
            // The last start is only there to show the strip; it may finish.
            PostMessageW(hStrip, WM_CLOSE, 0, 0);
        } else {
            // Even starts are closed while the package is unpacked into the
            // staging folder, odd ones once the switch has placed its first file.
            // (Each run names its folders "~staging-<time>", "~backup-<time>".)
            const bool duringSwitch = i % 2 == 1;
            const wchar_t* const watched = duringSwitch ? L"~backup-" : L"~staging-";
            if (duringSwitch) {
                ASSERT_TRUE(WaitFor([&] { return CountEntries(RunFolder(update, watched) + L"\\bulk") > 0; }, 60000, 2))
                    << "the run did not get there";
            } else {
                // A later point of the extraction at each start, told by the
                // files this run has unpacked: from the first to about four
                // in five of them.
                const size_t moment = 1 + static_cast<size_t>(i) * (kBulkFiles * 4 / 5) / kCloses;
                const auto unpacked = [&] {
                    return CountEntries(NewRunFolder(update, L"~staging-", earlierStaging) + L"\\bulk");
                };
                ASSERT_TRUE(WaitFor([&] { return unpacked() >= moment; }, 60000, 20))
                    << "the extraction did not get to " << moment << " files";
                EXPECT_LT(unpacked(), static_cast<size_t>(kBulkFiles)) << "the extraction had ended before the close";
            }
            Step("update: closing during the %s (%d of %d)", duringSwitch ? "switch" : "extraction", i + 1, kCloses);
            if (i % 2)
                PostSysClose(hStrip);
            else
                PostMessageW(hStrip, WM_CLOSE, 0, 0);
        }
        // Under Wine a window takes about 2 s to go after a close, and a loaded
        // machine more: the bound is for a program that does not end at all.
        EXPECT_NE(p.WaitExit(30000), static_cast<DWORD>(STILL_ACTIVE)) << "still running 30 s after the close";
        p.Close();
        // Whole: none of the package's bulk files, or all of them.
        if (i < kCloses) {
            const int placed = NewBulkFiles(dir);
            EXPECT_TRUE(placed == 0 || placed == kBulkFiles) << placed << " of 3000 files placed";
            // A close that came after the switch left the new files: the next start replaces old ones again.
            if (placed == kBulkFiles) layOutOldBulk();
        }
        KillAll(Product::kUpdateExe);
        KillAll(Product::kMainExe);
    }
    RemoveTree(updaterDir);
}

}  // namespace
