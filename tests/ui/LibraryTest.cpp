// What the programs rely on from DuiLib and the window base, shown on the
// real layouts of the skins: skin loading from the "ZIPRES" resource,
// controls by name, notifications and their order, keys, modal codes, the
// message loop, the final message, custom messages, tabs, caption, shadow,
// fonts and the native edits.
#include <gtest/gtest.h>

#include <richedit.h>

#include <memory>

#include "UiTestUtil.h"

using namespace DuiLib;
using namespace uitest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new uitest::LibraryEnvironment);

// A window of one layout, destroyed (if still there) after the test.
class WindowTest : public OneWindowTest {
protected:
    WindowTest() : OneWindowTest(L"KeloUiLibWnd", 60, 60) {}
};

// ---------------------------------------------------------------- skins and names

struct LayoutCase {
    const wchar_t* layout;
    UINT zipId;
    const wchar_t* zipName;
    int width, height;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> controls;  // name, class
};

class LayoutLoadTest : public WindowTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutLoadTest, LoadsFromTheZipResourceByIdAndFindsControlsByName) {
    // Each case runs in a fresh window, so the checks below see only this one load of the layout.
    const LayoutCase& c = GetParam();
    CTestWnd* w = Open(c.layout, c.zipId, c.zipName);
    ASSERT_TRUE(IsWindow(w->GetHWND()));
    // The window must report UILIB_ZIPRESOURCE, and the paint manager must name the zip that was
    // opened, so a wrong resource id or zip name fails here before any control is looked up.
    EXPECT_EQ(w->GetResourceType(), UILIB_ZIPRESOURCE);
    EXPECT_STREQ(CPaintManagerUI::GetResourceZip(), c.zipName);
    // initCount counts the window's init callbacks, so a layout loaded once gives 1; 0 would mean
    // the init callback never ran, and 2 would mean it ran twice.
    EXPECT_EQ(w->initCount, 1);
    RECT rc = {};
    GetWindowRect(w->GetHWND(), &rc);
    // The outer rectangle is compared, not the client area, so the sizes in the cases are the
    // sizes the layout gives the whole window.
    EXPECT_EQ(rc.right - rc.left, c.width) << "the layout's window size takes over";
    EXPECT_EQ(rc.bottom - rc.top, c.height);
    // Each pair is a control name and a DuiLib class name, checked in the order the case lists
    // them.
    for (const auto& ctl : c.controls) {
        CControlUI* p = w->PM().FindControl(ctl.first);
        // ASSERT ends the case at the first missing name, because the GetInterface call below
        // would otherwise go through a null pointer.
        ASSERT_NE(p, nullptr) << "control " << testing::PrintToString(std::wstring(ctl.first));
        // GetInterface answers non-null when the control is of the named class, so this checks
        // each control's type as well as its name.
        EXPECT_NE(p->GetInterface(ctl.second), nullptr)
            << testing::PrintToString(std::wstring(ctl.first)) << " is not a "
            << testing::PrintToString(std::wstring(ctl.second));
    }
}

// Five cases: the two main dialogs (650 by 402), the two message-box layouts (320 by 310) and the
// update strip (400 by 40), taken from three zip resources.
INSTANTIATE_TEST_SUITE_P(
    Skins, LayoutLoadTest,
    ::testing::Values(
        LayoutCase{L"SetupDlg.xml",
                   kSetupZipId,
                   L"SetupSkin.zip",
                   650,
                   402,
                   {{L"mainTab", DUI_CTR_TABLAYOUT},
                    {L"editPath", DUI_CTR_EDIT},
                    {L"btnSelPath", DUI_CTR_BUTTON},
                    {L"btnInstall", DUI_CTR_BUTTON},
                    {L"ckOk", DUI_CTR_CHECKBOX},
                    {L"btnProtocal", DUI_CTR_BUTTON},
                    {L"editProtocal", DUI_CTR_RICHEDIT},
                    {L"btnBack", DUI_CTR_BUTTON},
                    {L"instProgress", DUI_CTR_PROGRESS},
                    {L"labelInstallTip", DUI_CTR_LABEL},
                    {L"btnStartExe", DUI_CTR_BUTTON},
                    {L"minBtn", DUI_CTR_BUTTON},
                    {L"closeBtn", DUI_CTR_BUTTON}}},
        LayoutCase{L"MsgBoxDlg.xml",
                   kSetupZipId,
                   L"SetupSkin.zip",
                   320,
                   310,
                   {{L"msgTitleLabel", DUI_CTR_LABEL},
                    {L"msgLabel", DUI_CTR_TEXT},
                    {L"closeBtn", DUI_CTR_BUTTON},
                    {L"mainTab", DUI_CTR_TABLAYOUT},
                    {L"btnNo", DUI_CTR_BUTTON},
                    {L"btnYes", DUI_CTR_BUTTON},
                    {L"btnSingleYes", DUI_CTR_BUTTON},
                    {L"btnCancel", DUI_CTR_BUTTON},
                    {L"btnOk", DUI_CTR_BUTTON},
                    {L"btnSingleOk", DUI_CTR_BUTTON}}},
        LayoutCase{L"UninstDlg.xml",
                   kUninstZipId,
                   L"UninstSkin.zip",
                   650,
                   402,
                   {{L"mainTab", DUI_CTR_TABLAYOUT},
                    {L"uninstProgress", DUI_CTR_PROGRESS},
                    {L"txtStatus", DUI_CTR_LABEL},
                    {L"edit_contact", DUI_CTR_RICHEDIT},
                    {L"edit_suggestion", DUI_CTR_RICHEDIT},
                    {L"ck_function", DUI_CTR_CHECKBOX},
                    {L"ck_aways_close", DUI_CTR_CHECKBOX},
                    {L"ck_direct_uninstall", DUI_CTR_CHECKBOX},
                    {L"btnCancel", DUI_CTR_BUTTON},
                    {L"btnUnInstall", DUI_CTR_BUTTON},
                    {L"btnOver", DUI_CTR_BUTTON},
                    {L"closeBtn", DUI_CTR_BUTTON}}},
        LayoutCase{L"UninstMsgDlg.xml",
                   kUninstZipId,
                   L"UninstSkin.zip",
                   320,
                   310,
                   {{L"msgTitleLabel", DUI_CTR_LABEL}, {L"msgLabel", DUI_CTR_TEXT}, {L"mainTab", DUI_CTR_TABLAYOUT}}},
        LayoutCase{L"UpdateDlg.xml", kUpdateZipId, L"UpdateSkin.zip", 400, 40, {{L"txtStatus", DUI_CTR_LABEL}}}));

