// A skinned window told that its DPI changed (WM_DPICHANGED, as Windows
// sends it when the window moves to a monitor of another scaling): it takes
// the suggested rectangle, lays its controls out again at the same relative
// places, makes its fonts (and the native edits' fonts) for the new DPI,
// draws the skin's pictures rendered for that scale, widens its shadow, and
// back at 96 DPI draws exactly what it drew before.
#include <gtest/gtest.h>

#include <richedit.h>

#include <map>
#include <memory>

#include "UiTestUtil.h"

using namespace DuiLib;
using namespace uitest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new uitest::LibraryEnvironment);

int Scaled(int v, UINT dpi) { return MulDiv(v, static_cast<int>(dpi), 96); }

// WM_DPICHANGED, which the headers give only to programs built for Windows 7 on.
const UINT WM_DPICHANGED = 0x02E0;

const wchar_t* const kNamed[] = {L"editPath",    L"btnSelPath", L"btnInstall", L"ckOk",
                                 L"btnProtocal", L"minBtn",     L"closeBtn"};

void ChangeDpi(HWND h, UINT dpi, const RECT& rcSuggested) {
    RECT rc = rcSuggested;
    SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&rc));
    Pump(200);
}

LONG FontHeightOf(HWND hNative) {
    HFONT hFont = reinterpret_cast<HFONT>(SendMessageW(hNative, WM_GETFONT, 0, 0));
    LOGFONTW lf = {};
    if (hFont == NULL || GetObjectW(hFont, sizeof(lf), &lf) == 0) return 0;
    return lf.lfHeight;
}

