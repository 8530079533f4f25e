// Opens every page of the three skins' layouts as the programs show them,
// keeps a screenshot of each ($KELO_ARTIFACTS/ui_*.png) and checks a few
// pixels that a broken page would get wrong: backgrounds drawn, texts
// drawn, the shadow around the window.
#include <gtest/gtest.h>

#include <richedit.h>

#include <functional>
#include <memory>

#include "UiTestUtil.h"

using namespace DuiLib;
using namespace uitest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new uitest::LibraryEnvironment);

// The channels are read from a colour packed with red in bits 16 to 23, green in 8 to 15 and blue
// in 0 to 7. For example, 0x203040 gives R 32, G 48 and B 64.
int R(DWORD c) { return (c >> 16) & 0xFF; }
int G(DWORD c) { return (c >> 8) & 0xFF; }
int B(DWORD c) { return c & 0xFF; }
// A pixel is teal when green is strong and leads both other channels: green is above 120 and more
// than 60 over red, and blue is more than 40 over red. R 20, G 180, B 160 passes; an even grey of
// 180 fails.
bool IsTeal(DWORD c) { return G(c) > 120 && G(c) > R(c) + 60 && B(c) > R(c) + 40; }
bool IsWhite(DWORD c) { return R(c) > 240 && G(c) > 240 && B(c) > 240; }
// Each channel is compared on its own against the tolerance, so the test is a box around the
// wanted colour, not a distance from it.
bool Near(DWORD c, DWORD want, int tol) {
    return abs(R(c) - R(want)) <= tol && abs(G(c) - G(want)) <= tol && abs(B(c) - B(want)) <= tol;
}

// The RTF buffer goes into the licence edit through StreamFromBuffer, which gets the
// pointer-and-size pair as its cookie. The ASSERT returns from this void helper when loading
// fails, so the test goes on without the text.
void LoadLicence(CTestWnd* w) {
    CRichEditUI* re = w->Find<CRichEditUI>(L"editProtocal");
    DWORD dwSize = 0;
    LPBYTE p = CRenderEngine::LoadBuffer(L"protocol.rtf", dwSize);
    ASSERT_NE(p, nullptr);
    std::pair<const BYTE*, DWORD> state(p, dwSize);
    EDITSTREAM es = {reinterpret_cast<DWORD_PTR>(&state), 0, StreamFromBuffer};
    re->StreamIn(SF_RTF | SFF_SELECTION, es);
    // EM_STREAMIN calls the callback until it is done before StreamIn returns, so the buffer can
    // be freed right after.
    CRenderEngine::FreeBuffer(p);
    // Putting the caret at the start keeps the top of the licence in view for the screenshot.
    re->SetSel(0, 0);
}

// Pixels of a label's box that differ from the background colour there.
int InkIn(const Shot& shot, HWND hWnd, const RECT& rcClient) {
    // rcClient is the control's position inside the window. It is moved by the window's screen
    // corner to reach the shot's coordinates.
    RECT rc = {};
    GetWindowRect(hWnd, &rc);
    // The background is taken one pixel inside the box's top-left corner. That pixel is assumed to
    // hold no text.
    DWORD bg = shot.At(rc.left + rcClient.left + 1, rc.top + rcClient.top + 1);
    int n = 0;
    // A pixel counts as ink when any channel is more than 40 away from that background. The test
    // wants more than 20 such pixels.
    for (int y = rcClient.top; y < rcClient.bottom; ++y)
        for (int x = rcClient.left; x < rcClient.right; ++x)
            if (!Near(shot.At(rc.left + x, rc.top + y), bg, 40)) ++n;
    return n;
}

// One pixel check: a place in the window, a test on its colour, and a label for the failure
// message.
struct Probe {
    POINT pt;  // client coordinates
    std::function<bool(DWORD)> ok;
    const char* what;
};

// One screenshot: the name of the saved picture, the layout and skin archive it is built from, an
// optional resize, the state set before the capture, pixel checks, and the controls whose text
// must show.
struct PageCase {
    const wchar_t* shot;
    const wchar_t* layout;
    UINT zipId;
    const wchar_t* zipName;
    SIZE size;  // the size the program's dialog gives the window; 0 keeps the layout's
    std::function<void(CTestWnd*)> prepare;
    std::vector<Probe> probes;
    std::vector<const wchar_t*> inked;  // controls whose text must show
};

// GoogleTest prints a parameter through this operator in failure messages, so a failing case is
// named by its picture.
std::ostream& operator<<(std::ostream& os, const PageCase& c) {
    return os << testing::PrintToString(std::wstring(c.shot));
}

class GalleryTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(GalleryTest, PageDrawsAndIsKeptAsAPicture) {
    const PageCase& c = GetParam();
    TestWndPtr w(new CTestWnd(L"KeloUiGallery", c.layout, c.zipId, c.zipName));
    w->CreateLikeProgram(120, 90);
    HWND h = w->GetHWND();
    ASSERT_TRUE(IsWindow(h));
    ASSERT_NE(w->PM().GetRoot(), nullptr);
    // Only a positive width resizes; kKeep (0 by 0) leaves the layout's own size.
    if (c.size.cx > 0) SetWindowPos(h, NULL, 0, 0, c.size.cx, c.size.cy, SWP_NOMOVE | SWP_NOZORDER);
    // Cases with no prepare step (update_strip) skip it.
    if (c.prepare) c.prepare(w.get());
    // The pump lets the layout changes and paints run before the screen is read.
    Pump(300);
    // The shot reaches beyond the window: the shadow checks below read points 3 px outside its
    // edges from it.
    Shot shot = Capture(h, 24);
    EXPECT_TRUE(SavePng(shot, std::wstring(L"ui_") + c.shot)) << "no picture kept ($KELO_ARTIFACTS)";
    RECT rc = {};
    GetWindowRect(h, &rc);
    for (const Probe& p : c.probes) {
        // Probe points are relative to the window's corner. The shot is read in screen
        // coordinates.
        DWORD px = shot.At(rc.left + p.pt.x, rc.top + p.pt.y);
        EXPECT_TRUE(p.ok(px)) << p.what << " at " << p.pt.x << "," << p.pt.y << ": " << std::hex << px;
    }
    for (const wchar_t* name : c.inked) {
        CControlUI* ctl = w->PM().FindControl(name);
        ASSERT_NE(ctl, nullptr);
        // GetPos is in window coordinates. InkIn adds the window's corner itself.
        EXPECT_GT(InkIn(shot, h, ctl->GetPos()), 20)
            << "no text drawn in " << testing::PrintToString(std::wstring(name));
    }
    // The shadow darkens what lies just outside the window: compare with the
    // same place once the window (and its shadow) is gone.
    ASSERT_NE(FindShadowOf(h), static_cast<HWND>(NULL));
    // The window is destroyed and the same screen area captured again. This gives what the desktop
    // shows there without the window's shadow.
    DestroyWindow(h);
    Pump(300);
    RECT rcShot = {shot.x, shot.y, shot.x + shot.w, shot.y + shot.h};
    Shot bare = CaptureRect(rcShot);
    // One point is 3 px below the bottom edge, 200 px in; the other is 3 px right of the right
    // edge, 20 px down. Green must be at least 9 darker with the window. For example, 191 against
    // 200 passes (199 < 200), but 192 fails (200 < 200 is false).
    for (POINT pt : {POINT{rc.left + 200, rc.bottom + 3}, POINT{rc.right + 3, rc.top + 20}}) {
        DWORD with = shot.At(pt.x, pt.y), without = bare.At(pt.x, pt.y);
        EXPECT_LT(G(with) + 8, G(without)) << "no shadow at " << pt.x - rc.left << "," << pt.y - rc.top << ": "
                                           << std::hex << with << " vs " << without;
    }
}

// The setup window is resized to this size. kKeep makes CaseTest keep the layout's size.
const SIZE kSetupSize = {640, 400};
const SIZE kKeep = {0, 0};

// Each setup case starts with its page selected, the agreement box ticked and a path typed, so the
// edit has text to draw.
void SetupPage(CTestWnd* w, int page) {
    w->Find<CTabLayoutUI>(L"mainTab")->SelectItem(page);
    w->Find<CCheckBoxUI>(L"ckOk")->SetCheck(true);
    w->Find<CEditUI>(L"editPath")->SetText(L"C:\\Program Files (x86)\\KeloPdfReader");
}