// The strings must match the layout character for character. FindControl is not checked for null
// here, so the names rely on the layout test above.
TEST_F(WindowTest, LayoutTextsAreTheSkinsOwn) {
    CTestWnd* w = OpenSetup();
    const std::pair<const wchar_t*, const wchar_t*> texts[] = {
        {L"btnInstall", L"立即安装"},           {L"ckOk", L"已阅读并同意"},
        {L"btnProtocal", L"用户许可协议"},      {L"btnBack", L"返回"},
        {L"labelInstallTip", L"正在安装中..."}, {L"btnStartExe", L"安装完成"}};
    for (const auto& t : texts) EXPECT_STREQ(w->PM().FindControl(t.first)->GetText(), t.second);
}

// With a resource id that is not in the program, the window is still created, but the layout does
// not load, so FindControl finds nothing.
TEST_F(WindowTest, AResourceIdTheProgramLacksGivesNoLayout) {
    CTestWnd* w = Open(L"SetupDlg.xml", 999, L"Missing.zip");
    ASSERT_TRUE(IsWindow(w->GetHWND()));
    EXPECT_EQ(w->PM().FindControl(L"mainTab"), nullptr);
}

// The update strip must carry WS_EX_LAYERED in its extended style, and its label must show the
// skin's own status text.
TEST_F(WindowTest, UpdateStripIsALayeredWindow) {
    CTestWnd* w = Open(L"UpdateDlg.xml", kUpdateZipId, L"UpdateSkin.zip");
    EXPECT_TRUE(GetWindowLongPtrW(w->GetHWND(), GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_STREQ(w->Find<CLabelUI>(L"txtStatus")->GetText(), L"KeloPDF正在升级...");
}

// Opening the uninstall layout loads the XML reader, a rich edit library and WIC. Each of the four
// DLLs that is loaded must come from the system folder.
TEST_F(WindowTest, SystemLibrariesComeFromTheSystemFolderOnly) {
    OpenUninst();  // a layout (XmlLite) with rich edits
    // A 32-bit program on 64-bit Windows gets its system DLLs from SysWOW64,
    // which its own view calls the system folder.
    wchar_t szSystem[MAX_PATH] = {}, szWow64[MAX_PATH] = {};
    // The path is compared with a trailing backslash, so a folder whose name merely starts the
    // same does not match. For example, "C:\Windows\System32" is 19 characters, so the first 20
    // characters are compared against "C:\Windows\System32\".
    GetSystemDirectoryW(szSystem, MAX_PATH);
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    // szWow64 stays empty outside WOW64, where the second comparison below is skipped anyway.
    if (wow64) GetSystemWow64DirectoryW(szWow64, MAX_PATH);
    const std::wstring system = szSystem, systemWow64 = szWow64;
    int found = 0;
    for (const wchar_t* name : {L"xmllite.dll", L"msftedit.dll", L"riched20.dll", L"windowscodecs.dll"}) {
        HMODULE h = GetModuleHandleW(name);
        // A DLL that is not loaded is skipped rather than failed; the count checked at the end
        // catches too few.
        if (h == NULL) continue;
        ++found;
        wchar_t szPath[MAX_PATH] = {};
        GetModuleFileNameW(h, szPath, MAX_PATH);
        std::wstring path = szPath;
        // The comparison ignores case, because the same folder can appear in a module path with
        // different letter case.
        const bool inSystem =
            _wcsnicmp(path.c_str(), (system + L"\\").c_str(), system.size() + 1) == 0 ||
            (wow64 && _wcsnicmp(path.c_str(), (systemWow64 + L"\\").c_str(), systemWow64.size() + 1) == 0);
        EXPECT_TRUE(inSystem) << testing::PrintToString(path) << " is not in the system folder";
    }
    // At least three of the four must be loaded, since only one rich edit library is required.
    EXPECT_GE(found, 3) << "XmlLite, a rich edit library and WIC are in use";
}

// ---------------------------------------------------------------- clicks and notifications

TEST_F(WindowTest, AClickNotificationNamesItsControl) {
    // Two recorders run side by side: w->clicks holds the names of the clicked controls, and the
    // notifier added below records every notification with its type.
    CTestWnd* w = OpenSetup();
    CNotifyRecorder rec;
    w->PM().AddNotifier(&rec);
    Click(w->GetHWND(), CenterOf(w->PM().FindControl(L"btnProtocal")));
    Click(w->GetHWND(), CenterOf(w->PM().FindControl(L"btnSelPath")));
    ASSERT_EQ(w->clicks.size(), 2u);
    EXPECT_EQ(w->clicks[0], L"btnProtocal");
    EXPECT_EQ(w->clicks[1], L"btnSelPath");
    // Exactly two notes are expected, so neither button may send any other notification beside its
    // click.
    ASSERT_EQ(rec.notes.size(), 2u);
    EXPECT_EQ(rec.notes[0].type, L"click");
    EXPECT_EQ(rec.notes[0].name, L"btnProtocal");
    // A click on an empty part of the page names no button.
    Click(w->GetHWND(), POINT{100, 300});
    EXPECT_EQ(w->clicks.size(), 2u);
}

TEST_F(WindowTest, ACheckBoxClickArrivesBeforeTheBoxChangesState) {
    // The click notification carries the box's old state, and selectchanged then carries the new
    // one, so a handler reading GetCheck in "click" sees the state from before the click.
    CTestWnd* w = OpenSetup();
    CCheckBoxUI* ck = w->Find<CCheckBoxUI>(L"ckOk");
    // Starting ticked makes the first click untick the box, so both directions are checked.
    ck->SetCheck(true);  // as the setup dialog ticks it
    CNotifyRecorder rec;
    w->PM().AddNotifier(&rec);
    POINT pt = CenterOf(ck);
    Click(w->GetHWND(), pt);
    ASSERT_EQ(rec.notes.size(), 2u);
    EXPECT_EQ(rec.notes[0].type, L"click");
    EXPECT_EQ(rec.notes[0].name, L"ckOk");
    EXPECT_EQ(rec.notes[0].checked, 1) << "the click shows the state from before the click";
    EXPECT_EQ(rec.notes[1].type, L"selectchanged");
    EXPECT_EQ(rec.notes[1].checked, 0);
    EXPECT_FALSE(ck->GetCheck());
    // Clearing the notes makes the second round's notes start again at index 0.
    rec.notes.clear();
    Click(w->GetHWND(), pt);
    ASSERT_EQ(rec.notes.size(), 2u);
    EXPECT_EQ(rec.notes[0].checked, 0);
    EXPECT_EQ(rec.notes[1].checked, 1);
    EXPECT_TRUE(ck->GetCheck());
}

// A disabled button gives no click notification at all. Once it is enabled again, the same point
// clicks it exactly once.
TEST_F(WindowTest, ADisabledButtonIgnoresClicks) {
    CTestWnd* w = OpenSetup();
    CButtonUI* btn = w->Find<CButtonUI>(L"btnInstall");
    btn->SetEnabled(false);
    Click(w->GetHWND(), CenterOf(btn));
    EXPECT_TRUE(w->clicks.empty());
    btn->SetEnabled(true);
    Click(w->GetHWND(), CenterOf(btn));
    ASSERT_EQ(w->clicks.size(), 1u);
    EXPECT_EQ(w->clicks[0], L"btnInstall");
}

// The messages are posted and then pumped, so they run in order through the window's queue. The
// button goes down over the button, the mouse moves to (20, 300) with the button held, and it
// comes up there, which is no click.
TEST_F(WindowTest, ButtonDownInsideAndUpOutsideIsNoClick) {
    CTestWnd* w = OpenSetup();
    POINT in = CenterOf(w->PM().FindControl(L"btnInstall"));
    PostMessageW(w->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(in.x, in.y));
    PostMessageW(w->GetHWND(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(20, 300));
    PostMessageW(w->GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(20, 300));
    Pump(150);
    EXPECT_TRUE(w->clicks.empty());
}

// ---------------------------------------------------------------- keys

class CPlainWnd : public WindowImplBase {
public:
    // Only the skin source is overridden, so key handling is WindowImplBase's own, with none of
    // the test window's changes.
    LPCTSTR GetWindowClassName() const override { return L"KeloUiLibPlain"; }
    CDuiString GetSkinFolder() override { return CDuiString(L"SetupSkin\\"); }
    CDuiString GetSkinFile() override { return CDuiString(L"MsgBoxDlg.xml"); }
    UILIB_RESOURCETYPE GetResourceType() const override { return UILIB_ZIPRESOURCE; }
    LPCTSTR GetResourceID() const override { return MAKEINTRESOURCE(kSetupZipId); }
};

// Posts key-down, character and key-up as a real key press would, then pumps 150 ms so the window
// has handled them before returning. The character is a carriage return for Enter and 27 for any
// other key, so only Escape and Enter are meant to be pressed with it.
void PressKey(HWND hWnd, WPARAM vk) {
    PostMessageW(hWnd, WM_KEYDOWN, vk, 1);
    PostMessageW(hWnd, WM_CHAR, vk == VK_RETURN ? L'\r' : 27, 1);
    PostMessageW(hWnd, WM_KEYUP, vk, 0xC0000001);
    Pump(150);
}

// The keys go both to the window and to the native edit that has the focus; the window must
// survive, and no button may be clicked.
TEST_F(WindowTest, EscapeAndEnterNeverCloseTheWindowNorPressAButton) {
    CTestWnd* w = OpenSetup();
    HWND h = w->GetHWND();
    // The last clicked button would be the "default" one if there were any.
    Click(h, CenterOf(w->PM().FindControl(L"btnInstall")));
    w->clicks.clear();
    PressKey(h, VK_ESCAPE);
    PressKey(h, VK_RETURN);
    // The edit is a native child window, so the keys posted to it bypass the paint manager's own
    // key handling.
    HWND hEdit = w->Find<CEditUI>(L"editPath")->GetNativeWindow();
    SetFocus(hEdit);
    PressKey(hEdit, VK_ESCAPE);
    PressKey(hEdit, VK_RETURN);
    Pump(100);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_TRUE(w->clicks.empty());
}

// Enter is pressed first, so the window is still there when Escape is checked; only Escape
// destroys it.
TEST(PlainWindowTest, TheBaseClassesDefaultKeyResponseClosesOnEscape) {
    // What the window base switches off: WindowImplBase alone closes on Escape.
    CPlainWnd plain;
    HWND h = plain.Create(NULL, L"plain", 0x10CF0000, 0, 60, 60, 400, 300);
    ASSERT_TRUE(IsWindow(h));
    PressKey(h, VK_RETURN);
    EXPECT_TRUE(IsWindow(h));
    PressKey(h, VK_ESCAPE);
    EXPECT_FALSE(IsWindow(h));
}

// ---------------------------------------------------------------- modal, loop, final message

CWindowWnd* g_pToClose = nullptr;
// The code CloseLater passes to Close, which ShowModal must return.
UINT g_nCloseCode = 0;
// Written by CloseLater while the modal loop runs, then read by the test after ShowModal has
// returned.
BOOL g_bOwnerEnabledDuringModal = TRUE;
// When NULL, CloseLater skips reading the owner's state.
HWND g_hOwner = NULL;

// A thread timer (no window) that is dispatched by ShowModal's own message loop. Killing it first
// makes it fire only once. It records whether the owner was enabled during the modal run, then
// closes the box with the chosen code, which ends ShowModal.
void CALLBACK CloseLater(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(NULL, id);
    if (g_hOwner) g_bOwnerEnabledDuringModal = IsWindowEnabled(g_hOwner);
    g_pToClose->Close(g_nCloseCode);
}

TEST_F(WindowTest, ShowModalReturnsTheCodeGivenToClose) {
    CTestWnd* owner = OpenSetup();
    // The codes include 77, so any value passed to Close comes back unchanged, not just the button
    // codes.
    for (UINT code : {1u, 2u, 4u, 8u, 16u, 77u}) {
        // The box is a stack object that is created anew on each pass; by the end of the pass its
        // window is gone and its final message has run.
        CTestWnd box(L"KeloUiLibModal", L"MsgBoxDlg.xml", kSetupZipId, L"SetupSkin.zip");
        box.Create(owner->GetHWND(), L"modal", 0x96C80000, 0x00040000, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                   CW_USEDEFAULT);
        g_pToClose = &box;
        g_nCloseCode = code;
        g_hOwner = owner->GetHWND();
        g_bOwnerEnabledDuringModal = TRUE;
        // With no window and id 0, SetTimer picks its own id. The 100 ms delay lets ShowModal
        // enter its loop first.
        SetTimer(NULL, 0, 100, CloseLater);
        EXPECT_EQ(box.ShowModal(), code);
        EXPECT_FALSE(g_bOwnerEnabledDuringModal) << "the owner is disabled while the box runs";
        // Once ShowModal returns, the owner must be enabled again.
        EXPECT_TRUE(IsWindowEnabled(owner->GetHWND()));
        EXPECT_FALSE(IsWindow(box.GetHWND()));
        EXPECT_TRUE(box.finalRan);
    }
    // Reset so that no later timer reads the owner of this test.
    g_hOwner = NULL;
}

// PostQuitMessage puts WM_QUIT in the queue, on which MessageLoop's GetMessage returns.
void CALLBACK QuitLater(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(NULL, id);
    PostQuitMessage(0);
}

TEST_F(WindowTest, MessageLoopReturnsOnTheQuitMessage) {
    CTestWnd* w = OpenSetup();
    // Posted before the quit, this message checks that the loop dispatches custom messages to the
    // window before it ends.
    PostMessageW(w->GetHWND(), 2026, 5, 6);
    SetTimer(NULL, 0, 100, QuitLater);
    CPaintManagerUI::MessageLoop();  // returns, or the test times out
    EXPECT_TRUE(IsWindow(w->GetHWND())) << "the quit message ends the loop, not the window";
    ASSERT_FALSE(w->custom.empty());
    EXPECT_EQ(w->custom[0].uMsg, 2026u);
}

TEST_F(WindowTest, OnFinalMessageRunsAfterTheWindowIsDestroyed) {
    CTestWnd* w = OpenSetup();
    HWND h = w->GetHWND();
    HWND hEdit = w->Find<CEditUI>(L"editPath")->GetNativeWindow();
    ASSERT_TRUE(IsWindow(hEdit));
    EXPECT_FALSE(w->finalRan);
    // DestroyWindow is synchronous, so OnFinalMessage has already run when it returns.
    DestroyWindow(h);
    EXPECT_TRUE(w->finalRan);
    // The last message of the window: its children are gone and the object
    // no longer holds the handle, so a dialog can delete itself there.
    EXPECT_EQ(w->childrenAtFinal, 0);
    EXPECT_EQ(w->hwndAtFinal, static_cast<HWND>(NULL));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(IsWindow(hEdit));
}

// A dialog that deletes itself in OnFinalMessage, as the programs' do.
class CSelfDeletingWnd : public CTestWnd {
public:
    // Keeps a pointer to a flag outside the object, because the destructor sets it after the
    // object can no longer be read.
    explicit CSelfDeletingWnd(bool* pDeleted)
        : CTestWnd(L"KeloUiLibSelfDelete", L"SetupDlg.xml", kSetupZipId, L"SetupSkin.zip"), m_pDeleted(pDeleted) {}
    ~CSelfDeletingWnd() override { *m_pDeleted = true; }

protected:
    // The base records its data first. After delete this, nothing may touch a member.
    void OnFinalMessage(HWND hWnd) override {
        CTestWnd::OnFinalMessage(hWnd);
        delete this;
    }

private:
    // Must outlive the window; the test passes its local flag.
    bool* m_pDeleted;
};

// The dialog is created on the heap as the programs create theirs.
TEST(SelfDeletingWindowTest, ClosingDeletesTheDialogAndItsShadow) {
    bool bDeleted = false;
    CSelfDeletingWnd* w = new CSelfDeletingWnd(&bDeleted);
    HWND h = w->CreateLikeProgram();
    // The shadow must exist before the close, so that its absence afterwards proves it was
    // destroyed.
    HWND hShadow = FindShadowOf(h);
    ASSERT_NE(hShadow, static_cast<HWND>(NULL));
    w->Close(1);
    // The close is handled through the message queue, so the test pumps until the destructor sets
    // the flag or 3000 ms pass.
    PumpUntil([&] { return bDeleted; }, 3000);
    EXPECT_TRUE(bDeleted);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(IsWindow(hShadow));
}

// Sent messages arrive at once, and the posted one arrives after the pump, so the three records
// come in the order 2025, 2026, WM_COPYDATA.
TEST_F(WindowTest, Messages2025And2026AndCopyDataReachHandleCustomMessageUnchanged) {
    CTestWnd* w = OpenSetup();
    HWND h = w->GetHWND();
    int record = 0;
    // The data is empty; only the pointer is compared, to show lParam arrives as it was sent.
    COPYDATASTRUCT cds = {0, 0, NULL};
    SendMessageW(h, 2025, reinterpret_cast<WPARAM>(&record), 0);
    PostMessageW(h, 2026, 0x1234, 0x5678);
    Pump(50);
    SendMessageW(h, WM_COPYDATA, 2024, reinterpret_cast<LPARAM>(&cds));
    ASSERT_EQ(w->custom.size(), 3u);
    EXPECT_EQ(w->custom[0].uMsg, 2025u);
    EXPECT_EQ(w->custom[0].wParam, reinterpret_cast<WPARAM>(&record));
    EXPECT_EQ(w->custom[0].lParam, 0);
    EXPECT_EQ(w->custom[1].uMsg, 2026u);
    EXPECT_EQ(w->custom[1].wParam, 0x1234u);
    EXPECT_EQ(w->custom[1].lParam, 0x5678);
    EXPECT_EQ(w->custom[2].uMsg, static_cast<UINT>(WM_COPYDATA));
    EXPECT_EQ(w->custom[2].wParam, 2024u);
    EXPECT_EQ(w->custom[2].lParam, reinterpret_cast<LPARAM>(&cds));
}

// ---------------------------------------------------------------- tabs, caption, shadow

TEST_F(WindowTest, SelectItemWithAndWithoutTheChangeEvent) {
    CTestWnd* w = OpenSetup();
    // Page 0 holds the path edit, and its native window is visible only while that page is shown.
    CTabLayoutUI* tab = w->Find<CTabLayoutUI>(L"mainTab");
    HWND hEdit = w->Find<CEditUI>(L"editPath")->GetNativeWindow();
    ASSERT_NE(hEdit, static_cast<HWND>(NULL));
    EXPECT_EQ(tab->GetCurSel(), 0);
    EXPECT_TRUE(IsWindowVisible(hEdit));
    CNotifyRecorder rec;
    w->PM().AddNotifier(&rec);
    // With the change event, one "tabselect" note arrives, whose wParam is the new index 2.
    EXPECT_TRUE(tab->SelectItem(2));
    Pump(100);
    ASSERT_EQ(rec.notes.size(), 1u);
    EXPECT_EQ(rec.notes[0].type, L"tabselect");
    EXPECT_EQ(rec.notes[0].wParam, 2u);
    EXPECT_EQ(rec.notes[0].lParam, 0);
    EXPECT_FALSE(IsWindowVisible(hEdit)) << "native edits of hidden pages are hidden";
    // false suppresses the event, so the note count stays 1 while the page still changes.
    EXPECT_TRUE(tab->SelectItem(1, false));
    Pump(100);
    EXPECT_EQ(rec.notes.size(), 1u);
    EXPECT_EQ(tab->GetCurSel(), 1);
    EXPECT_TRUE(IsWindowVisible(w->Find<CRichEditUI>(L"editProtocal")->GetNativeWindow()));
    // Index 4 is rejected with false.
    EXPECT_FALSE(tab->SelectItem(4));
    // Going back to page 0 without the event makes the path edit visible again.
    tab->SelectItem(0, false);
    Pump(100);
    EXPECT_TRUE(IsWindowVisible(hEdit));
}

TEST_F(WindowTest, TheCaptionAreaDragsTheWindowButItsButtonsStayButtons) {
    CTestWnd* w = OpenSetup();
    HWND h = w->GetHWND();
    RECT rc = {};
    GetWindowRect(h, &rc);
    // WM_NCHITTEST takes screen coordinates, so each client point is offset by the window's
    // top-left corner.
    auto hit = [&](POINT pt) { return SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(rc.left + pt.x, rc.top + pt.y)); };
    // The top 200 pixels drag the window, except where a control such as the close or minimize
    // button sits.
    EXPECT_EQ(hit(POINT{120, 20}), HTCAPTION);
    EXPECT_EQ(hit(POINT{320, 190}), HTCAPTION) << "the logo and title are not controls to press";
    EXPECT_EQ(hit(CenterOf(w->PM().FindControl(L"closeBtn"))), HTCLIENT);
    EXPECT_EQ(hit(CenterOf(w->PM().FindControl(L"minBtn"))), HTCLIENT);
    // Below the 200-pixel caption the window answers HTCLIENT.
    EXPECT_EQ(hit(POINT{120, 240}), HTCLIENT) << "below the 200-pixel caption";
}

// True when the shadow's rectangle equals the window's rectangle grown by 16 pixels on every side.
// For example, a window at (237, 163) needs a shadow at (221, 147).
bool ShadowMatches(HWND hShadow, HWND hWnd) {
    RECT rcShadow = {}, rcWnd = {};
    GetWindowRect(hShadow, &rcShadow);
    GetWindowRect(hWnd, &rcWnd);
    InflateRect(&rcWnd, 16, 16);
    return EqualRect(&rcShadow, &rcWnd) != FALSE;
}

TEST_F(WindowTest, TheShadowIsCreatedAndFollowsTheWindow) {
    CTestWnd* w = OpenSetup();
    HWND h = w->GetHWND();
    HWND hShadow = FindShadowOf(h);
    ASSERT_NE(hShadow, static_cast<HWND>(NULL));
    LONG_PTR ex = GetWindowLongPtrW(hShadow, GWL_EXSTYLE);
    // Layered and transparent, so the shadow is drawn with alpha and lets clicks pass through.
    EXPECT_TRUE(ex & WS_EX_LAYERED);
    EXPECT_TRUE(ex & WS_EX_TRANSPARENT) << "clicks go through the shadow";
    EXPECT_TRUE(IsWindowVisible(hShadow));
    EXPECT_TRUE(ShadowMatches(hShadow, h));

    SetWindowPos(h, NULL, 237, 163, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump(100);
    RECT rcShadow = {};
    GetWindowRect(hShadow, &rcShadow);
    // After the move the shadow sits at 237 - 16 = 221 and 163 - 16 = 147.
    EXPECT_EQ(rcShadow.left, 237 - 16);
    EXPECT_EQ(rcShadow.top, 163 - 16);
    EXPECT_TRUE(ShadowMatches(hShadow, h));

    // Only the size changes: 640 by 400 needs a shadow of 672 by 432.
    SetWindowPos(h, NULL, 0, 0, 640, 400, SWP_NOMOVE | SWP_NOZORDER);
    Pump(100);
    EXPECT_TRUE(ShadowMatches(hShadow, h)) << "the shadow follows a new size";

    // Hiding the window hides the shadow. SW_SHOWNOACTIVATE brings both back without taking
    // activation.
    ShowWindow(h, SW_HIDE);
    Pump(50);
    EXPECT_FALSE(IsWindowVisible(hShadow));
    ShowWindow(h, SW_SHOWNOACTIVATE);
    Pump(50);
    EXPECT_TRUE(IsWindowVisible(hShadow));
    // The shadow must already be gone when DestroyWindow returns.
    DestroyWindow(h);
    EXPECT_FALSE(IsWindow(hShadow));
}

TEST_F(WindowTest, TheWindowGetsTheProgramIcon) {
    CTestWnd* w = OpenSetup();
    // ICON_BIG asks for the large icon of the window.
    HICON hBig = reinterpret_cast<HICON>(SendMessageW(w->GetHWND(), WM_GETICON, ICON_BIG, 0));
    ASSERT_NE(hBig, static_cast<HICON>(NULL));
    ICONINFO ii = {};
    ASSERT_TRUE(GetIconInfo(hBig, &ii));
    BITMAP bm = {};
    GetObjectW(ii.hbmColor, sizeof(bm), &bm);
    // A color bitmap of at least 32 pixels wide with 32 bits per pixel.
    EXPECT_GE(bm.bmWidth, 32);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    // GetIconInfo hands back bitmaps that the caller must delete.
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
}

// ---------------------------------------------------------------- fonts and text input

TEST_F(WindowTest, LayoutFontsHaveChineseGlyphsEvenWithoutMicrosoftYaHei) {
    CTestWnd* w = OpenSetup();
    HDC hdc = w->PM().GetPaintDC();
    // Font ids 1 to 10 are those of the layout, and each must have glyphs for all six characters.
    for (int id = 1; id <= 10; ++id) {
        TFontInfo* f = w->PM().GetFontInfo(id);
        ASSERT_NE(f, nullptr);
        // The font is selected only for the measurement and restored before any assertion can
        // return.
        HGDIOBJ hOld = SelectObject(hdc, f->hFont);
        WORD glyphs[6] = {};
        // With GGI_MARK_NONEXISTING_GLYPHS, a missing glyph gives 0xFFFF in place of an index.
        DWORD n = GetGlyphIndicesW(hdc, L"安装卸载升级", 6, glyphs, GGI_MARK_NONEXISTING_GLYPHS);
        SelectObject(hdc, hOld);
        ASSERT_EQ(n, 6u);
        for (WORD g : glyphs)
            EXPECT_NE(g, 0xFFFF) << "font " << id << " (" << testing::PrintToString(std::wstring(f->sFontName))
                                 << ") lacks Chinese";
    }
    // Font 6 is bold and font 9 has size 36, as the layout sets them.
    EXPECT_EQ(w->PM().GetFontInfo(6)->bBold, true);
    EXPECT_EQ(w->PM().GetFontInfo(9)->iSize, 36);
}

TEST_F(WindowTest, TheLicenceStreamsIntoTheRichEditAsRtf) {
    CTestWnd* w = OpenSetup();
    CRichEditUI* re = w->Find<CRichEditUI>(L"editProtocal");
    DWORD dwSize = 0;
    // The buffer is read from the skin's resources, and the size is returned through dwSize.
    LPBYTE pData = CRenderEngine::LoadBuffer(L"protocol.rtf", dwSize);
    ASSERT_NE(pData, nullptr);
    EXPECT_GT(dwSize, 1000u);
    // The pointer and size pair is the cookie that StreamFromBuffer receives through the
    // EDITSTREAM.
    std::pair<const BYTE*, DWORD> state(pData, dwSize);
    EDITSTREAM es = {reinterpret_cast<DWORD_PTR>(&state), 0, StreamFromBuffer};
    // SF_RTF makes the control parse the markup. SFF_SELECTION puts the result at the selection of
    // the still empty control.
    re->StreamIn(SF_RTF | SFF_SELECTION, es);
    // Freed once StreamIn has returned, since the callback reads the buffer only during that call.
    CRenderEngine::FreeBuffer(pData);
    std::wstring text = re->GetText().GetData();
    // Two phrases of the licence must appear as plain text, showing the markup was parsed.
    EXPECT_NE(text.find(L"Xandel电子商务有限公司"), std::wstring::npos);
    EXPECT_NE(text.find(L"KeloPDF阅读器"), std::wstring::npos);
    EXPECT_EQ(text.find(L"\\rtf"), std::wstring::npos) << "streamed as RTF, not as text";
    // The licence control is multiline with a vertical scroll bar.
    EXPECT_TRUE(GetWindowLongPtrW(re->GetNativeWindow(), GWL_STYLE) & ES_MULTILINE);
    EXPECT_TRUE(GetWindowLongPtrW(re->GetNativeWindow(), GWL_STYLE) & WS_VSCROLL);

    // The selection set as 3 to 9 must read back unchanged.
    re->SetSel(3, 9);
    long a = -1, b = -1;
    re->GetSel(a, b);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 9);
    // Starting at 7 shows that a failed load writes 0 to the size.
    DWORD missing = 7;
    EXPECT_EQ(CRenderEngine::LoadBuffer(L"no-such-file.rtf", missing), nullptr);
    EXPECT_EQ(missing, 0u);
}

TEST_F(WindowTest, RichEditLimitsStopTypingAndLinesFollowTheLayout) {
    // The contact field is single-line with a limit of 100; the suggestion field is multiline with
    // a limit of 200.
    CTestWnd* w = OpenUninst();
    CRichEditUI* contact = w->Find<CRichEditUI>(L"edit_contact");
    CRichEditUI* suggestion = w->Find<CRichEditUI>(L"edit_suggestion");
    contact->SetLimitText(100);
    suggestion->SetLimitText(200);
    HWND hContact = contact->GetNativeWindow();
    HWND hSuggestion = suggestion->GetNativeWindow();
    ASSERT_NE(hContact, static_cast<HWND>(NULL));
    EXPECT_FALSE(GetWindowLongPtrW(hContact, GWL_STYLE) & ES_MULTILINE);
    EXPECT_TRUE(GetWindowLongPtrW(hSuggestion, GWL_STYLE) & ES_MULTILINE);
    SetFocus(hContact);
    // 150 characters are posted to a field that takes 100.
    for (int i = 0; i < 150; ++i) PostMessageW(hContact, WM_CHAR, L'a' + (i % 26), 1);
    SetFocus(hSuggestion);
    // 260 characters are posted, where each index with i % 40 == 39 (39, 79 and so on up to 239,
    // six in all) is a carriage return and the rest are one Chinese character.
    for (int i = 0; i < 260; ++i) PostMessageW(hSuggestion, WM_CHAR, i % 40 == 39 ? L'\r' : L'键', 1);
    // The characters are posted, so the pump lets the controls take them.
    Pump(300);
    EXPECT_EQ(contact->GetTextLength(), 100);
    EXPECT_EQ(suggestion->GetTextLength(), 200);
    // The control's text reaches the same 100 characters as its reported length.
    EXPECT_EQ(contact->GetText().GetLength(), 100);
}

// The path field is a native Windows "Edit" control, and its text goes both ways between the
// control and the native window.
TEST_F(WindowTest, EditPathIsANativeEditThatReportsTyping) {
    CTestWnd* w = OpenSetup();
    CEditUI* edit = w->Find<CEditUI>(L"editPath");
    HWND hEdit = edit->GetNativeWindow();
    wchar_t cls[32] = {};
    GetClassNameW(hEdit, cls, 32);
    EXPECT_EQ(_wcsicmp(cls, L"Edit"), 0);
    edit->SetText(L"D:\\Apps");
    wchar_t buf[64] = {};
    GetWindowTextW(hEdit, buf, 64);
    EXPECT_STREQ(buf, L"D:\\Apps");
    CNotifyRecorder rec;
    w->PM().AddNotifier(&rec);
    SetFocus(hEdit);
    // "D:\Apps" is 7 characters, so the caret is placed at the end, and typing a backslash and "X"
    // gives "D:\Apps\X".
    SendMessageW(hEdit, EM_SETSEL, 7, 7);
    PostMessageW(hEdit, WM_CHAR, L'\\', 1);
    PostMessageW(hEdit, WM_CHAR, L'X', 1);
    Pump(150);
    EXPECT_STREQ(edit->GetText(), L"D:\\Apps\\X");
    ASSERT_FALSE(rec.notes.empty());
    // Typing into the native edit produces a "textchanged" notification as its last note.
    EXPECT_EQ(rec.notes.back().type, L"textchanged");
}

TEST_F(WindowTest, ProgressValueStaysInItsRange) {
    CTestWnd* w = OpenSetup();
    // The layout gives the bar a range of 0 to 100.
    CProgressUI* bar = w->Find<CProgressUI>(L"instProgress");
    EXPECT_EQ(bar->GetMinValue(), 0);
    EXPECT_EQ(bar->GetMaxValue(), 100);
    bar->SetValue(30);
    EXPECT_EQ(bar->GetValue(), 30);
    // Values outside the range are clamped: 150 reads back as 100, and -5 reads back as 0.
    bar->SetValue(150);
    EXPECT_EQ(bar->GetValue(), 100);
    bar->SetValue(-5);
    EXPECT_EQ(bar->GetValue(), 0);
}

}  // namespace
