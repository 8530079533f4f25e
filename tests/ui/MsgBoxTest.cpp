// The setup program's message box: the close code of every button on
// every page, keys that do nothing, and the sizes FitToText gives.
// A helper thread plays the user: it waits until the box runs modally,
// (optionally) takes its picture, and clicks by layout coordinates.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "MsgBoxDlg.h"
#include "SetupE2e.h"
#include "UiTestUtil.h"

using namespace DuiLib;
using namespace uitest;

namespace {

// One owner window (the setup dialog's layout) for all boxes of the run.
CTestWnd* g_pOwner = nullptr;

// Loads the library once, then creates a single owner window at (20, 20) that every box of the run
// uses. TearDown destroys it if it still exists and then deletes the object.
class MsgBoxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        InitLibrary();
        g_pOwner = new CTestWnd(L"KeloUiMsgBoxOwner", L"SetupDlg.xml", kSetupZipId, L"SetupSkin.zip");
        // Set before creation, so the owner is made without a shadow window.
        g_pOwner->withShadow = false;
        g_pOwner->CreateLikeProgram(20, 20);
    }
    void TearDown() override {
        if (IsWindow(g_pOwner->GetHWND())) DestroyWindow(g_pOwner->GetHWND());
        delete g_pOwner;
        g_pOwner = nullptr;
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new MsgBoxEnvironment);

// A short one-line message.
const wchar_t kShortText[] = L"安装目录无效，请重新指定!";
// A short message with an embedded "\n".
const wchar_t kTwoLineText[] = L"您计算机已经安装过\n确定要覆盖安装吗?";

// Repeats one sentence until the string has at least 400 characters, so it is always a whole
// number of repeats.
std::wstring LongText() {
    std::wstring s;
    const wchar_t* piece = L"安装程序需要关闭正在运行的KeloPDF阅读器，并停止它的后台服务，才能继续复制文件。";
    while (s.size() < 400) s += piece;
    return s;
}

// Where a button of the box is, by its name in the skin's layout
// ("MsgBoxDlg.xml") at the box's client size; "gap" is the point between
// the paired buttons of the first page.
POINT ButtonPoint(HWND hBox, const std::wstring& name) {
    // Positions come from the parsed layout at the box's client size, not from the box's own
    // controls, which belong to the thread that runs the modal loop.
    const SIZE sz = e2e::ClientSize(hBox);
    e2e::Layout& layout = e2e::MsgBoxLayout();
    if (name != L"gap") {
        // EXPECT rather than ASSERT, because this function returns a value.
        EXPECT_TRUE(layout.Has(name, sz.cx, sz.cy)) << "the layout has no control " << e2e::ToGbk(name);
        return layout.Center(name, sz.cx, sz.cy);
    }
    const RECT no = layout.Rect(L"btnNo", sz.cx, sz.cy);
    const RECT yes = layout.Rect(L"btnYes", sz.cx, sz.cy);
    // x is halfway between btnNo's right edge and btnYes's left edge, and y is the middle of
    // btnYes. For example, a right edge of 150 and a left edge of 170 give x = 160.
    return POINT{(no.right + yes.left) / 2, (yes.top + yes.bottom) / 2};
}

// This process's message box (other test programs may show theirs).
struct BoxSearch {
    // Stays NULL until a window matches.
    HWND hFound;
};

// Returning FALSE stops EnumWindows at the first box of this process's class.
BOOL CALLBACK FindOwnBox(HWND hWnd, LPARAM lParam) {
    wchar_t cls[32] = {};
    GetClassNameW(hWnd, cls, 32);
    DWORD pid = 0;
    GetWindowThreadProcessId(hWnd, &pid);
    if (wcscmp(cls, L"MsgBoxDlg") == 0 && pid == GetCurrentProcessId()) {
        reinterpret_cast<BoxSearch*>(lParam)->hFound = hWnd;
        return FALSE;
    }
    return TRUE;
}

// Returns NULL when no box of this process is open.
HWND OwnMsgBox() {
    BoxSearch s = {NULL};
    EnumWindows(FindOwnBox, reinterpret_cast<LPARAM>(&s));
    return s.hFound;
}

