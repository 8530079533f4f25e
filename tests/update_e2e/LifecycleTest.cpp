// The whole life of the product under Wine, as one user would go through it:
// the downloaded starter "KeloPdfReader_e2e_test.exe" started, install
// through the setup window that it brings up (its licence page and, on a second run,
// its message box), the application started by the finish page, an update
// requested in the application and carried out by the updater, and the
// uninstall through the farewell form, whose report a loopback receiver
// takes. The update is the one a publisher ships: made with the publisher's
// tool and signed with a throwaway key, which the updater installed here
// carries (the build of tests/update_signed), so the update shown is verified. It is a test and the main command's demonstration: every step is
// printed, every page and message box is kept as a picture in
// $KELO_ARTIFACTS together with the logs, the application's command-line
// record, the received report and a summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2eSupport.h"
#include "Product.h"

using namespace e2e;

namespace {

// The controls clicked, by their names in the skins' layouts.
const wchar_t kSetupLicence[] = L"btnProtocal";  // "用户许可协议"
const wchar_t kSetupBack[] = L"btnBack";         // "返回"
const wchar_t kSetupInstall[] = L"btnInstall";   // "立即安装"
const wchar_t kSetupFinish[] = L"btnStartExe";   // "安装完成"
const wchar_t kCkFunction[] = L"ck_function";
// The starter the life begins with, and the channel its name carries.
const wchar_t kStarterName[] = L"KeloPdfReader_e2e_test.exe";
const wchar_t kStarterChannel[] = L"e2e_test";
const wchar_t kCkAlwaysClose[] = L"ck_aways_close";
const wchar_t kEditContact[] = L"edit_contact";
const wchar_t kEditSuggestion[] = L"edit_suggestion";
const wchar_t kBtnUnInstall[] = L"btnUnInstall";
const wchar_t kBtnOver[] = L"btnOver";

// Generous bounds for what a step waits for; reaching one is a failure.
constexpr DWORD kShownMs = 30000;

const wchar_t kContact[] = L"reader@example.com";
const wchar_t kSuggestion[] = L"希望支持批注导出。";

// With a display of the user's own the steps wait a little, so that one can
// follow them: the pause is the demonstration's pace, none in a test run.
void DemoPause() {
    wchar_t v[32] = L"";
    const DWORD ms = GetEnvironmentVariableW(L"KELO_DEMO_PAUSE_MS", v, 32) ? static_cast<DWORD>(_wtoi(v)) : 0;
    if (ms) Sleep(ms);
}

void ClickSetup(HWND hSetup, const wchar_t* control, DWORD afterMs = 300) {
    ClickControl(hSetup, SetupLayout(), control, afterMs);
}

void ClickUninst(HWND hDlg, const wchar_t* control) { ClickControl(hDlg, UninstLayout(), control, 300); }

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

class Summary {
public:
    void Check(bool ok, const std::string& what) {
        Step("  %s: %s", ok ? "ok" : "FAILED", what.c_str());
        m_text += (ok ? "ok      " : "FAILED  ") + what + "\n";
        EXPECT_TRUE(ok) << what;
    }
    void Save() {
        const std::wstring dir = ArtifactsDir();
        if (!dir.empty()) WriteFileBytes(dir + L"\\summary.txt", m_text);
    }

private:
    std::string m_text;
};

void Keep(const std::wstring& name, const std::string& bytes) {
    const std::wstring dir = ArtifactsDir();
    if (!dir.empty()) WriteFileBytes(dir + L"\\" + name, bytes);
}

bool UpdateLogHas(const std::wstring& part) {
    for (const std::wstring& line : ReadAnsiLines(LogPath(Product::kUpdateLog)))
        if (Contains(line, part)) return true;
    return false;
}

void KeepLogs() {
    for (const wchar_t* log : {Product::kInstallLog, Product::kUpdateLog}) {
        // The logs are in the ANSI code page; kept as UTF-8 for reading.
        const std::string bytes = ReadFileBytes(LogPath(log));
        Keep(log, Utf8(FromGbk(bytes)));
    }
}

TEST(Lifecycle, InstallStartUpdateUninstall) {
    ASSERT_EQ(GetACP(), 936u) << "the zh_CN locale (ANSI code page 936) is needed";
    Summary summary;
    ReportReceiver receiver(KELO_E2E_REPORT_PORT);
    ASSERT_TRUE(receiver.IsListening()) << "loopback port " << KELO_E2E_REPORT_PORT << " is taken";
    Step("report receiver listens on 127.0.0.1:%d", KELO_E2E_REPORT_PORT);
    const std::wstring delivery = MakeTestDelivery(L"KeloLifecycle");
    ASSERT_FALSE(delivery.empty()) << "no delivered setup folder at " << ToGbk(DeliveryDir());
    // The updater that carries the throwaway update key, and the package signed with it.
    const std::wstring keyedUpdater = ModuleDir() + L"\\testkey\\" + Product::kUpdateExe;
    ASSERT_TRUE(CopyFileW(keyedUpdater.c_str(),
                          (delivery + L"\\" + Product::kPayloadFolder + L"\\" + Product::kUpdateExe).c_str(), FALSE))
        << "no updater built with the test key at " << ToGbk(keyedUpdater);
    const std::wstring packages = ModuleDir() + L"\\update_packages\\signed\\good";
    ASSERT_TRUE(FileExists(packages + L"\\" + Product::kUpdateSig)) << "no signed package";
    // The application started by the setup program inherits where its update comes from.
    SetEnvironmentVariableW(kUpdateSourceVar, packages.c_str());

    // ------------------------------------------------------------ install
    // The starter unpacks the setup folder and starts the setup program,
    // which takes the channel from the starter's name.
    const std::wstring starter = ModuleDir() + L"\\" + kStarterName;
    ASSERT_TRUE(FileExists(starter)) << "no starter at " << ToGbk(starter);
    Step("1. install: starting the downloaded starter %ls", kStarterName);
    Process setup;
    setup.StartElevated(starter, L"", ModuleDir());
    HWND hSetup = WaitForTopWindow(nullptr, SetupTitle().c_str(), 0, 30000);
    ASSERT_TRUE(hSetup) << "no setup window";
    // Painted once its install button shows teal.
    ASSERT_TRUE(WaitFor([&] { return TealShareOf(hSetup, SetupLayout(), kSetupInstall) > 0.5; }, kShownMs))
        << "the folder page was not painted";
    DemoPause();
    SaveScreenshot(hSetup, L"01-setup-folder");
    ClickSetup(hSetup, kSetupLicence);
    ASSERT_TRUE(WaitSetupPage(hSetup, Page::License, kShownMs)) << "no licence page";
    DemoPause();
    SaveScreenshot(hSetup, L"02-setup-licence");
    ClickSetup(hSetup, kSetupBack);
    ASSERT_TRUE(WaitSetupPage(hSetup, Page::Folder, kShownMs)) << "no way back to the folder page";
    DemoPause();
    Step("   clicking \"立即安装\"");
    ClickSetup(hSetup, kSetupInstall, 0);
    WaitFor([&] { return SetupPageOf(hSetup) != Page::Folder; }, kShownMs, 10);
    SaveScreenshot(hSetup, L"03-setup-progress", 24, 50);
    summary.Check(WaitFor([] { return HklmKeyExists(Product::kRegUninstallKey); }, 60000),
                  "the setup program registered the uninstall entry");
    summary.Check(WaitSetupPage(hSetup, Page::Finish, kShownMs), "the setup program shows its finish page");
    DemoPause();
    SaveScreenshot(hSetup, L"04-setup-finish");
    const std::wstring installDir = ReadHklm(Product::kRegProductKey, Product::kValInstallDir);
    const std::wstring uninstallString = ReadHklm(Product::kRegUninstallKey, Product::kValUninstallString);
    summary.Check(FileExists(installDir + L"\\" + Product::kMainExe),
                  "installed into " + Utf8(installDir) + " (product key \"installDir\")");
    summary.Check(FileExists(ExeFromCommand(uninstallString)), "\"UninstallString\" names " + Utf8(uninstallString));

    // ------------------------------------------------------------ start
    Step("2. start: clicking \"安装完成\"");
    ClickSetup(hSetup, kSetupFinish);
    summary.Check(setup.WaitExit(20000) == 0, "the setup program ended with 0, and the starter with it");
    setup.Close();
    summary.Check(ReadHklm(Product::kRegProductKey, Product::kValChannel) == kStarterChannel,
                  "the product key's \"channel\" is \"" + Utf8(kStarterChannel) + "\", from the starter's name");
    HWND hApp = WaitForTopWindow(kStandinClass, Product::kDefaultAppName, 0, 20000);
    summary.Check(hApp != nullptr, "the finish page started the application");
    ASSERT_TRUE(hApp);
    const std::wstring record = installDir + L"\\" + Product::kMainExe + L".cmdline.txt";
    WaitFor([&] { return !ReadUtf16Lines(record).empty(); }, 10000);
    const std::vector<std::wstring> firstStart = ReadUtf16Lines(record);
    summary.Check(firstStart.size() == 1 && firstStart[0] == L"\"" + installDir + L"\\" + Product::kMainExe + L"\"",
                  "it was started with its quoted path and no arguments");
    WaitFor([&] { return IsWindowVisible(hApp) != FALSE; }, kShownMs);
    DemoPause();
    SaveScreenshot(hApp, L"05-application-started");

    // A second setup run over the installation asks before overwriting it.
    Step("   second setup run: the message box about the existing installation");
    setup.StartElevated(delivery + L"\\" + Product::kSetupExe, L"", delivery);
    hSetup = WaitForTopWindow(nullptr, SetupTitle().c_str(), 0, 30000);
    ASSERT_TRUE(hSetup);
    ASSERT_TRUE(WaitFor([&] { return TealShareOf(hSetup, SetupLayout(), kSetupInstall) > 0.5; }, kShownMs))
        << "the second run's folder page was not painted";
    DemoPause();
    ClickSetup(hSetup, kSetupInstall);
    HWND hBox = WaitForTopWindow(L"MsgBoxDlg", L"提示", 0, 15000);
    summary.Check(hBox != nullptr, "the setup program asks before overwriting the installation");
    if (hBox) {
        // Sized to its text and centred before its message loop runs.
        WaitAnswers(hBox, kShownMs);
        DemoPause();
        SaveScreenshot(hBox, L"06-setup-msgbox-overwrite");
        PostSysClose(hBox);
    }
    summary.Check(setup.WaitExit(20000) != STILL_ACTIVE, "declining the box ends the setup program");
    setup.Close();
    summary.Check(FileExists(installDir + L"\\" + Product::kMainExe) && ReadUtf16Lines(record).size() == 1,
                  "the installation and the running application were left alone");

    // ------------------------------------------------------------ update
    Step("3. update: \"检查更新\" in the application (a package signed with a throwaway key, from %ls)",
         packages.c_str());
    const DWORD firstAppPid = WindowPid(hApp);
    PostMessageW(hApp, WM_COMMAND, kStandinCheckUpdate, 0);
    HWND hStrip = WaitForTopWindow(nullptr, UpdateTitle().c_str(), 0, 20000);
    summary.Check(hStrip != nullptr, "the application started the updater, which shows its strip");
    ASSERT_TRUE(hStrip);
    const DWORD updaterPid = WindowPid(hStrip);
    const std::wstring updaterExe = ProcessImagePath(updaterPid);
    const std::wstring updaterDir = updaterExe.substr(0, updaterExe.find_last_of(L'\\'));
    Step("   the updater runs from %ls", updaterDir.c_str());
    WaitFor([&] { return IsWindowVisible(hStrip) != FALSE; }, kShownMs, 20);
    SaveScreenshot(hStrip, L"07-update-strip");
    HANDLE hUpdater = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, updaterPid);
    HANDLE hFirstApp = OpenProcess(SYNCHRONIZE, FALSE, firstAppPid);
    summary.Check(WaitForSingleObject(hFirstApp, 15000) == WAIT_OBJECT_0, "the updater ended the application");
    CloseHandle(hFirstApp);
    DWORD code = 1;
    const bool bEnded = WaitForSingleObject(hUpdater, 60000) == WAIT_OBJECT_0;
    GetExitCodeProcess(hUpdater, &code);
    CloseHandle(hUpdater);
    summary.Check(bEnded && code == 0, "the updater finished and ended with 0");
    const std::wstring restart = installDir + L"\\" + Product::kMainExe + L" " + Product::kRunUpdateArgs;
    summary.Check(
        WaitFor([&] { return ReadUtf16Lines(record).size() == 2 && ReadUtf16Lines(record)[1] == restart; }, 15000),
        "the application was restarted with exactly \"" + Utf8(restart) + "\"");
    summary.Check(ReadHklm(Product::kRegProductKey, Product::kValVersionStr) == L"1.0.0.2" &&
                      ReadHklm(Product::kRegProductKey, Product::kValVersion) == L"1002",
                  "the product key records version 1002 / 1.0.0.2");
    wchar_t iniVersion[64] = L"";
    GetPrivateProfileStringW(Product::kSecConfig, Product::kKeyVersion, L"", iniVersion, 64,
                             (installDir + L"\\" + Product::kConfigIni).c_str());
    summary.Check(std::wstring(iniVersion) == L"1002", "config.ini records version 1002");
    summary.Check(FileExists(installDir + L"\\update_notes.txt") && FileExists(installDir + L"\\plugins\\pdfcore.dat"),
                  "the package's files are in the installation folder");
    summary.Check(!DirExists(installDir + L"\\" + Product::kUpdateFolder), "the package folder was removed");
    summary.Check(UpdateLogHas(L"[INFO]CheckPackageTrust 升级包签名有效"),
                  "the package made with the publisher's tool was verified before it was unpacked: its signature "
                  "(RSA-3072, SHA-256) by the update key built into the updater, its version 1002 not lower than "
                  "the installed one");
    summary.Check(WaitFor([&] { return !DirExists(updaterDir); }, 30000), "the updater's own folder is gone");
    hApp = WaitForTopWindow(kStandinClass, Product::kDefaultAppName, 0, 20000);
    if (hApp) {
        WaitFor([&] { return IsWindowVisible(hApp) != FALSE; }, kShownMs);
        DemoPause();
        SaveScreenshot(hApp, L"08-application-after-update");
    }
    {
        std::string text;
        for (const std::wstring& line : ReadUtf16Lines(record)) text += Utf8(line) + "\n";
        Keep(L"application-command-lines.txt", text);
    }

