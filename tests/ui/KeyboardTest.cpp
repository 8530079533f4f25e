// The keyboard in the skinned windows, on the real layouts: the order in
// which Tab meets the controls of every page, Shift+Tab, Space and Enter as
// clicks (the same notifications in the same order), the first key only
// showing the focus mark, page changes, the native edits, the focus mark's
// pixels, and the message box answered from the keyboard.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MsgBoxDlg.h"
#include "Outline.h"
#include "UiTestUtil.h"

using namespace DuiLib;
using namespace uitest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new uitest::LibraryEnvironment);

// A key as the keyboard delivers it: to the window that has the keyboard,
// with Shift held down for it when asked (the thread's key state, which the
// library reads).
void Press(UINT vk, bool bShift = false, HWND hTarget = NULL) {
    // With no target, the key goes to the window with the keyboard focus. Shift is forced on or
    // off in the thread's key state rather than kept from earlier keys.
    if (hTarget == NULL) hTarget = GetFocus();
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    const BYTE oldShift = keys[VK_SHIFT];
    keys[VK_SHIFT] = bShift ? 0x80 : 0;
    SetKeyboardState(keys);
    // The scan code goes in bits 16 to 23 and the repeat count of 1 in the low bits. The key-up
    // also sets bit 30 (the key was down) and bit 31 (it is being released).
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(hTarget, WM_KEYDOWN, vk, scan | 1);
    PostMessageW(hTarget, WM_KEYUP, vk, scan | 1 | (1u << 30) | (1u << 31));
    // The posted messages are handled during this pump while the Shift state still holds. Only
    // then is Shift put back; restoring it before the pump would make the library read the wrong
    // state.
    Pump(60);
    keys[VK_SHIFT] = oldShift;
    SetKeyboardState(keys);
}

// The same with Ctrl held down.
void PressWithCtrl(UINT vk) {
    // Ctrl is set around a plain Press and cleared afterwards. It is not restored to what it was
    // before.
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    Press(vk);
    // The state is read again because Press wrote the whole table back when it restored Shift.
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
}

// A null focus means no control has it and the window itself holds the keyboard.
std::wstring NameOf(CControlUI* p) { return p ? std::wstring(p->GetName().GetData()) : L"(window)"; }

// The names are joined with spaces so that a failed EXPECT_EQ shows both whole orders.
std::wstring Join(const std::vector<std::wstring>& v) {
    std::wstring s;
    for (const std::wstring& n : v) s += (s.empty() ? L"" : L" ") + n;
    return s;
}

class KeyboardTest : public OneWindowTest {
protected:
    KeyboardTest() : OneWindowTest(L"KeloUiKeyboard", 80, 80) {}
    // The window in front with the keyboard, as a user's click would leave it.
    CTestWnd* Open(const wchar_t* pLayout, UINT nZipId, const wchar_t* pZipName) {
        // The window is brought to the front and given the keyboard, so GetFocus in Press returns
        // it and the keys posted there reach it.
        OneWindowTest::Open(pLayout, nZipId, pZipName);
        SetForegroundWindow(m_wnd->GetHWND());
        SetFocus(m_wnd->GetHWND());
        Pump(100);
        return m_wnd.get();
    }
    CTestWnd* OpenSetup() { return Open(L"SetupDlg.xml", kSetupZipId, L"SetupSkin.zip"); }
    CTestWnd* OpenUninst() { return Open(L"UninstDlg.xml", kUninstZipId, L"UninstSkin.zip"); }
    std::wstring Focused() { return NameOf(m_wnd->PM().GetFocus()); }
    // The names Tab meets from the page's first control once around the window.
    std::vector<std::wstring> TabRound() {
        std::vector<std::wstring> names;
        Press(VK_TAB);  // shows the mark where the keyboard is: the first control
        const std::wstring first = Focused();
        names.push_back(first);
        for (int i = 0; i < 20; ++i) {
            Press(VK_TAB);
            if (Focused() == first) break;
            names.push_back(Focused());
        }
        return names;
    }
};

// ---------------------------------------------------------------- the order of every page