// The user, on a thread of its own.
class CUser {
public:
    // kClick presses a button; kKeysThenClick presses Escape and Enter first; kSystemClose sends
    // the window menu's close command.
    enum Action { kClick, kKeysThenClick, kSystemClose };
    // The thread starts in the constructor, so it is already waiting when the test calls
    // ShowMsgBox on its own thread.
    CUser(HWND hOwner, Action action, std::wstring button, std::wstring shot = L"")
        : m_hOwner(hOwner), m_action(action), m_button(std::move(button)), m_shot(std::move(shot)) {
        m_hThread = CreateThread(NULL, 0, Run, this, 0, NULL);
    }
    // Waits up to 20 seconds for the thread. The tests let the object go only after ShowMsgBox
    // returns, so the thread has its box to act on.
    ~CUser() {
        WaitForSingleObject(m_hThread, 20000);
        CloseHandle(m_hThread);
    }
    bool found() const { return m_found; }
    bool survivedKeys() const { return m_survivedKeys; }
    SIZE size() const { return m_size; }

private:
    static DWORD WINAPI Run(LPVOID p) {
        static_cast<CUser*>(p)->Play();
        return 0;
    }
    // It waits for the box, waits for the painting to settle, records the size, optionally saves a
    // picture, then acts.
    void Play() {
        HWND hBox = NULL;
        e2e::WaitFor(
            [&] {
                HWND h = OwnMsgBox();
                // ShowModal has started when it disabled the owner.
                if (h && IsWindowVisible(h) && !IsWindowEnabled(m_hOwner)) hBox = h;
                return hBox != NULL;
            },
            10000, 50);
        // If no box appears within 10 seconds, the thread acts on nothing, and m_found stays
        // false.
        if (hBox == NULL) return;
        m_found = true;
        // Sized to its text before its modal loop; painted once its picture stays.
        e2e::WaitPictureSettles(hBox, 10000);
        RECT rc = {};
        GetWindowRect(hBox, &rc);
        m_size = SIZE{rc.right - rc.left, rc.bottom - rc.top};
        if (!m_shot.empty()) SavePng(Capture(hBox, 24), m_shot);
        // A system close is posted as WM_SYSCOMMAND, and no button is clicked.
        if (m_action == kSystemClose) {
            PostMessageW(hBox, WM_SYSCOMMAND, SC_CLOSE, 0);
            return;
        }
        if (m_action == kKeysThenClick) {
            for (WPARAM vk : {VK_ESCAPE, VK_RETURN}) {
                PostMessageW(hBox, WM_KEYDOWN, vk, 1);
                PostMessageW(hBox, WM_KEYUP, vk, 0xC0000001);
            }
            // Keys that do nothing: the box stays for the while a close would take.
            m_survivedKeys = e2e::HoldsFor([&] { return IsWindow(hBox) && IsWindowVisible(hBox); }, 400, 20);
        }
        // For the gap, the click must not close the box (recorded in m_survivedKeys). The close
        // button then ends the box, so ShowMsgBox returns the close code.
        if (m_button == L"gap") {
            PostClick(hBox, ButtonPoint(hBox, L"gap"));
            m_survivedKeys = e2e::HoldsFor([&] { return IsWindow(hBox) != FALSE; }, 400, 20);
            PostClick(hBox, ButtonPoint(hBox, L"closeBtn"));
            return;
        }
        PostClick(hBox, ButtonPoint(hBox, m_button));
    }

    HWND m_hOwner;
    Action m_action;
    std::wstring m_button;
    std::wstring m_shot;
    HANDLE m_hThread;
    // The two flags are atomic because the user thread writes them and the test thread reads them.
    std::atomic<bool> m_found{false};
    std::atomic<bool> m_survivedKeys{false};
    // Written by the user thread before it clicks.
    SIZE m_size = {0, 0};
};

class MsgBoxTest : public ::testing::Test {
protected:
    // Every test needs the shared owner to still exist.
    void SetUp() override { ASSERT_TRUE(IsWindow(Owner())); }
    HWND Owner() { return g_pOwner->GetHWND(); }
};

struct ButtonCase {
    // page selects the tab of buttons, button names the control to click, and code is what
    // ShowMsgBox must return.
    int page;
    const wchar_t* button;
    UINT code;
    const wchar_t* text;
};

class MsgBoxButtonTest : public MsgBoxTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(MsgBoxButtonTest, EveryButtonClosesWithItsCode) {
    const ButtonCase& c = GetParam();
    UINT code;
    {
        CUser user(Owner(), CUser::kClick, c.button);
        code = ShowMsgBox(Owner(), L"提示", c.text, c.page);
    }
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(IsWindowEnabled(Owner())) << "the owner works again";
    EXPECT_EQ(OwnMsgBox(), static_cast<HWND>(NULL));
}