INSTANTIATE_TEST_SUITE_P(
    Skins, GalleryTest,
    ::testing::Values(
        PageCase{L"setup_page0_folder",
                 L"SetupDlg.xml",
                 kSetupZipId,
                 L"SetupSkin.zip",
                 kSetupSize,
                 [](CTestWnd* w) { SetupPage(w, 0); },
                 {{{40, 100}, IsTeal, "hero background"},
                  {{40, 300}, IsWhite, "form background"},
                  {{320, 294}, IsTeal, "install button"},
                  {{5, 385}, [](DWORD c) { return R(c) < 80 && B(c) < 110; }, "footer"}},
                 {L"btnInstall", L"ckOk", L"btnProtocal"}},
        PageCase{L"setup_page0_not_agreed",
                 L"SetupDlg.xml",
                 kSetupZipId,
                 L"SetupSkin.zip",
                 kSetupSize,
                 [](CTestWnd* w) {
                     // The box is cleared and the button disabled here by hand. The probe then
                     // expects the button at 320,284 to no longer be teal.
                     SetupPage(w, 0);
                     w->Find<CCheckBoxUI>(L"ckOk")->SetCheck(false);
                     w->Find<CButtonUI>(L"btnInstall")->SetEnabled(false);
                 },
                 {{{320, 284}, [](DWORD c) { return !IsTeal(c); }, "disabled install button"}},
                 {L"btnInstall"}},
        PageCase{L"setup_page1_licence",
                 L"SetupDlg.xml",
                 kSetupZipId,
                 L"SetupSkin.zip",
                 kSetupSize,
                 [](CTestWnd* w) {
                     SetupPage(w, 1);
                     // The licence is streamed in after the page switch, once its rich edit is on
                     // the page that is shown.
                     LoadLicence(w);
                 },
                 {{{300, 8}, IsTeal, "header"}},
                 {L"btnBack"}},
        PageCase{L"setup_page2_progress",
                 L"SetupDlg.xml",
                 kSetupZipId,
                 L"SetupSkin.zip",
                 kSetupSize,
                 [](CTestWnd* w) {
                     SetupPage(w, 2);
                     // At 40 the bar's filled part reaches the probe at x 100 but not the one at x
                     // 500, which must still look empty.
                     w->Find<CProgressUI>(L"instProgress")->SetValue(40);
                 },
                 {{{100, 295}, IsTeal, "filled part of the bar"},
                  {{500, 295}, [](DWORD c) { return !IsTeal(c) && G(c) > 200; }, "empty part of the bar"},
                  {{300, 10}, IsTeal, "title bar"}},
                 {L"labelInstallTip"}},
        PageCase{L"setup_page3_finish",
                 L"SetupDlg.xml",
                 kSetupZipId,
                 L"SetupSkin.zip",
                 kSetupSize,
                 [](CTestWnd* w) { SetupPage(w, 3); },
                 {{{250, 338}, IsTeal, "finish button"}},
                 {L"btnStartExe"}},
        PageCase{L"uninst_page0_form",
                 L"UninstDlg.xml",
                 kUninstZipId,
                 L"UninstSkin.zip",
                 kKeep,
                 [](CTestWnd* w) {
                     // Ticking this box also puts its checked look in the picture.
                     w->Find<CCheckBoxUI>(L"ck_aways_close")->SetCheck(true);
                     w->Find<CTabLayoutUI>(L"mainTab")->SelectItem(0);
                 },
                 {{{100, 230}, [](DWORD c) { return Near(c, 0x0eb29a, 10); }, "green band"},
                  {{400, 160}, IsWhite, "suggestion panel"}},
                 {L"ck_function", L"ck_aways_close", L"ck_direct_uninstall", L"btnCancel", L"btnUnInstall"}},
        PageCase{L"uninst_page0_typed",
                 L"UninstDlg.xml",
                 kUninstZipId,
                 L"UninstSkin.zip",
                 kKeep,
                 [](CTestWnd* w) {
                     // This case has no probes and no inked controls. Only the picture and the
                     // shadow check test it.
                     w->Find<CRichEditUI>(L"edit_contact")->SetText(L"user@example.com");
                     w->Find<CRichEditUI>(L"edit_suggestion")->SetText(L"希望增加夜间阅读模式，\r并支持批注导出。");
                 },
                 {},
                 {}},
        PageCase{L"uninst_page1_progress",
                 L"UninstDlg.xml",
                 kUninstZipId,
                 L"UninstSkin.zip",
                 kKeep,
                 [](CTestWnd* w) {
                     // The status text is set so that the inked check on txtStatus has text to
                     // find.
                     w->Find<CTabLayoutUI>(L"mainTab")->SelectItem(1);
                     w->Find<CProgressUI>(L"uninstProgress")->SetValue(60);
                     w->Find<CLabelUI>(L"txtStatus")->SetText(L"正在删除文件...");
                 },
                 {{{100, 279}, IsTeal, "filled part of the bar"}},
                 {L"txtStatus"}},
        PageCase{L"uninst_page2_finished",
                 L"UninstDlg.xml",
                 kUninstZipId,
                 L"UninstSkin.zip",
                 kKeep,
                 [](CTestWnd* w) { w->Find<CTabLayoutUI>(L"mainTab")->SelectItem(2); },
                 {{{250, 338}, IsTeal, "finish button"}},
                 {L"btnOver"}},
        PageCase{L"uninst_msgbox",
                 L"UninstMsgDlg.xml",
                 kUninstZipId,
                 L"UninstSkin.zip",
                 kKeep,
                 [](CTestWnd* w) {
                     // The message box layout also switches pages through mainTab; page 2 is the
                     // one this picture shows.
                     w->Find<CTextUI>(L"msgLabel")->SetText(L"确定要卸载KeloPDF阅读器吗？卸载后您的阅读记录将被清除。");
                     w->Find<CTabLayoutUI>(L"mainTab")->SelectItem(2);
                 },
                 {{{100, 2}, IsTeal, "top strip"}},
                 {L"msgTitleLabel", L"msgLabel", L"btnOk", L"btnCancel"}},
        PageCase{L"update_strip",
                 L"UpdateDlg.xml",
                 kUpdateZipId,
                 L"UpdateSkin.zip",
                 kKeep,
                 nullptr,
                 {{{30, 20}, [](DWORD c) { return G(c) > R(c) + 30; }, "translucent teal strip"}},
                 {L"txtStatus"}}));

}  // namespace
