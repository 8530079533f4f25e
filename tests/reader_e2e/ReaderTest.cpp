// The three programs as a screen reader meets them. From this process, as
// Narrator or NVDA do from theirs: each window's client object through
// AccessibleObjectFromWindow, its children through AccessibleChildren, their
// names, roles, states and values; the default actions; and the WinEvents
// the programs raise, heard through SetWinEventHook. Every page of the setup
// program (with its message box), of the uninstaller and of the updater's
// strip is compared with a table of what a reader must find there.
#include <gtest/gtest.h>

#include <objbase.h>
#include <oleacc.h>

#include <string>
#include <vector>

#include "AccReader.h"
#include "E2eSupport.h"
#include "Product.h"
#include "SetupE2e.h"

using namespace e2e;

namespace {

// The wait for the overwrite message box.
const DWORD kPageTimeoutMs = 20000;

// Converts to GBK so Chinese text prints readably in failure messages under code page 936.
std::string Narrow(const std::wstring& s) { return ToGbk(s); }

// What a reader must find on a page: the children in order, each with its
// name and role, states that must be set and states that must not.
struct Expect {
    // Compared with the child at the same position in Children.
    const wchar_t* name;
    long role;
    // Every bit of set must be on, and every bit of clear must be off.
    long set;
    long clear;
};

// CheckPage adds it to every clear mask, so each listed child must be visible.
const long kShown = STATE_SYSTEM_INVISIBLE;  // as "clear": the child shows

void CheckPage(const Reader& r, const std::vector<Expect>& expected) {
    const std::vector<AccItem> items = r.Children();
    // Stops before the loop if the counts differ, so the indexed reads below stay in range.
    ASSERT_EQ(items.size(), expected.size()) << Describe(items);
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(Narrow(expected[i].name));
        EXPECT_EQ(items[i].name, expected[i].name) << Describe(items);
        EXPECT_EQ(items[i].role, expected[i].role) << Narrow(RoleText(items[i].role));
        // For example, set kFocusable|kChecked passes only when both bits are on.
        EXPECT_EQ(items[i].state & expected[i].set, expected[i].set) << std::hex << items[i].state;
        EXPECT_EQ(items[i].state & (expected[i].clear | kShown), 0) << std::hex << items[i].state;
    }
}

class ReaderTest : public ::testing::Test {
protected:
    // Each test starts with no registered installation and no default folder. The apartment serves
    // the Reader objects used on this thread.
    void SetUp() override {
        ASSERT_EQ(GetACP(), 936u) << "the tests need the zh_CN locale (ANSI code page 936)";
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ForgetInstallation();
        RemoveTree(DefaultFolder());
    }
    // Processes are killed before the folders are removed, since Windows does not delete the file
    // of a running executable.
    void TearDown() override {
        KillAll(Product::kSetupExe);
        KillAll(Product::kUninstExe);
        KillAll(Product::kUpdateExe);
        KillAll(Product::kMainExe);
        RemoveTree(DefaultFolder());
        ForgetInstallation();
        CoUninitialize();
    }
};

const long kChecked = STATE_SYSTEM_CHECKED;
const long kOff = STATE_SYSTEM_UNAVAILABLE;
const long kFocusable = STATE_SYSTEM_FOCUSABLE;

// ---------------------------------------------------------------- the setup program