// Page 0 has No, Yes and close; page 1 has one Yes and close; page 2 has Cancel, OK and close;
// page 3 has one OK and close. Close always gives MSGBOX_CODE_CLOSE.
INSTANTIATE_TEST_SUITE_P(Pages, MsgBoxButtonTest,
                         ::testing::Values(ButtonCase{3, L"btnSingleOk", MSGBOX_CODE_OK, kShortText},
                                           ButtonCase{3, L"closeBtn", MSGBOX_CODE_CLOSE, kShortText},
                                           ButtonCase{0, L"btnNo", MSGBOX_CODE_NO, kTwoLineText},
                                           ButtonCase{0, L"btnYes", MSGBOX_CODE_YES, kTwoLineText},
                                           ButtonCase{0, L"closeBtn", MSGBOX_CODE_CLOSE, kTwoLineText},
                                           ButtonCase{1, L"btnSingleYes", MSGBOX_CODE_YES, kShortText},
                                           ButtonCase{1, L"closeBtn", MSGBOX_CODE_CLOSE, kShortText},
                                           ButtonCase{2, L"btnCancel", MSGBOX_CODE_CANCEL, kShortText},
                                           ButtonCase{2, L"btnOk", MSGBOX_CODE_OK, kShortText},
                                           ButtonCase{2, L"closeBtn", MSGBOX_CODE_CLOSE, kShortText}));

TEST_F(MsgBoxTest, EscapeAndEnterDoNothing) {
    UINT code;
    std::unique_ptr<CUser> user(new CUser(Owner(), CUser::kKeysThenClick, L"closeBtn"));
    code = ShowMsgBox(Owner(), L"提示", kTwoLineText, MSGBOX_PAGE_YESNO);
    // Read before reset. The thread set the flag before its closing click, which is what let
    // ShowMsgBox return.
    bool survived = user->survivedKeys();
    user.reset();
    EXPECT_TRUE(survived) << "Escape or Enter closed the box";
    EXPECT_EQ(code, MSGBOX_CODE_CLOSE) << "neither key pressed a button";
}

// On the Cancel/OK page, a click between the two buttons must not close the box; the close button
// then gives the close code.
TEST_F(MsgBoxTest, TheGapBetweenTwoButtonsIsNotTheHiddenPagesWideButton) {
    std::unique_ptr<CUser> user(new CUser(Owner(), CUser::kClick, L"gap"));
    UINT code = ShowMsgBox(Owner(), L"提示", kShortText, MSGBOX_PAGE_CANCELOK);
    bool survived = user->survivedKeys();
    user.reset();
    EXPECT_TRUE(survived);
    EXPECT_EQ(code, MSGBOX_CODE_CLOSE);
}

TEST_F(MsgBoxTest, TheSystemCloseCommandClosesWithoutAButtonCode) {
    std::unique_ptr<CUser> user(new CUser(Owner(), CUser::kSystemClose, L""));
    UINT code = ShowMsgBox(Owner(), L"提示", kShortText, MSGBOX_PAGE_OK);
    user.reset();
    // Closing from the window menu returns 0, which is no button's code.
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(OwnMsgBox(), static_cast<HWND>(NULL));
}

TEST_F(MsgBoxTest, PicturesOfTheFourPages) {
    const struct {
        int page;
        const wchar_t* text;
        const wchar_t* shot;
    } pages[] = {{0, kTwoLineText, L"msgbox_page0_yesno"},
                 {1, kShortText, L"msgbox_page1_yes"},
                 {2, L"确定要退出安装吗？退出后KeloPDF阅读器将不会被安装到您的计算机上。", L"msgbox_page2_cancelok"},
                 {3, kShortText, L"msgbox_page3_ok"}};
    // One box per page, each shown, captured and closed with the close button.
    for (const auto& p : pages) {
        CUser user(Owner(), CUser::kClick, L"closeBtn", p.shot);
        EXPECT_EQ(ShowMsgBox(Owner(), L"提示", p.text, p.page), MSGBOX_CODE_CLOSE);
    }
    std::wstring text = LongText();
    CUser user(Owner(), CUser::kClick, L"closeBtn", L"msgbox_long_text");
    EXPECT_EQ(ShowMsgBox(Owner(), L"提示", text.c_str(), MSGBOX_PAGE_OK), MSGBOX_CODE_CLOSE);
}

// ---------------------------------------------------------------- FitToText

