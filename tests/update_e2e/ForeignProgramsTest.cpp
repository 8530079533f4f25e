// Another vendor's programs named like the product's ("Update.exe",
// "Uninst.exe" and "KeloPdfReader.exe", a long-running program whose version
// block names that vendor) run from "C:\OtherVendor\app" through the
// product's whole life: an installation made in the setup window, an update
// through the application and an uninstallation from the uninstall entry.
// None of them is ended, while the product's own running programs still are
// at each step: its reader in the installation folder, and its updater and
// uninstaller wherever they run (the stand-in copied under those names
// carries the product's version block, as the suite's programs do).
#include <gtest/gtest.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "Product.h"

using namespace e2e;

namespace {

const wchar_t kVendorFolder[] = L"C:\\OtherVendor\\app";

// Copies a program under a name and starts it; the handle stays with the caller.
Process StartCopy(const std::wstring& built, const std::wstring& folder, const wchar_t* name) {
    Process p;
    const std::wstring exe = folder + L"\\" + name;
    EXPECT_TRUE(MakeDirs(folder));
    EXPECT_TRUE(CopyFileW(built.c_str(), exe.c_str(), FALSE)) << ToGbk(exe);
    EXPECT_TRUE(p.Start(exe, L"", folder)) << ToGbk(exe);
    WaitForInputIdle(p.Handle(), 5000);
    return p;
}

bool Ended(Process& p, DWORD timeoutMs = 15000) { return p.WaitExit(timeoutMs) != STILL_ACTIVE; }

class ForeignPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 936u) << "the tests need the zh_CN locale (ANSI code page 936)";
        for (const wchar_t* name : {Product::kUpdateExe, Product::kUninstExe, Product::kMainExe})
            m_foreign.push_back(StartCopy(ModuleDir() + L"\\foreign_app.exe", kVendorFolder, name));
    }
    void TearDown() override {
        for (Process& p : m_foreign) p.Kill();
        RemoveTree(L"C:\\OtherVendor");
    }
    void ExpectForeignRunning(const char* after) {
        const wchar_t* names[] = {Product::kUpdateExe, Product::kUninstExe, Product::kMainExe};
        for (size_t i = 0; i < m_foreign.size(); ++i)
            EXPECT_TRUE(m_foreign[i].IsRunning())
                << "another vendor's " << ToGbk(names[i]) << " was ended by " << after;
    }
    std::vector<Process> m_foreign;
};