    // ------------------------------------------------------------ uninstall
    Step("4. uninstall: starting %ls from the uninstall entry", uninstallString.c_str());
    const std::wstring version = ReadHklm(Product::kRegProductKey, Product::kValVersionStr);
    const std::wstring channel = ReadHklm(Product::kRegProductKey, Product::kValChannel);
    const std::wstring machineId = ReadHklm(Product::kRegProductKey, Product::kValMachineId);
    Process uninst;
    uninst.StartElevated(ExeFromCommand(uninstallString), L"", L"");
    HWND hDlg = WaitForTopWindow(nullptr, UninstTitle().c_str(), 0, 30000);
    summary.Check(hDlg != nullptr, "the uninstaller shows \"" + Utf8(UninstTitle()) + "\"");
    ASSERT_TRUE(hDlg);
    summary.Check(WaitUninstForm(hDlg), "the uninstaller shows its farewell form");
    DemoPause();
    SaveScreenshot(hDlg, L"09-uninst-form");
    HWND hContact = nullptr, hSuggestion = nullptr;
    FindUninstEdits(hDlg, hContact, hSuggestion);
    ASSERT_TRUE(hContact && hSuggestion);
    Step("   ticking \"功能不好用，我要吐槽\" and \"KeloPDF多次异常关闭\", typing contact and suggestion");
    ClickUninst(hDlg, kCkFunction);
    ClickUninst(hDlg, kCkAlwaysClose);
    ClickUninst(hDlg, kEditContact);
    TypeText(hContact, kContact);
    ClickUninst(hDlg, kEditSuggestion);
    TypeText(hSuggestion, kSuggestion);
    summary.Check(
        WaitFor([&] { return WindowText(hContact) == kContact && WindowText(hSuggestion) == kSuggestion; }, kShownMs),
        "the form took the typed contact and suggestion");
    DemoPause();
    SaveScreenshot(hDlg, L"10-uninst-form-filled");
    Step("   clicking \"提交并卸载\"");
    ClickUninst(hDlg, kBtnUnInstall);
    // The progress page has no edits.
    WaitFor([&] { return !IsWindowVisible(hContact); }, kShownMs, 20);
    SaveScreenshot(hDlg, L"11-uninst-progress");
    const bool bReport = receiver.WaitForCount(1, 60000);
    summary.Check(bReport, "the loopback receiver got the report");
    if (bReport) {
        const std::string json = ReportJson(receiver.Body(0));
        Keep(L"report-request.txt", receiver.Request(0));
        Keep(L"report.json", Utf8(FromGbk(json)));
        const std::string expected =
            "{\"aways_close\":true,\"channel\":\"" + ToGbk(channel) + "\",\"direct_uninstall\":false,\"feedback\":\"" +
            ToGbk(kSuggestion) + "\",\"function_not_good\":true,\"machineid\":\"" + ToGbk(machineId) +
            "\",\"phone_or_email\":\"" + ToGbk(kContact) + "\",\"version\":\"" + ToGbk(version) + "\"}\n";
        summary.Check(json == expected, "the report carries the ticks, the typed text (GBK), version " + Utf8(version) +
                                            ", channel " + Utf8(channel) + " and the machine id");
    }
    summary.Check(WaitUninstFinished(hDlg), "the uninstaller shows its last page");
    DemoPause();
    SaveScreenshot(hDlg, L"12-uninst-finished");
    summary.Check(!HklmKeyExists(Product::kRegUninstallKey) && !HklmKeyExists(Product::kRegProductKey),
                  "the product key and the uninstall entry are gone");
    summary.Check(!IsProcessRunning(Product::kMainExe), "the uninstaller ended the application");
    Step("   clicking \"卸载完成\"");
    ClickUninst(hDlg, kBtnOver);
    summary.Check(uninst.WaitExit(20000) == 0, "the uninstaller ended with 0");
    uninst.Close();
    summary.Check(WaitFor([&] { return !DirExists(installDir); }, 30000),
                  "the installation folder " + Utf8(installDir) + " is gone");

    KeepLogs();
    summary.Save();
    RemoveTree(delivery);
}

}  // namespace