TEST(ScalingTest, WmDpiChangedTakesTheSuggestedRectangleAndLaysTheWindowOutAgain) {
    TestWndPtr w(new CTestWnd(L"KeloUiScaling", L"SetupDlg.xml", kSetupZipId, L"SetupSkin.zip"));
    w->CreateLikeProgram(40, 40);
    HWND h = w->GetHWND();
    ASSERT_TRUE(IsWindow(h));
    ASSERT_EQ(w->PM().GetDpi(), 96u) << "the test's prefix runs at 96 DPI";
    SetWindowPos(h, NULL, 0, 0, 640, 400, SWP_NOMOVE | SWP_NOZORDER);
    Pump(200);
    std::map<std::wstring, RECT> at96;
    for (const wchar_t* name : kNamed) at96[name] = w->PM().FindControl(name)->GetPos();
    const Shot before = Capture(h, 0);
    HWND hEdit = w->Find<CEditUI>(L"editPath")->GetNativeWindow();
    CRichEditUI* licence = w->Find<CRichEditUI>(L"editProtocal");
    HWND hRich = licence->GetNativeWindow();
    ASSERT_TRUE(hEdit && hRich);
    EXPECT_EQ(FontHeightOf(hEdit), -14);

    for (UINT dpi : {144u, 192u, 120u, 96u}) {
        SCOPED_TRACE(dpi);
        RECT rcWas = {};
        GetWindowRect(h, &rcWas);
        const RECT rcSuggested = {rcWas.left + 10, rcWas.top + 5, rcWas.left + 10 + Scaled(640, dpi),
                                  rcWas.top + 5 + Scaled(400, dpi)};
        ChangeDpi(h, dpi, rcSuggested);
        RECT rc = {};
        GetWindowRect(h, &rc);
        EXPECT_TRUE(EqualRect(&rc, &rcSuggested)) << "the window is not where the system suggests";
        EXPECT_EQ(w->PM().GetDpi(), dpi);
        for (const wchar_t* name : kNamed) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
            const RECT& was = at96[name];
            const RECT now = w->PM().FindControl(name)->GetPos();
            EXPECT_NEAR(now.left, Scaled(was.left, dpi), 2);
            EXPECT_NEAR(now.top, Scaled(was.top, dpi), 2);
            EXPECT_NEAR(now.right, Scaled(was.right, dpi), 2);
            EXPECT_NEAR(now.bottom, Scaled(was.bottom, dpi), 2);
        }
        // Fonts of the layout's sizes at the new DPI, in the native edits too.
        EXPECT_EQ(w->PM().GetFontInfo(10)->iSize, Scaled(24, dpi));
        EXPECT_EQ(w->PM().GetFontInfo(3)->iSize, Scaled(12, dpi));
        EXPECT_EQ(FontHeightOf(hEdit), -Scaled(14, dpi));
        CHARFORMAT2W cf = {};
        cf.cbSize = sizeof(cf);
        SendMessageW(hRich, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf));
        HDC hdc = GetDC(NULL);
        const int screenDpi = GetDeviceCaps(hdc, LOGPIXELSY);
        ReleaseDC(NULL, hdc);
        EXPECT_NEAR(cf.yHeight, MulDiv(Scaled(12, dpi), 1440, screenDpi), 15) << "the licence's font";
        // The pictures rendered for the nearest scale at or above the window's.
        int scale = 0;
        const TImageInfo* close = w->PM().GetScaledImage(L"close.png", &scale);
        ASSERT_NE(close, nullptr);
        const int want = dpi <= 96 ? 100 : dpi <= 144 ? 150 : 200;
        EXPECT_EQ(scale, want);
        EXPECT_EQ(close->nX, 20 * want / 100);
        // The shadow's corners scale with the window.
        // This process has one skinned window, so one shadow.
        HWND hShadow = FindWindowExW(NULL, NULL, L"DuiLibWndShadow", NULL);
        ASSERT_NE(hShadow, static_cast<HWND>(NULL));
        RECT rcShadow = {};
        GetWindowRect(hShadow, &rcShadow);
        RECT rcExpected = rc;
        InflateRect(&rcExpected, Scaled(16, dpi), Scaled(16, dpi));
        EXPECT_TRUE(EqualRect(&rcShadow, &rcExpected))
            << "shadow " << rcShadow.left << "," << rcShadow.top << " " << rcShadow.right - rcShadow.left << "x"
            << rcShadow.bottom - rcShadow.top;
        if (dpi == 144) {
            SavePng(Capture(h, Scaled(24, dpi)), L"ui_scaling_144_setup_page0");
            // Where the close button's picture is drawn at its own size, the
            // screen shows its fully covering pixels exactly.
            const Shot shot = Capture(h, 0);
            const RECT rcClose = w->PM().FindControl(L"closeBtn")->GetPos();
            ASSERT_EQ(rcClose.right - rcClose.left, close->nX);
            int opaque = 0, same = 0;
            for (int y = 0; y < close->nY; ++y)
                for (int x = 0; x < close->nX; ++x) {
                    const DWORD p = reinterpret_cast<const DWORD*>(close->pBits)[y * close->nX + x];
                    if ((p >> 24) != 255) continue;
                    ++opaque;
                    if (shot.At(rc.left + rcClose.left + x, rc.top + rcClose.top + y) == (p & 0xFFFFFF)) ++same;
                }
            EXPECT_GT(opaque, 0);
            EXPECT_EQ(same, opaque) << "the close button is not drawn from its 150 % picture";
        }
    }
    // Back at 96 DPI: the very same pixels as before any change.
    SetWindowPos(h, NULL, 0, 0, 640, 400, SWP_NOMOVE | SWP_NOZORDER);
    Pump(200);
    const Shot after = Capture(h, 0);
    ASSERT_EQ(after.w, before.w);
    ASSERT_EQ(after.h, before.h);
    int differ = 0;
    for (size_t i = 0; i < before.px.size(); ++i)
        if ((before.px[i] & 0xFFFFFF) != (after.px[i] & 0xFFFFFF)) ++differ;
    EXPECT_EQ(differ, 0) << "pixels differ at 96 DPI after the round trip";
}

TEST(ScalingTest, TheMessageBoxFitsItsTextAtTheWindowsDpi) {
    // The box measures its text in its own (scaled) font: at 96 DPI the
    // short question gives the small box.
    TestWndPtr w(new CTestWnd(L"KeloUiScalingBox", L"MsgBoxDlg.xml", kSetupZipId, L"SetupSkin.zip"));
    w->CreateLikeProgram(40, 40);
    ASSERT_EQ(w->PM().GetDpi(), 96u);
    EXPECT_EQ(w->PM().Scale(320), 320) << "96 DPI: layout units are pixels";
    EXPECT_EQ(w->PM().Scale(RECT{1, 2, 3, 4}).bottom, 4);
    RECT rc = {};
    GetWindowRect(w->GetHWND(), &rc);
    ChangeDpi(w->GetHWND(), 144, RECT{rc.left, rc.top, rc.left + 480, rc.top + 465});
    EXPECT_EQ(w->PM().Scale(320), 480);
    EXPECT_EQ(w->PM().Unscale(480), 320);
    EXPECT_EQ(w->PM().GetCaptionRect().bottom, 60) << "the layout's caption (40) at 150 %";
    EXPECT_EQ(w->PM().GetMinInfo().cx, 480);
}

}  // namespace