struct OrderCase {
    // One tab-order case: a label, the layout and skin archive, an optional setup step, and the
    // expected forward order starting at the page's first control.
    const char* what;
    const wchar_t* layout;
    UINT zipId;
    const wchar_t* zipName;
    std::function<void(CTestWnd*)> prepare;
    std::vector<std::wstring> order;
};

std::ostream& operator<<(std::ostream& os, const OrderCase& c) { return os << c.what; }

class TabOrderTest : public KeyboardTest, public ::testing::WithParamInterface<OrderCase> {};

// TabRound leaves the focus back on the first control, so each Shift+Tab below starts from there.
TEST_P(TabOrderTest, TabMeetsThePagesControlsInReadingOrderThenTheWindowsOwn) {
    const OrderCase& c = GetParam();
    CTestWnd* w = Open(c.layout, c.zipId, c.zipName);
    if (c.prepare) c.prepare(w);
    Pump(100);
    const std::vector<std::wstring> forward = TabRound();
    EXPECT_EQ(Join(forward), Join(c.order));
    // Shift+Tab goes the same way back.
    std::vector<std::wstring> backward;
    // Each name found going backwards is put at the front. With the order A B C, starting at A,
    // the focus goes to C, then B, then A; inserting each at the front gives A B C again.
    for (size_t i = 0; i < forward.size(); ++i) {
        Press(VK_TAB, true);
        backward.insert(backward.begin(), Focused());
    }
    EXPECT_EQ(Join(backward), Join(c.order));
}

void SelectPage(CTestWnd* w, int page) { w->Find<CTabLayoutUI>(L"mainTab")->SelectItem(page); }

// The cases show two rules: a disabled control is skipped, and a page without controls of its own
// leaves only the window's buttons in the order.
INSTANTIATE_TEST_SUITE_P(
    Pages, TabOrderTest,
    ::testing::Values(OrderCase{"setup 0: folder and agreement",
                                L"SetupDlg.xml",
                                kSetupZipId,
                                L"SetupSkin.zip",
                                nullptr,
                                {L"editPath", L"btnSelPath", L"btnInstall", L"ckOk", L"btnProtocal", L"minBtn",
                                 L"closeBtn"}},
                      OrderCase{"setup 0 with the box cleared: the greyed install button is left out",
                                L"SetupDlg.xml",
                                kSetupZipId,
                                L"SetupSkin.zip",
                                [](CTestWnd* w) { w->Find<CButtonUI>(L"btnInstall")->SetEnabled(false); },
                                {L"editPath", L"btnSelPath", L"ckOk", L"btnProtocal", L"minBtn", L"closeBtn"}},
                      OrderCase{"setup 1: licence",
                                L"SetupDlg.xml",
                                kSetupZipId,
                                L"SetupSkin.zip",
                                [](CTestWnd* w) { SelectPage(w, 1); },
                                {L"btnBack", L"editProtocal", L"minBtn", L"closeBtn"}},
                      OrderCase{"setup 2: progress",
                                L"SetupDlg.xml",
                                kSetupZipId,
                                L"SetupSkin.zip",
                                [](CTestWnd* w) { SelectPage(w, 2); },
                                {L"minBtn", L"closeBtn"}},
                      OrderCase{"setup 3: finish",
                                L"SetupDlg.xml",
                                kSetupZipId,
                                L"SetupSkin.zip",
                                [](CTestWnd* w) { SelectPage(w, 3); },
                                {L"btnStartExe", L"minBtn", L"closeBtn"}},
                      OrderCase{"uninstaller 0: farewell form",
                                L"UninstDlg.xml",
                                kUninstZipId,
                                L"UninstSkin.zip",
                                nullptr,
                                {L"ck_function", L"ck_aways_close", L"ck_direct_uninstall", L"edit_contact",
                                 L"edit_suggestion", L"btnCancel", L"btnUnInstall", L"closeBtn"}},
                      OrderCase{"uninstaller 1: progress",
                                L"UninstDlg.xml",
                                kUninstZipId,
                                L"UninstSkin.zip",
                                [](CTestWnd* w) { SelectPage(w, 1); },
                                {L"closeBtn"}},
                      OrderCase{"uninstaller 2: finished",
                                L"UninstDlg.xml",
                                kUninstZipId,
                                L"UninstSkin.zip",
                                [](CTestWnd* w) { SelectPage(w, 2); },
                                {L"btnOver", L"closeBtn"}},
                      OrderCase{"message box 0: yes / no",
                                L"MsgBoxDlg.xml",
                                kSetupZipId,
                                L"SetupSkin.zip",
                                nullptr,
                                {L"btnNo", L"btnYes", L"closeBtn"}},
                      OrderCase{"message box 1: yes",
                                L"MsgBoxDlg.xml",
                                kSetupZipId,
                                L"SetupSkin.zip",
                                [](CTestWnd* w) { SelectPage(w, 1); },
                                {L"btnSingleYes", L"closeBtn"}},
                      OrderCase{"message box 2: cancel / ok",
                                L"MsgBoxDlg.xml",
                                kSetupZipId,
                                L"SetupSkin.zip",
                                [](CTestWnd* w) { SelectPage(w, 2); },
                                {L"btnCancel", L"btnOk", L"closeBtn"}},
                      OrderCase{"message box 3: ok",
                                L"MsgBoxDlg.xml",
                                kSetupZipId,
                                L"SetupSkin.zip",
                                [](CTestWnd* w) { SelectPage(w, 3); },
                                {L"btnSingleOk", L"closeBtn"}}));