TEST_F(ReaderTest, SetupPagesReadAndDrivenThroughTheirObjects) {
    const std::wstring folder = CopyDelivery(L"reader");
    ASSERT_FALSE(folder.empty());
    SetupRun run(folder);
    ASSERT_TRUE(run.Start());
    const HWND hWnd = run.Window();
    // Started once the window exists and listening to the setup process; every event checked below
    // comes after this.
    EventLog events(run.Proc().Pid());
    Reader r;
    // Then waits for the page's controls, which may appear after the window does.
    ASSERT_TRUE(r.Open(hWnd)) << "the window answers no accessible object";
    ASSERT_TRUE(WaitChild(r, L"立即安装", ROLE_SYSTEM_PUSHBUTTON));

    // The window's client: named after the window.
    const AccItem self = r.Item(CHILDID_SELF);
    EXPECT_EQ(self.name, SetupTitle());
    EXPECT_EQ(self.role, ROLE_SYSTEM_CLIENT);

    // Children in the order AccessibleChildren gives them. The agreement box starts ticked, and
    // the path edit must not be read-only.
    const std::vector<Expect> folderPage = {
        {L"选择安装路径", ROLE_SYSTEM_PROPERTYPAGE, 0, 0},
        {L"KeloPDF阅读器", ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY, 0},
        {L"安装路径：", ROLE_SYSTEM_STATICTEXT, 0, 0},
        {L"安装路径", ROLE_SYSTEM_TEXT, kFocusable, STATE_SYSTEM_READONLY},
        {L"浏览", ROLE_SYSTEM_PUSHBUTTON, kFocusable, kOff},
        {L"立即安装", ROLE_SYSTEM_PUSHBUTTON, kFocusable, kOff},
        {L"已阅读并同意", ROLE_SYSTEM_CHECKBUTTON, kFocusable | kChecked, kOff},
        {L"用户许可协议", ROLE_SYSTEM_LINK, kFocusable | STATE_SYSTEM_LINKED, 0},
        {L"最小化", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
        {L"关闭", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
    };
    {
        SCOPED_TRACE("page 0");
        CheckPage(r, folderPage);
    }
    // Ids are taken while the page shows, since IdOf sees only shown children.
    const long idPath = r.IdOf(L"安装路径", ROLE_SYSTEM_TEXT);
    EXPECT_EQ(r.Item(idPath).value, DefaultFolder()) << "the edit's value is the folder";
    const long idInstall = r.IdOf(L"立即安装", ROLE_SYSTEM_PUSHBUTTON);
    const long idAgree = r.IdOf(L"已阅读并同意", ROLE_SYSTEM_CHECKBUTTON);
    EXPECT_EQ(r.Item(idInstall).action, L"按下");
    // The action names the opposite of the box's current state, as the check after unticking
    // shows.
    EXPECT_EQ(r.Item(idAgree).action, L"取消勾选");
    EXPECT_EQ(r.Focus(), idPath) << "the keyboard starts at the path";
    // Its place on the screen is the control's.
    const RECT rcInstall = r.Location(idInstall);
    RECT rcWnd = {};
    GetWindowRect(hWnd, &rcWnd);
    EXPECT_EQ(rcInstall.left - rcWnd.left, 1 + 235);  // the body's 1-pixel inset
    EXPECT_EQ(rcInstall.top - rcWnd.top, 1 + 276);
    EXPECT_EQ(rcInstall.right - rcInstall.left, 180);
    EXPECT_EQ(rcInstall.bottom - rcInstall.top, 35);

    // Ticking through the object: the box clears, "立即安装" greys out, and
    // readers hear both.
    ASSERT_TRUE(r.DoDefaultAction(idAgree));
    // Polled because the program may update the state after the call returns.
    EXPECT_TRUE(WaitFor([&] { return (r.Item(idAgree).state & kChecked) == 0; }, 5000)) << "not cleared";
    EXPECT_TRUE(WaitFor([&] { return (r.Item(idInstall).state & kOff) != 0; }, 5000)) << "not greyed out";
    EXPECT_EQ(r.Item(idAgree).action, L"勾选");
    EXPECT_TRUE(events.WaitFor(EVENT_OBJECT_STATECHANGE, hWnd, idAgree)) << "no state change heard";
    EXPECT_TRUE(events.WaitFor(EVENT_OBJECT_STATECHANGE, hWnd, idInstall)) << "no state change heard";
    // The greyed-out button also drops its focusable bit.
    EXPECT_NE(r.Item(idInstall).state & kFocusable, kFocusable);
    EXPECT_FALSE(r.DoDefaultAction(idInstall)) << "a greyed-out button does nothing";
    // Ticked again so that the install button works later in the test.
    ASSERT_TRUE(r.DoDefaultAction(idAgree));
    EXPECT_TRUE(WaitFor([&] { return (r.Item(idAgree).state & kChecked) != 0; }, 5000)) << "not ticked again";
    EXPECT_TRUE(WaitFor([&] { return (r.Item(idInstall).state & kOff) == 0; }, 5000));

    // The licence link shows the licence page: pages come and go for readers.
    const long idFolderPage = r.IdOf(L"选择安装路径", ROLE_SYSTEM_PROPERTYPAGE);
    ASSERT_TRUE(r.DoDefaultAction(r.IdOf(L"用户许可协议", ROLE_SYSTEM_LINK)));
    ASSERT_TRUE(WaitChild(r, L"返回", ROLE_SYSTEM_PUSHBUTTON));
    {
        SCOPED_TRACE("page 1");
        CheckPage(r, {
                         {L"用户许可协议", ROLE_SYSTEM_PROPERTYPAGE, 0, 0},
                         {L"返回", ROLE_SYSTEM_PUSHBUTTON, kFocusable | STATE_SYSTEM_FOCUSED, 0},
                         {L"用户许可协议", ROLE_SYSTEM_STATICTEXT, 0, 0},
                         {L"用户许可协议", ROLE_SYSTEM_TEXT, kFocusable | STATE_SYSTEM_READONLY, 0},
                         {L"最小化", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                         {L"关闭", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                     });
    }
    const long idLicencePage = r.IdOf(L"用户许可协议", ROLE_SYSTEM_PROPERTYPAGE);
    const long idBack = r.IdOf(L"返回", ROLE_SYSTEM_PUSHBUTTON);
    EXPECT_TRUE(Contains(r.Item(r.IdOf(L"用户许可协议", ROLE_SYSTEM_TEXT)).value, L"许可范围"))
        << "the licence text is the edit's value";
    EXPECT_TRUE(events.WaitFor(EVENT_OBJECT_HIDE, hWnd, idFolderPage)) << "the first page's hiding not heard";
    EXPECT_TRUE(events.WaitFor(EVENT_OBJECT_SHOW, hWnd, idLicencePage)) << "the licence page's showing not heard";
    EXPECT_TRUE(events.WaitFor(EVENT_OBJECT_FOCUS, hWnd, idBack)) << "the focus on \"返回\" not heard";
    // The folder page's id, taken while it showed, still answers through Item once hidden, now
    // with STATE_SYSTEM_INVISIBLE.
    EXPECT_EQ(r.Item(idFolderPage).state & STATE_SYSTEM_INVISIBLE, STATE_SYSTEM_INVISIBLE) << "a hidden page";
    ASSERT_TRUE(r.DoDefaultAction(idBack));
    ASSERT_TRUE(WaitChild(r, L"立即安装", ROLE_SYSTEM_PUSHBUTTON));

    // "立即安装" through its object installs; the bar's value follows.
    ASSERT_TRUE(r.DoDefaultAction(idInstall));
    // Collects each distinct bar value seen while polling every 20 ms, until the finish button
    // shows or 60 s pass. The wait's result is not checked because the checks below fail if the
    // page never came.
    std::vector<int> values;
    WaitFor(
        [&] {
            const long id = r.IdOf(L"安装进度", ROLE_SYSTEM_PROGRESSBAR);
            if (id != 0) {
                const int v = _wtoi(r.Item(id).value.c_str());
                if (values.empty() || values.back() != v) values.push_back(v);
            }
            return r.IdOf(L"安装完成", ROLE_SYSTEM_PUSHBUTTON) != 0;
        },
        60000, 20);
    // For example, 5, 30, 100 passes, but 30 followed by 5 fails.
    for (size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i - 1], values[i]) << "the bar went back";
    // The bar is hidden with its page now, but keeps its id and its value.
    const long idProgress = r.FindAny(L"安装进度", ROLE_SYSTEM_PROGRESSBAR);
    // FindAny is used because the bar's page is hidden, so IdOf would return 0.
    ASSERT_NE(idProgress, 0) << "no progress bar heard of";
    EXPECT_EQ(r.Item(idProgress).value, L"100%");
    // At least four value changes must be heard on the bar.
    EXPECT_TRUE(events.WaitFor(EVENT_OBJECT_VALUECHANGE, hWnd, idProgress, 4))
        << "heard " << events.Count(EVENT_OBJECT_VALUECHANGE, hWnd, idProgress) << " value changes";
    {
        SCOPED_TRACE("page 3");
        CheckPage(r, {
                         {L"安装完成", ROLE_SYSTEM_PROPERTYPAGE, 0, 0},
                         {L"KeloPDF阅读器", ROLE_SYSTEM_STATICTEXT, 0, 0},
                         {L"安装完成", ROLE_SYSTEM_PUSHBUTTON, kFocusable | STATE_SYSTEM_FOCUSED, 0},
                         {L"最小化", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                         {L"关闭", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                     });
    }
    // Installing registered the uninstall entry.
    EXPECT_TRUE(HklmKeyExists(Product::kRegUninstallKey));
    ASSERT_TRUE(r.DoDefaultAction(r.IdOf(L"安装完成", ROLE_SYSTEM_PUSHBUTTON)));
    EXPECT_TRUE(run.WaitExit(20000));
    // Finishing starts the installed program.
    EXPECT_TRUE(WaitFor([] { return IsProcessRunning(Product::kMainExe); }, 20000)) << "the reader was not started";
    r.Close();
    RemoveTree(folder);
}

TEST_F(ReaderTest, SetupProgressPageAndMessageBoxAsAReaderFindsThem) {
    // A registered installation: "立即安装" asks first.
    ASSERT_TRUE(MakeDirs(DefaultFolder()));
    ASSERT_TRUE(WriteFileBytes(DefaultFolder() + L"\\KeloPdfReader.exe", "old"));
    ASSERT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValInstallDir, DefaultFolder()));
    // An empty payload: the installation stops on the progress page.
    const std::wstring folder = CopyDelivery(L"reader_box");
    ASSERT_FALSE(folder.empty());
    // Without the payload folder, the copy step fails.
    RemoveTree(folder + L"\\" + Product::kPayloadFolder);
    SetupRun run(folder);
    ASSERT_TRUE(run.Start());
    Reader r;
    ASSERT_TRUE(r.Open(run.Window()));
    ASSERT_TRUE(WaitChild(r, L"立即安装", ROLE_SYSTEM_PUSHBUTTON));
    ASSERT_TRUE(r.DoDefaultAction(r.IdOf(L"立即安装", ROLE_SYSTEM_PUSHBUTTON)));

    // The message box is a separate window, so it gets its own Reader.
    const HWND hBox = run.WaitMessageBox(kPageTimeoutMs);
    ASSERT_NE(hBox, nullptr);
    Reader box;
    ASSERT_TRUE(box.Open(hBox));
    {
        SCOPED_TRACE("message box");
        CheckPage(box, {
                           {L"提示", ROLE_SYSTEM_STATICTEXT, 0, 0},
                           {L"您计算机已经安装过\n确定要覆盖安装吗?", ROLE_SYSTEM_STATICTEXT, 0, 0},
                           {L"否", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                           {L"是", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                           {L"关闭", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                       });
    }
    EXPECT_EQ(box.Item(CHILDID_SELF).name, L"提示");
    ASSERT_TRUE(box.DoDefaultAction(box.IdOf(L"是", ROLE_SYSTEM_PUSHBUTTON)));
    // Released before the box's window goes away.
    box.Close();
    ASSERT_TRUE(WaitChild(r, L"安装进度", ROLE_SYSTEM_PROGRESSBAR));
    {
        SCOPED_TRACE("page 2");
        CheckPage(r, {
                         {L"正在安装", ROLE_SYSTEM_PROPERTYPAGE, 0, 0},
                         {L"KeloPDF阅读器", ROLE_SYSTEM_STATICTEXT, 0, 0},
                         {L"安装进度", ROLE_SYSTEM_PROGRESSBAR, STATE_SYSTEM_READONLY, kFocusable},
                         {L"正在安装中...", ROLE_SYSTEM_STATICTEXT, 0, 0},
                         {L"最小化", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                         {L"关闭", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                     });
    }
    // The copy failed: the page stays, with the bar at the last step.
    const long idProgress = r.IdOf(L"安装进度", ROLE_SYSTEM_PROGRESSBAR);
    // Polled until the bar settles at its last value.
    EXPECT_TRUE(WaitFor([&] { return r.Item(idProgress).value == L"5%"; }, 10000)) << Narrow(r.Item(idProgress).value);
    // CHILDID_SELF (0) is expected because no control on this page takes the keyboard.
    EXPECT_EQ(r.Focus(), CHILDID_SELF) << "a page without controls leaves the keyboard with the window";
    r.Close();
    RemoveTree(folder);
}

// ---------------------------------------------------------------- the uninstaller

TEST_F(ReaderTest, UninstallerPagesReadAndTheFormFilledThroughTheObjects) {
    // Listening before the uninstall starts, so the report is caught.
    ReportReceiver receiver(KELO_E2E_REPORT_PORT);
    ASSERT_TRUE(receiver.IsListening());
    const std::wstring delivery = MakeTestDelivery(L"KeloReaderUninst");
    ASSERT_FALSE(delivery.empty());
    Installation inst;
    ASSERT_TRUE(InstallThroughSetup(delivery, L"reader", inst));
    // The installed program is stopped so it holds no files during the uninstall.
    WaitFor([] { return IsProcessRunning(Product::kMainExe); }, 10000);
    KillAll(Product::kMainExe);

    Process p;
    p.StartElevated(ExeFromCommand(inst.uninstallString), L"", L"");
    const HWND hDlg = WaitForVisibleWindow(nullptr, UninstTitle().c_str(), 0, 30000);
    ASSERT_TRUE(hDlg);
    // The pid is taken from the dialog window itself.
    EventLog events(WindowPid(hDlg));
    Reader r;
    ASSERT_TRUE(r.Open(hDlg));
    ASSERT_TRUE(WaitChild(r, L"提交并卸载", ROLE_SYSTEM_PUSHBUTTON));
    {
        SCOPED_TRACE("form");
        CheckPage(r, {
                         {L"卸载反馈", ROLE_SYSTEM_PROPERTYPAGE, 0, 0},
                         {L"您遇到的问题", ROLE_SYSTEM_STATICTEXT, 0, 0},
                         {L"功能不好用，我要吐槽", ROLE_SYSTEM_CHECKBUTTON, kFocusable, kChecked},
                         {L"KeloPDF多次异常关闭", ROLE_SYSTEM_CHECKBUTTON, kFocusable, kChecked},
                         {L"我想直接卸载软件", ROLE_SYSTEM_CHECKBUTTON, kFocusable, kChecked},
                         {L"邮箱/手机号", ROLE_SYSTEM_TEXT, kFocusable, STATE_SYSTEM_READONLY},
                         {L"您的宝贵建议", ROLE_SYSTEM_TEXT, kFocusable, STATE_SYSTEM_READONLY},
                         {L"再试试看", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                         {L"提交并卸载", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                         {L"KeloPDF阅读器", ROLE_SYSTEM_STATICTEXT, 0, 0},
                         {L"关闭", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                     });
    }
    const long idFunction = r.IdOf(L"功能不好用，我要吐槽", ROLE_SYSTEM_CHECKBUTTON);
    ASSERT_TRUE(r.DoDefaultAction(idFunction));
    EXPECT_TRUE(WaitFor([&] { return (r.Item(idFunction).state & kChecked) != 0; }, 5000));
    EXPECT_TRUE(events.WaitFor(EVENT_OBJECT_STATECHANGE, hDlg, idFunction));
    const long idContact = r.IdOf(L"邮箱/手机号", ROLE_SYSTEM_TEXT);
    ASSERT_TRUE(r.SetValue(idContact, L"reader@example.com"));
    // Read back through the same object.
    EXPECT_EQ(r.Item(idContact).value, L"reader@example.com");
    // The reader moves the keyboard: the focus goes where it says.
    ASSERT_TRUE(r.TakeFocus(idContact));
    EXPECT_EQ(r.Focus(), idContact);
    EXPECT_TRUE(events.WaitFor(EVENT_OBJECT_FOCUS, hDlg, idContact));

    ASSERT_TRUE(r.DoDefaultAction(r.IdOf(L"提交并卸载", ROLE_SYSTEM_PUSHBUTTON)));
    // Submitting replaces the form with the progress page.
    ASSERT_TRUE(WaitChild(r, L"卸载进度", ROLE_SYSTEM_PROGRESSBAR, 10000));
    const long idProgress = r.IdOf(L"卸载进度", ROLE_SYSTEM_PROGRESSBAR);
    ASSERT_TRUE(receiver.WaitForCount(1, 60000)) << "no report";
    const std::string json = ReportJson(receiver.Body(0));
    // Both answers given through the objects must arrive in the report.
    EXPECT_NE(json.find("\"function_not_good\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"phone_or_email\":\"reader@example.com\""), std::string::npos) << json;
    // The status line below the bar changes its text: readers hear it by name.
    ASSERT_TRUE(WaitChild(r, L"卸载完成", ROLE_SYSTEM_PUSHBUTTON));
    EXPECT_TRUE(events.WaitFor(EVENT_OBJECT_VALUECHANGE, hDlg, idProgress, 3));
    // Collects every static text other than the two fixed captions; exactly one must be left, the
    // status line.
    std::vector<AccItem> all;
    for (long id = 1; id < 64; ++id) {
        const AccItem it = r.Item(id);
        if (it.role == ROLE_SYSTEM_STATICTEXT && it.name != L"KeloPDF阅读器" && it.name != L"您遇到的问题")
            all.push_back(it);
    }
    ASSERT_EQ(all.size(), 1u) << "the status line: " << Describe(all);
    // Its text changes are heard as name changes.
    EXPECT_GE(events.Count(EVENT_OBJECT_NAMECHANGE, hDlg, all[0].id), 3u) << "the status changes not heard";
    EXPECT_EQ(r.Item(idProgress).value, L"100%");
    {
        SCOPED_TRACE("finished");
        CheckPage(r, {
                         {L"卸载完成", ROLE_SYSTEM_PROPERTYPAGE, 0, 0},
                         {L"卸载完成", ROLE_SYSTEM_PUSHBUTTON, kFocusable | STATE_SYSTEM_FOCUSED, 0},
                         {L"KeloPDF阅读器", ROLE_SYSTEM_STATICTEXT, 0, 0},
                         {L"关闭", ROLE_SYSTEM_PUSHBUTTON, kFocusable, 0},
                     });
    }
    ASSERT_TRUE(r.DoDefaultAction(r.IdOf(L"卸载完成", ROLE_SYSTEM_PUSHBUTTON)));
    // The uninstaller must exit with code 0.
    EXPECT_EQ(p.WaitExit(20000), 0u);
    p.Close();
    r.Close();
    // The folder disappears after the uninstaller exits, so it is polled.
    EXPECT_TRUE(WaitFor([&] { return !DirExists(inst.dir); }, 30000));
    RemoveTree(delivery);
}

// ---------------------------------------------------------------- the updater

TEST_F(ReaderTest, UpdaterStripIsReadAndItsLastWordHeard) {
    // The payload and the library in a folder of their own; the large
    // package keeps the strip up for a few seconds.
    const std::wstring dir = L"C:\\KeloReaderUpdate";
    // A fixed folder, cleared first so files from an earlier run do not remain.
    RemoveTree(dir);
    ASSERT_TRUE(CopyTree(DeliveryDir() + L"\\" + Product::kPayloadFolder, dir));
    ASSERT_TRUE(CopyFileW((DeliveryDir() + L"\\DuiLib.dll").c_str(), (dir + L"\\DuiLib.dll").c_str(), FALSE));
    // The updater acts only on the installation that the product key records.
    ASSERT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValInstallDir, dir));
    // Points the updater at the large test package.
    SetEnvironmentVariableW(kUpdateSourceVar, (ModuleDir() + L"\\update_packages\\large").c_str());
    Process app;
    ASSERT_TRUE(app.Start(dir + L"\\" + Product::kMainExe, L"", dir));
    // Only the handle is closed; the program keeps running until KillAll.
    app.Close();
    const HWND hApp = WaitForTopWindow(kStandinClass, Product::kDefaultAppName, 0, 20000);
    ASSERT_TRUE(hApp);
    // Sends the check-update command to the program's window, which brings up the strip.
    PostMessageW(hApp, WM_COMMAND, kStandinCheckUpdate, 0);
    const HWND hStrip = WaitForTopWindow(nullptr, UpdateTitle().c_str(), 0, 20000);
    ASSERT_TRUE(hStrip);
    EventLog events(WindowPid(hStrip));
    Reader r;
    ASSERT_TRUE(r.Open(hStrip));
    // The strip has one child, a read-only static text that is not focusable.
    CheckPage(r, {{L"KeloPDF正在升级...", ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY, kFocusable}});
    const long idStatus = r.IdOf(L"KeloPDF正在升级...", ROLE_SYSTEM_STATICTEXT);
    EXPECT_EQ(r.Item(CHILDID_SELF).name, UpdateTitle());
    // "升级完成" comes just before the strip goes.
    EXPECT_TRUE(events.WaitFor(EVENT_OBJECT_NAMECHANGE, hStrip, idStatus, 1, 60000)) << "the last word not heard";
    // The strip closes after its last word, so the object is released here.
    r.Close();
    KillAll(Product::kMainExe);
    // Cleared so that later runs do not pick up the package.
    SetEnvironmentVariableW(kUpdateSourceVar, nullptr);
    // The updater must be gone before its folder can be removed.
    WaitFor([&] { return !IsProcessRunning(Product::kUpdateExe); }, 30000);
    RemoveTree(dir);
}

}  // namespace