TEST_F(ForeignPrograms, RunOnThroughInstallUpdateAndUninstallWhileTheProductsAreEnded) {
    ReportReceiver receiver(KELO_E2E_REPORT_PORT);
    ASSERT_TRUE(receiver.IsListening()) << "loopback port " << KELO_E2E_REPORT_PORT << " is taken";
    const std::wstring delivery = MakeTestDelivery(L"KeloForeign");
    ASSERT_FALSE(delivery.empty()) << "no delivered setup folder at " << ToGbk(DeliveryDir());
    const std::wstring standin = delivery + L"\\" + Product::kPayloadFolder + L"\\" + Product::kMainExe;
    // The application started by the setup program inherits where its update comes from.
    SetEnvironmentVariableW(kUpdateSourceVar, (ModuleDir() + L"\\update_packages\\good").c_str());

    // ------------------------------------------------------------ install
    // The product's: a reader running from the folder the setup installs
    // into, and the suite's updater from a folder of its own.
    wchar_t programFiles[MAX_PATH] = L"";
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE));
    const std::wstring target = std::wstring(programFiles) + L"\\" + Product::kInstallFolderName;
    Process oldReader = StartCopy(standin, target, Product::kMainExe);
    Process oldUpdater = StartCopy(standin, TempRoot() + L"\\KeloUpdate_foreign1", Product::kUpdateExe);
    Step("install: another vendor's programs run from %ls", kVendorFolder);
    Installation inst;
    const bool bInstalled = InstallThroughSetup(delivery, L"foreign", inst);
    ExpectForeignRunning("the installation");
    EXPECT_TRUE(Ended(oldReader)) << "the setup program left the product's reader running";
    EXPECT_TRUE(Ended(oldUpdater)) << "the setup program left the suite's updater running";
    ASSERT_TRUE(bInstalled);
    EXPECT_EQ(Lower(inst.dir), Lower(target));

    // ------------------------------------------------------------ update
    HWND hApp = WaitForTopWindow(kStandinClass, Product::kDefaultAppName, 0, 20000);
    ASSERT_TRUE(hApp) << "the finish page did not start the application";
    const DWORD appPid = WindowPid(hApp);
    HANDLE hFirstApp = OpenProcess(SYNCHRONIZE, FALSE, appPid);
    Process oldUninst = StartCopy(standin, TempRoot() + L"\\KeloUninstCopy", Product::kUninstExe);
    Step("update: \"检查更新\" in the application");
    PostMessageW(hApp, WM_COMMAND, kStandinCheckUpdate, 0);
    HWND hStrip = WaitForTopWindow(nullptr, UpdateTitle().c_str(), 0, 20000);
    ASSERT_TRUE(hStrip) << "no update strip";
    HANDLE hUpdater = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, WindowPid(hStrip));
    EXPECT_EQ(WaitForSingleObject(hFirstApp, 15000), WAIT_OBJECT_0) << "the updater left the application running";
    CloseHandle(hFirstApp);
    ASSERT_EQ(WaitForSingleObject(hUpdater, 60000), WAIT_OBJECT_0) << "the updater did not finish";
    DWORD code = 1;
    GetExitCodeProcess(hUpdater, &code);
    CloseHandle(hUpdater);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ReadHklm(Product::kRegProductKey, Product::kValVersion), L"1002") << "the update did not land";
    EXPECT_TRUE(Ended(oldUninst)) << "the updater left the suite's uninstaller running";
    ExpectForeignRunning("the update");

    // ------------------------------------------------------------ uninstall
    hApp = WaitForTopWindow(kStandinClass, Product::kDefaultAppName, 0, 20000);
    ASSERT_TRUE(hApp) << "the updater did not restart the application";
    HANDLE hRestartedApp = OpenProcess(SYNCHRONIZE, FALSE, WindowPid(hApp));
    Process strayUpdater = StartCopy(standin, TempRoot() + L"\\KeloUpdate_foreign2", Product::kUpdateExe);
    Step("uninstall: starting %ls", inst.uninstallString.c_str());
    Process uninst;
    uninst.StartElevated(ExeFromCommand(inst.uninstallString), L"", L"");
    HWND hDlg = WaitForTopWindow(nullptr, UninstTitle().c_str(), 0, 30000);
    ASSERT_TRUE(hDlg) << "no uninstaller window";
    ASSERT_TRUE(WaitUninstForm(hDlg)) << "the uninstaller's form was not shown";
    ClickControl(hDlg, UninstLayout(), L"btnUnInstall", 300);
    EXPECT_TRUE(receiver.WaitForCount(1, 60000)) << "the uninstallation did not end with its report";
    EXPECT_EQ(WaitForSingleObject(hRestartedApp, 15000), WAIT_OBJECT_0) << "the uninstaller left the application";
    CloseHandle(hRestartedApp);
    EXPECT_TRUE(Ended(strayUpdater)) << "the uninstaller left the suite's updater running";
    ExpectForeignRunning("the uninstallation");
    ASSERT_TRUE(WaitUninstFinished(hDlg)) << "the uninstaller's last page was not shown";
    ClickControl(hDlg, UninstLayout(), L"btnOver", 300);
    EXPECT_EQ(uninst.WaitExit(20000), 0u);
    EXPECT_TRUE(WaitFor([&] { return !DirExists(inst.dir); }, 30000)) << "the installation folder is still there";
    ExpectForeignRunning("the self-deletion");

    SetEnvironmentVariableW(kUpdateSourceVar, nullptr);
    RemoveTree(TempRoot() + L"\\KeloUpdate_foreign1");
    RemoveTree(TempRoot() + L"\\KeloUpdate_foreign2");
    RemoveTree(TempRoot() + L"\\KeloUninstCopy");
    RemoveTree(delivery);
}

}  // namespace