// ---------------------------------------------------------------- keys as clicks

TEST_F(KeyboardTest, SpaceOnTheBoxIsAClickWithTheSameNotificationsInTheSameOrder) {
    CTestWnd* w = OpenSetup();
    CCheckBoxUI* ck = w->Find<CCheckBoxUI>(L"ckOk");
    // The box is ticked first, so the mouse click is recorded as unticking it.
    ck->SetCheck(true);
    CNotifyRecorder byMouse, byKey;
    w->PM().AddNotifier(&byMouse);
    Click(w->GetHWND(), CenterOf(ck));
    w->PM().RemoveNotifier(&byMouse);
    ASSERT_FALSE(ck->GetCheck());
    // The box is ticked again for the keyboard run. byMouse has already been removed, so nothing
    // from here on is added to it.
    ck->SetCheck(true, false);

    // The mouse left the focus on the box; the first Space only shows it.
    w->PM().AddNotifier(&byKey);
    // After a mouse click the focus is on the box but the mark is hidden. This Space must make no
    // notifications.
    Press(VK_SPACE);
    EXPECT_TRUE(byKey.notes.empty()) << "the first key only shows where the keyboard is";
    EXPECT_EQ(Focused(), L"ckOk");
    Press(VK_SPACE);
    // Type, control name and checked state are compared one by one. Both runs must produce the
    // same sequence.
    ASSERT_EQ(byKey.notes.size(), byMouse.notes.size());
    for (size_t i = 0; i < byKey.notes.size(); ++i) {
        EXPECT_EQ(byKey.notes[i].type, byMouse.notes[i].type) << i;
        EXPECT_EQ(byKey.notes[i].name, byMouse.notes[i].name) << i;
        EXPECT_EQ(byKey.notes[i].checked, byMouse.notes[i].checked) << i;
    }
    ASSERT_EQ(byKey.notes.size(), 2u);
    EXPECT_EQ(byKey.notes[0].type, L"click");
    EXPECT_EQ(byKey.notes[0].checked, 1) << "the click still arrives before the box changes";
    EXPECT_EQ(byKey.notes[1].type, L"selectchanged");
    EXPECT_FALSE(ck->GetCheck());
    // Enter must neither toggle the box nor add any notification.
    Press(VK_RETURN);
    EXPECT_FALSE(ck->GetCheck()) << "Enter does not tick a box";
    EXPECT_EQ(byKey.notes.size(), 2u);
    // The mark is already shown, so this Space acts at once and ticks the box again.
    Press(VK_SPACE);
    EXPECT_TRUE(ck->GetCheck());
}