// A box created as ShowMsgBox creates it, sized but not run.
class CFitBox : public CMsgBoxDlg {
public:
    // Created with the same caption and styles as ShowMsgBox uses, but never run modally.
    explicit CFitBox(HWND hOwner) {
        Create(hOwner, L"提示", 0x96C80000, 0x00040000, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
               NULL);
    }
    // Destroys the window if it still exists, since the box is never closed.
    ~CFitBox() override {
        if (IsWindow(GetHWND())) DestroyWindow(GetHWND());
    }
    // Fits the box to the message, pumps so the new size is applied, and returns the outer size.
    SIZE Fit(const wchar_t* pText, int nPage) {
        FitToText(L"提示", pText, nPage);
        Pump(50);
        RECT rc = {};
        GetWindowRect(GetHWND(), &rc);
        return SIZE{rc.right - rc.left, rc.bottom - rc.top};
    }
    CPaintManagerUI& PM() { return m_pm; }
    CTextUI* Text() { return static_cast<CTextUI*>(m_pm.FindControl(L"msgLabel")); }
    // Height of the message in the dialog's own font at a width.
    int TextHeight(const wchar_t* pText, int nWidth) {
        HDC hdc = m_pm.GetPaintDC();
        HGDIOBJ hOld = SelectObject(hdc, m_pm.GetFont(Text()->GetFont()));
        RECT rc = {0, 0, nWidth, 9999};
        DrawTextW(hdc, pText, -1, &rc, DT_CALCRECT | DT_WORDBREAK);
        SelectObject(hdc, hOld);
        return rc.bottom;
    }
};

TEST_F(MsgBoxTest, AShortMessageGivesTheSmallBoxWithTheTextCentredOnOneLine) {
    CFitBox box(Owner());
    RECT before = {};
    GetWindowRect(box.GetHWND(), &before);
    // A short message gives the 320 by 180 box on one line, with the title, the page and the size
    // set, while the box keeps its position.
    SIZE sz = box.Fit(kShortText, MSGBOX_PAGE_OK);
    EXPECT_EQ(sz.cx, 320);
    EXPECT_EQ(sz.cy, 180);
    EXPECT_EQ(box.Text()->GetTextStyle(), 37u) << "DT_CENTER | DT_VCENTER | DT_SINGLELINE";
    EXPECT_STREQ(box.Text()->GetText(), kShortText);
    EXPECT_STREQ(box.PM().FindControl(L"msgTitleLabel")->GetText(), L"提示");
    EXPECT_EQ(static_cast<CTabLayoutUI*>(box.PM().FindControl(L"mainTab"))->GetCurSel(), MSGBOX_PAGE_OK);
    RECT caption = box.PM().GetCaptionRect();
    // The caption reaches 180, the full height, so every point of the box drags it.
    EXPECT_EQ(caption.bottom, 180) << "the whole box drags";
    RECT after = {};
    GetWindowRect(box.GetHWND(), &after);
    EXPECT_EQ(after.left, before.left) << "resized without moving";
    EXPECT_EQ(after.top, before.top);
}

TEST_F(MsgBoxTest, AShortMessageWithALineBreakKeepsItsTwoLinesCentred) {
    CFitBox box(Owner());
    SIZE sz = box.Fit(kTwoLineText, MSGBOX_PAGE_YESNO);
    EXPECT_EQ(sz.cx, 320);
    EXPECT_EQ(sz.cy, 180);
    UINT style = box.Text()->GetTextStyle();
    // A message with a line break must not be single-line, but it stays centred both ways.
    EXPECT_EQ(style & DT_SINGLELINE, 0u) << "a single line would show the line break as a box";
    EXPECT_NE(style & DT_CENTER, 0u);
    EXPECT_NE(style & DT_VCENTER, 0u);
}

TEST_F(MsgBoxTest, AnEmptyMessageGivesTheSmallBox) {
    CFitBox box(Owner());
    // An empty message gives the small box.
    SIZE sz = box.Fit(L"", MSGBOX_PAGE_YESNO);
    EXPECT_EQ(sz.cx, 320);
    EXPECT_EQ(sz.cy, 180);
}

TEST_F(MsgBoxTest, ALongMessageGivesAFullWidthBoxThatFollowsTheWrappedText) {
    CFitBox box(Owner());
    std::wstring text = LongText();
    SIZE sz = box.Fit(text.c_str(), MSGBOX_PAGE_OK);
    EXPECT_EQ(sz.cx, 480);
    // The long message wraps at 420 pixels, and the box adds 130 pixels of fixed height. For
    // example, a text height of 200 gives a box 330 high.
    EXPECT_EQ(sz.cy, 130 + box.TextHeight(text.c_str(), 420));
    EXPECT_NE(box.Text()->GetTextStyle() & DT_WORDBREAK, 0u) << "still word-wrapped";
}