TEST_F(KeyboardTest, SpaceAndEnterPressTheFocusedButtonOnceEach) {
    CTestWnd* w = OpenSetup();
    // The first Tab shows the mark on editPath, the second moves to btnSelPath, and the third to
    // btnInstall.
    Press(VK_TAB);
    Press(VK_TAB);
    Press(VK_TAB);
    ASSERT_EQ(Focused(), L"btnInstall");
    Press(VK_SPACE);
    Press(VK_RETURN);
    ASSERT_EQ(w->clicks.size(), 2u);
    EXPECT_EQ(w->clicks[0], L"btnInstall");
    EXPECT_EQ(w->clicks[1], L"btnInstall");
    // A held key repeats: only its first press counts.
    const LPARAM repeat = (static_cast<LPARAM>(MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC)) << 16) | 1 | (1 << 30);
    PostMessageW(w->GetHWND(), WM_KEYDOWN, VK_RETURN, repeat);
    Pump(60);
    EXPECT_EQ(w->clicks.size(), 2u);
    // Escape presses nothing and closes nothing.
    Press(VK_ESCAPE);
    EXPECT_EQ(w->clicks.size(), 2u);
    EXPECT_TRUE(IsWindow(w->GetHWND()));
}

TEST_F(KeyboardTest, NoKeyPressesAButtonBeforeTheFocusMarkShows) {
    CTestWnd* w = OpenSetup();
    // The mouse pressed the install button last: the focus rests there, but
    // Enter is no default button.
    Click(w->GetHWND(), CenterOf(w->PM().FindControl(L"btnInstall")));
    // The mouse click itself recorded btnInstall, so the list is cleared before the key is tested.
    w->clicks.clear();
    EXPECT_EQ(Focused(), L"btnInstall");
    EXPECT_FALSE(w->PM().IsFocusMarkShown());
    // With the mark hidden, Enter only shows it and presses nothing.
    Press(VK_RETURN);
    EXPECT_TRUE(w->clicks.empty());
    EXPECT_TRUE(w->PM().IsFocusMarkShown());
    EXPECT_EQ(Focused(), L"btnInstall");
}

// ---------------------------------------------------------------- native edits, pages

TEST_F(KeyboardTest, TabLeavesAndEntersTheNativeEditAndTypingGoesIntoIt) {
    CTestWnd* w = OpenSetup();
    CEditUI* edit = w->Find<CEditUI>(L"editPath");
    // The library's focus is on the edit, but its native window does not have the keyboard yet.
    EXPECT_EQ(Focused(), L"editPath") << "the keyboard starts at the first control";
    EXPECT_NE(GetFocus(), edit->GetNativeWindow()) << "quietly: no caret before the keyboard is used";
    // This first Tab shows the mark and hands the keyboard to the native edit.
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), edit->GetNativeWindow());
    Press(VK_TAB);  // arrives at the edit, which passes it on
    EXPECT_EQ(Focused(), L"btnSelPath");
    EXPECT_EQ(GetFocus(), w->GetHWND()) << "the keys no longer go to the edit";
    Press(VK_TAB, true);
    EXPECT_EQ(Focused(), L"editPath");
    EXPECT_EQ(GetFocus(), edit->GetNativeWindow());
    const std::wstring before = edit->GetText().GetData();
    // The character is posted to the window that now has the keyboard, which is the native edit.
    PostMessageW(GetFocus(), WM_CHAR, L'X', 1);
    Pump(60);
    EXPECT_EQ(std::wstring(edit->GetText().GetData()), before + L"X");
}

TEST_F(KeyboardTest, KeysTypedBeforeAnyTabGoToTheEditWhereTheKeyboardRests) {
    CTestWnd* w = OpenSetup();
    CEditUI* edit = w->Find<CEditUI>(L"editPath");
    edit->SetText(L"");
    // Real keys: the message loop makes the characters of them.
    Press('K', false, w->GetHWND());
    Pump(60);
    EXPECT_EQ(GetFocus(), edit->GetNativeWindow());
    EXPECT_EQ(std::wstring(edit->GetText().GetData()), L"k");
}

TEST_F(KeyboardTest, APageShownPutsTheFocusOnItsFirstControl) {
    CTestWnd* w = OpenSetup();
    CTabLayoutUI* tab = w->Find<CTabLayoutUI>(L"mainTab");
    // The mark is shown first, so the page changes below are tested with the keyboard in use.
    Press(VK_TAB);
    tab->SelectItem(1);
    EXPECT_EQ(Focused(), L"btnBack");
    EXPECT_EQ(GetFocus(), w->GetHWND()) << "the edit on the hidden page lost the keyboard";
    Press(VK_TAB);
    EXPECT_EQ(Focused(), L"editProtocal");
    EXPECT_EQ(GetFocus(), w->Find<CRichEditUI>(L"editProtocal")->GetNativeWindow());
    tab->SelectItem(2);
    // A page with nothing to focus leaves the focus with the window itself.
    EXPECT_EQ(Focused(), L"(window)") << "a page without controls of its own";
    EXPECT_EQ(GetFocus(), w->GetHWND());
    tab->SelectItem(0);
    EXPECT_EQ(Focused(), L"editPath");
    EXPECT_EQ(GetFocus(), w->Find<CEditUI>(L"editPath")->GetNativeWindow());
}

TEST_F(KeyboardTest, TheMultiLineSuggestionTakesNoTabAsText) {
    CTestWnd* w = OpenUninst();
    CRichEditUI* suggestion = w->Find<CRichEditUI>(L"edit_suggestion");
    // Showing the mark by hand means the next Tab moves the focus instead of only showing the
    // mark.
    suggestion->SetFocus();
    w->PM().ShowFocusMark();
    Pump(60);
    ASSERT_EQ(GetFocus(), suggestion->GetNativeWindow());
    Press(VK_TAB);
    EXPECT_EQ(Focused(), L"btnCancel");
    EXPECT_EQ(std::wstring(suggestion->GetText().GetData()), L"");
}

// A multi-line edit that takes Tab as text keeps the Tab; Ctrl+Tab still
// leaves it for the next control.
TEST_F(KeyboardTest, CtrlTabLeavesAMultiLineEditThatTakesTab) {
    CTestWnd* w = OpenUninst();
    CRichEditUI* suggestion = w->Find<CRichEditUI>(L"edit_suggestion");
    // With WantTab the edit keeps the plain Tab. Only Ctrl+Tab is expected to move the focus on.
    suggestion->SetWantTab(true);
    suggestion->SetFocus();
    w->PM().ShowFocusMark();
    Pump(60);
    ASSERT_EQ(GetFocus(), suggestion->GetNativeWindow());
    Press(VK_TAB);
    EXPECT_EQ(Focused(), L"edit_suggestion");
    EXPECT_EQ(GetFocus(), suggestion->GetNativeWindow()) << "the Tab stays in the edit";
    PressWithCtrl(VK_TAB);
    EXPECT_EQ(Focused(), L"btnCancel");
    EXPECT_EQ(GetFocus(), w->GetHWND());
}

// ---------------------------------------------------------------- the mark

// Share of the pixels of a rectangle's outline that have the colour.
double OutlineShare(const Shot& shot, const RECT& rc, DWORD colour) {
    // The shot is turned into the pixel reader that OutlineShareOf takes.
    return OutlineShareOf(rc, colour, [&shot](int x, int y) { return shot.At(x, y); });
}

TEST_F(KeyboardTest, TheFocusMarkIsDrawnAroundTheFocusOnlyOnceTheKeyboardIsUsed) {
    CTestWnd* w = OpenSetup();
    // The window gets the setup dialog's size, as in GalleryTest, so the controls sit where the
    // program puts them.
    SetWindowPos(w->GetHWND(), NULL, 0, 0, 640, 400, SWP_NOMOVE | SWP_NOZORDER);
    Pump(100);
    struct Place {
        const wchar_t* name;
        int tabs;
    } places[] = {{L"btnInstall", 3}, {L"ckOk", 1}, {L"btnProtocal", 1}, {L"closeBtn", 2}};
    RECT rcWnd = {};
    GetWindowRect(w->GetHWND(), &rcWnd);
    // The rectangle is 2 px outside the control, in screen coordinates. Its outline is the white
    // ring of the mark, and the outline 1 px further in is the dark ring.
    auto outer = [&](const wchar_t* name) {
        RECT rc = w->PM().FindControl(name)->GetPos();
        InflateRect(&rc, 2, 2);
        OffsetRect(&rc, rcWnd.left, rcWnd.top);
        return rc;
    };
    Shot quiet = Capture(w->GetHWND(), 0);
    RECT rcQuiet = outer(L"btnInstall");
    InflateRect(&rcQuiet, -1, -1);
    // Before any key, less than 5% of the inner ring may have the dark colour.
    EXPECT_LT(OutlineShare(quiet, rcQuiet, 0x202020), 0.05) << "no mark before the keyboard is used";
    for (const Place& p : places) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(p.name)));
        for (int i = 0; i < p.tabs; ++i) Press(VK_TAB);
        ASSERT_EQ(Focused(), p.name);
        Shot shot = Capture(w->GetHWND(), 0);
        RECT rc = outer(p.name);
        EXPECT_GT(OutlineShare(shot, rc, 0xFFFFFF), 0.95) << "white outside";
        InflateRect(&rc, -1, -1);
        EXPECT_GT(OutlineShare(shot, rc, 0x202020), 0.95) << "dark inside";
    }
    // The picture kept is of the last place, closeBtn.
    SavePng(Capture(w->GetHWND(), 0), L"keyboard_focus_mark_closeBtn");
}