TEST_F(MsgBoxTest, MessagesInBetweenApproachTwoToThree) {
    const wchar_t* texts[] = {
        L"安装程序检测到旧版本的KeloPDF阅读器，请先关闭它再继续。",
        L"安装程序需要关闭正在运行的KeloPDF阅读器，并停止它的后台服务，才能继续复制文件。是否现在关闭？",
    };
    for (const wchar_t* t : texts) {
        CFitBox box(Owner());
        SIZE sz = box.Fit(t, MSGBOX_PAGE_YESNO);
        EXPECT_GE(sz.cx, 320);
        EXPECT_LE(sz.cx, 480);
        // A box between the two widths gets at least 213 high. Strictly between the bounds, its
        // height is two thirds of its width, truncated; a width of 400 gives 266.
        EXPECT_GE(sz.cy, 213);
        if (sz.cx > 320 && sz.cx < 480 && sz.cy > 213) {
            EXPECT_EQ(sz.cy, static_cast<int>(sz.cx * (2.0f / 3.0f)));
        }
    }
}

TEST_F(MsgBoxTest, TheWholeMessageFitsInItsBox) {
    std::wstring long_text = LongText();
    const wchar_t* texts[] = {kShortText, L"安装程序检测到旧版本的KeloPDF阅读器，请先关闭它再继续。",
                              long_text.c_str()};
    // For each wrapped message, the text measured at the label's width minus its padding must fit
    // within the label's height. Single-line messages are skipped.
    for (const wchar_t* t : texts) {
        CFitBox box(Owner());
        box.Fit(t, MSGBOX_PAGE_OK);
        box.PM().UpdateLayout();
        RECT rc = box.Text()->GetPos();
        RECT pad = box.Text()->GetTextPadding();
        int width = rc.right - rc.left - pad.left - pad.right;
        int height = rc.bottom - rc.top;
        if (box.Text()->GetTextStyle() & DT_SINGLELINE) continue;
        EXPECT_LE(box.TextHeight(t, width), height) << "text cut off at the bottom";
    }
}

// Moved to a monitor of 150 % (WM_DPICHANGED, as Windows sends it), the box
// fits the long message in its scaled font: the text, measured in that
// font, is taller than at 96 DPI and still fits whole in the wider box.
TEST_F(MsgBoxTest, AtOneHundredFortyFourDpiTheLongMessageFitsInTheScaledBox) {
    const UINT kWmDpiChanged = 0x02E0;  // the headers give it to Windows 7 programs only
    const std::wstring text = LongText();
    CFitBox box(Owner());
    // The box starts at 96 DPI; the 96 DPI text height is measured for the comparison below.
    ASSERT_EQ(box.PM().GetDpi(), 96u);
    const int heightAt96 = box.TextHeight(text.c_str(), 420);
    RECT rc = {};
    GetWindowRect(box.GetHWND(), &rc);
    // A 480 by 270 rectangle at the box's current corner is passed, as Windows passes its
    // suggested rectangle in lParam.
    RECT suggested = {rc.left, rc.top, rc.left + 480, rc.top + 270};
    SendMessageW(box.GetHWND(), kWmDpiChanged, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    Pump(100);
    ASSERT_EQ(box.PM().GetDpi(), 144u);

    // 720 is 480 times 1.5.
    const SIZE sz = box.Fit(text.c_str(), MSGBOX_PAGE_OK);
    box.PM().UpdateLayout();
    EXPECT_EQ(sz.cx, 720) << "the full width at 150 %";
    const RECT pos = box.Text()->GetPos();
    // The padding goes through Scale, so it is in the same 144 DPI pixels as GetPos.
    const RECT pad = box.PM().Scale(box.Text()->GetTextPadding());
    const int width = pos.right - pos.left - pad.left - pad.right;
    const int needed = box.TextHeight(text.c_str(), width);
    // The scaled font must make the text more than a quarter taller than at 96 DPI.
    EXPECT_GT(needed, heightAt96 * 5 / 4) << "measured in the font of 96 DPI";
    EXPECT_LE(needed, pos.bottom - pos.top) << "text cut off at the bottom";
    SavePng(Capture(box.GetHWND(), 0), L"msgbox_long_text_144");
}

}  // namespace