// ---------------------------------------------------------------- the message box

struct BoxAnswer {
    // The shared state between the test and the timer callback: the owner window, the keys to
    // press once the box is up, and whether they were pressed.
    HWND hOwner;
    std::vector<std::pair<UINT, bool>> keys;  // key, with Shift
    bool found = false;
};

// This process's message box (the test's own thread runs its modal loop).
HWND OwnMsgBox() {
    HWND h = NULL;
    while ((h = FindWindowExW(NULL, h, L"MsgBoxDlg", NULL)) != NULL) {
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(h)) return h;
    }
    return NULL;
}

// The timer callback has no parameter for context, so it reaches the case through this pointer.
// The pointer is valid only during ShowMsgBox.
BoxAnswer* g_pAnswer = nullptr;

// A thread timer fires from the modal loop's dispatch on this thread. It waits until the box is
// found and the owner is disabled, then kills itself so the keys are pressed only once. Press
// pumps messages inside this callback.
void CALLBACK AnswerBox(HWND, UINT, UINT_PTR id, DWORD) {
    HWND hBox = OwnMsgBox();
    if (hBox == NULL || IsWindowEnabled(g_pAnswer->hOwner)) return;  // not running modally yet
    KillTimer(NULL, id);
    g_pAnswer->found = true;
    SetForegroundWindow(hBox);
    for (const auto& k : g_pAnswer->keys) Press(k.first, k.second);
}

TEST_F(KeyboardTest, TheMessageBoxIsAnsweredFromTheKeyboardOfItsOwner) {
    CTestWnd* w = OpenSetup();
    // This Tab uses the owner from the keyboard first. The box's first key then acts at once, as
    // the first case shows: one Space answers No.
    Press(VK_TAB);  // the owner is used from the keyboard
    struct Case {
        int page;
        std::vector<std::pair<UINT, bool>> keys;
        UINT code;
    } cases[] = {
        {MSGBOX_PAGE_YESNO, {{VK_SPACE, false}}, MSGBOX_CODE_NO},
        {MSGBOX_PAGE_YESNO, {{VK_TAB, false}, {VK_RETURN, false}}, MSGBOX_CODE_YES},
        {MSGBOX_PAGE_YESNO, {{VK_ESCAPE, false}, {VK_TAB, true}, {VK_SPACE, false}}, MSGBOX_CODE_CLOSE},
        {MSGBOX_PAGE_OK, {{VK_RETURN, false}}, MSGBOX_CODE_OK},
        {MSGBOX_PAGE_CANCELOK, {{VK_TAB, false}, {VK_SPACE, false}}, MSGBOX_CODE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        BoxAnswer answer;
        answer.hOwner = w->GetHWND();
        answer.keys = c.keys;
        g_pAnswer = &answer;
        // With no window, the timer's ID is chosen by the system and handed to the callback, which
        // uses it for KillTimer.
        SetTimer(NULL, 0, 50, AnswerBox);
        EXPECT_EQ(ShowMsgBox(w->GetHWND(), L"提示", L"您计算机已经安装过\n确定要覆盖安装吗?", c.page), c.code);
        // found shows the answer came from the keys pressed in the callback.
        EXPECT_TRUE(answer.found);
    }
    g_pAnswer = nullptr;
}

}  // namespace
