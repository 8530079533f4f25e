// The three programs at 125 %, 150 % and 200 % scaling: the prefix's DPI
// (HKCU\Control Panel\Desktop LogPixels, read by every new process) set to
// 120, 144 and 192. Each window must be its 96-DPI size times the factor,
// its controls (found through their accessible objects) in the same
// relative places, its text drawn with fonts of the scaled size, and its
// pictures drawn from the skin's rendering for that scale, not blown up.
#include <gtest/gtest.h>

#include <objbase.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "AccReader.h"
#include "E2eSupport.h"
#include "PngDecoder.h"
#include "Product.h"
#include "SetupE2e.h"

using namespace e2e;

namespace {

const DWORD kDpis[] = {120, 144, 192};

void SetPrefixDpi(DWORD dpi) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi));
    RegCloseKey(h);
}

int Scaled(int v, DWORD dpi) { return MulDiv(v, static_cast<int>(dpi), 96); }

// A control, as a reader names it.
struct Named {
    const wchar_t* name;
    long role;
};

// What is measured of one window at one DPI: its size, the places of its
// named controls relative to the window, and the height of the ink of the
// texts of some of them.
struct Measure {
    SIZE size = {0, 0};
    std::map<std::wstring, RECT> places;
    std::map<std::wstring, int> ink;
};

std::wstring Key(const Named& n) { return std::wstring(n.name) + L"/" + std::to_wstring(n.role); }

// Rows of a rectangle of the window's client in which the text colour shows
// (pixels much darker than the background, or much lighter on a dark one).
int InkHeight(const Pixels& px, const RECT& rc) {
    const DWORD bg = px.At(rc.left + 1, rc.top + 1);
    auto lum = [](DWORD c) { return static_cast<int>(((c >> 16) & 0xFF) * 3 + ((c >> 8) & 0xFF) * 6 + (c & 0xFF)); };
    int first = -1, last = -1;
    for (int y = rc.top; y < rc.bottom; ++y) {
        for (int x = rc.left; x < rc.right; ++x) {
            if (std::abs(lum(px.At(x, y)) - lum(bg)) > 600) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

Measure MeasureWindow(HWND hWnd, const Reader& r, const std::vector<Named>& named,
                      const std::vector<std::wstring>& inked) {
    Measure m;
    RECT rcWnd = {};
    GetWindowRect(hWnd, &rcWnd);
    m.size = SIZE{rcWnd.right - rcWnd.left, rcWnd.bottom - rcWnd.top};
    const Pixels px = Pixels::Grab(hWnd);
    for (const Named& n : named) {
        const long id = r.IdOf(n.name, n.role);
        if (id == 0) continue;
        RECT rc = r.Location(id);
        OffsetRect(&rc, -rcWnd.left, -rcWnd.top);
        m.places[Key(n)] = rc;
        for (const std::wstring& k : inked)
            if (k == Key(n)) m.ink[k] = InkHeight(px, rc);
    }
    return m;
}

void CompareWithBase(const Measure& base, const Measure& m, DWORD dpi, const std::vector<Named>& named) {
    EXPECT_NEAR(m.size.cx, Scaled(base.size.cx, dpi), 1) << "window width";
    EXPECT_NEAR(m.size.cy, Scaled(base.size.cy, dpi), 1) << "window height";
    for (const Named& n : named) {
        SCOPED_TRACE(ToGbk(n.name));
        auto b = base.places.find(Key(n));
        auto s = m.places.find(Key(n));
        ASSERT_TRUE(b != base.places.end()) << "not found at 96 DPI";
        ASSERT_TRUE(s != m.places.end()) << "not found when scaled";
        // Nested positions round at each level: within two pixels.
        EXPECT_NEAR(s->second.left, Scaled(b->second.left, dpi), 2);
        EXPECT_NEAR(s->second.top, Scaled(b->second.top, dpi), 2);
        EXPECT_NEAR(s->second.right, Scaled(b->second.right, dpi), 2);
        EXPECT_NEAR(s->second.bottom, Scaled(b->second.bottom, dpi), 2);
    }
    for (const auto& k : base.ink) {
        SCOPED_TRACE(ToGbk(k.first));
        auto s = m.ink.find(k.first);
        ASSERT_TRUE(s != m.ink.end());
        ASSERT_GT(k.second, 4) << "no text measured at 96 DPI";
        const double want = k.second * dpi / 96.0;
        EXPECT_NEAR(s->second, want, std::max(2.0, want * 0.15)) << "the text is not drawn in the scaled font";
    }
}

// ---------------------------------------------------------------- pictures

struct Picture {
    int w = 0, h = 0;
    std::vector<DWORD> px;  // premultiplied BGRA
};

Picture LoadArt(const std::wstring& name) {
    Picture p;
    std::wstring dir = KELO_SKIN_ART_DIR;
    for (wchar_t& c : dir)
        if (c == L'/') c = L'\\';
    const std::string bytes = ReadFileBytes(L"Z:" + dir + L"\\SetupSkin\\" + name);
    DuiLib::CPngDecoder png;
    if (bytes.empty() || !png.Open(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size())) return p;
    p.w = static_cast<int>(png.Width());
    p.h = static_cast<int>(png.Height());
    p.px.resize(static_cast<size_t>(p.w) * p.h);
    if (!png.Decode(reinterpret_cast<BYTE*>(p.px.data()))) p.px.clear();
    return p;
}

// The picture's colour at a destination pixel when it is stretched to w x h
// (bilinear, pixel centres), as an RGB triple; alpha in *pAlpha.
void Sample(const Picture& p, int w, int h, int x, int y, double rgb[3], double* pAlpha) {
    const double sx = std::max(0.0, (x + 0.5) * p.w / w - 0.5), sy = std::max(0.0, (y + 0.5) * p.h / h - 0.5);
    const int x0 = std::min(static_cast<int>(sx), p.w - 1), y0 = std::min(static_cast<int>(sy), p.h - 1);
    const int x1 = std::min(x0 + 1, p.w - 1), y1 = std::min(y0 + 1, p.h - 1);
    const double fx = sx - x0, fy = sy - y0;
    double a = 0;
    for (int c = 0; c < 4; ++c) {
        auto ch = [&](int xx, int yy) {
            return static_cast<double>((p.px[static_cast<size_t>(yy) * p.w + xx] >> (8 * c)) & 0xFF);
        };
        const double v =
            (ch(x0, y0) * (1 - fx) + ch(x1, y0) * fx) * (1 - fy) + (ch(x0, y1) * (1 - fx) + ch(x1, y1) * fx) * fy;
        if (c == 3)
            a = v;
        else
            rgb[2 - c] = v;
    }
    if (pAlpha) *pAlpha = a;
}

// Mean difference between the screen and the picture stretched over the
// destination, over the pixels the picture covers fully.
double MeanDifference(const Pixels& screen, const RECT& rcDest, const Picture& p) {
    const int w = rcDest.right - rcDest.left, h = rcDest.bottom - rcDest.top;
    double sum = 0;
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double rgb[3], a;
            Sample(p, w, h, x, y, rgb, &a);
            if (a < 254.5) continue;
            const DWORD s = screen.At(rcDest.left + x, rcDest.top + y);
            sum += std::fabs(rgb[0] - ((s >> 16) & 0xFF)) + std::fabs(rgb[1] - ((s >> 8) & 0xFF)) +
                   std::fabs(rgb[2] - (s & 0xFF));
            ++n;
        }
    return n ? sum / (3 * n) : 1e9;
}

// ---------------------------------------------------------------- the test

const std::vector<Named> kSetupNamed = {
    {L"KeloPDF阅读器", ROLE_SYSTEM_STATICTEXT},
    {L"安装路径：", ROLE_SYSTEM_STATICTEXT},
    {L"安装路径", ROLE_SYSTEM_TEXT},
    {L"浏览", ROLE_SYSTEM_PUSHBUTTON},
    {L"立即安装", ROLE_SYSTEM_PUSHBUTTON},
    {L"已阅读并同意", ROLE_SYSTEM_CHECKBUTTON},
    {L"用户许可协议", ROLE_SYSTEM_LINK},
    {L"最小化", ROLE_SYSTEM_PUSHBUTTON},
    {L"关闭", ROLE_SYSTEM_PUSHBUTTON},
};
const std::vector<std::wstring> kSetupInked = {L"KeloPDF阅读器/" + std::to_wstring(ROLE_SYSTEM_STATICTEXT),
                                               L"安装路径/" + std::to_wstring(ROLE_SYSTEM_TEXT),
                                               L"立即安装/" + std::to_wstring(ROLE_SYSTEM_PUSHBUTTON)};
const std::vector<Named> kUninstNamed = {
    {L"您遇到的问题", ROLE_SYSTEM_STATICTEXT},
    {L"功能不好用，我要吐槽", ROLE_SYSTEM_CHECKBUTTON},
    {L"我想直接卸载软件", ROLE_SYSTEM_CHECKBUTTON},
    {L"邮箱/手机号", ROLE_SYSTEM_TEXT},
    {L"您的宝贵建议", ROLE_SYSTEM_TEXT},
    {L"再试试看", ROLE_SYSTEM_PUSHBUTTON},
    {L"提交并卸载", ROLE_SYSTEM_PUSHBUTTON},
    {L"关闭", ROLE_SYSTEM_PUSHBUTTON},
};
const std::vector<std::wstring> kUninstInked = {L"提交并卸载/" + std::to_wstring(ROLE_SYSTEM_PUSHBUTTON),
                                                L"您遇到的问题/" + std::to_wstring(ROLE_SYSTEM_STATICTEXT)};
const std::vector<Named> kStripNamed = {{L"KeloPDF正在升级...", ROLE_SYSTEM_STATICTEXT}};

class ScalingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 936u);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ForgetInstallation();
        SetPrefixDpi(96);
    }
    void TearDown() override {
        SetPrefixDpi(96);
        KillAll(Product::kSetupExe);
        KillAll(Product::kUninstExe);
        KillAll(Product::kUpdateExe);
        KillAll(Product::kMainExe);
        CoUninitialize();
    }
};

TEST_F(ScalingTest, SetupWindowAndMessageBoxScaleWithSharpPictures) {
    const std::wstring folder = CopyDelivery(L"scaling");
    ASSERT_FALSE(folder.empty());
    const Picture art100 = LoadArt(L"step_1_logo.png");
    ASSERT_FALSE(art100.px.empty()) << "no rendered skin art";
    // A registered installation with its program, shown in the edit: the
    // question then is the short one, "覆盖安装", in the small box.
    const std::wstring old = folder + L"\\Old\\KeloPdfReader";
    ASSERT_TRUE(MakeDirs(old));
    ASSERT_TRUE(WriteFileBytes(old + L"\\KeloPdfReader.exe", "old"));
    Measure base;
    for (DWORD dpi : {DWORD(96), kDpis[0], kDpis[1], kDpis[2]}) {
        SCOPED_TRACE(dpi);
        SetPrefixDpi(dpi);
        ASSERT_TRUE(WriteHklm(Product::kRegProductKey, Product::kValInstallDir, old));
        SetupRun run(folder);
        ASSERT_TRUE(run.Start());
        Reader r;
        ASSERT_TRUE(r.Open(run.Window()));
        ASSERT_TRUE(WaitChild(r, L"立即安装", ROLE_SYSTEM_PUSHBUTTON));
        SetWindowPos(run.Window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ASSERT_TRUE(WaitPictureSettles(run.Window(), 20000)) << "the raised wizard was not repainted";
        const Measure m = MeasureWindow(run.Window(), r, kSetupNamed, kSetupInked);
        if (dpi == 96) {
            base = m;
            EXPECT_EQ(m.size.cx, 640);
            EXPECT_EQ(m.size.cy, 400);
        } else {
            CompareWithBase(base, m, dpi, kSetupNamed);
        }
        // The logo (70 x 64 at 96 DPI) is drawn from the skin's rendering for
        // the window's scale: exactly that picture where it is drawn at its
        // own size, and at 125 % the 150 % one made smaller, not the 100 %
        // one blown up.
        const int inset = Scaled(1, dpi);
        const RECT rcLogo = {inset + Scaled(290, dpi), inset + Scaled(40, dpi), inset + Scaled(360, dpi),
                             inset + Scaled(104, dpi)};
        const Pixels px = Pixels::Grab(run.Window());
        const wchar_t* own = dpi <= 96    ? L"step_1_logo.png"
                             : dpi <= 144 ? L"step_1_logo@150.png"
                                          : L"step_1_logo@200.png";
        const Picture art = LoadArt(own);
        const double fromOwn = MeanDifference(px, rcLogo, art);
        if (rcLogo.right - rcLogo.left == art.w && rcLogo.bottom - rcLogo.top == art.h) {
            EXPECT_LT(fromOwn, 0.5) << "the logo is not the " << ToGbk(own) << " picture";
        }
        if (dpi != 96) {
            const double fromBase = MeanDifference(px, rcLogo, art100);
            EXPECT_LT(fromOwn, fromBase) << "the logo looks blown up from the 100 % picture";
        }
        run.Screenshot(L"scaling-" + std::to_wstring(dpi) + L"-setup-folder");
        SetWindowPos(run.Window(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

        // The question about the installation: the small box, scaled.
        ASSERT_TRUE(r.DoDefaultAction(r.IdOf(L"立即安装", ROLE_SYSTEM_PUSHBUTTON)));
        const HWND hBox = run.WaitMessageBox(20000);
        ASSERT_NE(hBox, nullptr);
        RECT rcBox = {};
        GetWindowRect(hBox, &rcBox);
        EXPECT_NEAR(rcBox.right - rcBox.left, Scaled(320, dpi), 1) << "message box width";
        EXPECT_NEAR(rcBox.bottom - rcBox.top, Scaled(180, dpi), 1) << "message box height";
        SaveScreenshot(hBox, L"scaling-" + std::to_wstring(dpi) + L"-setup-msgbox", Scaled(24, dpi), 400,
                       Raise::InPlace);
        Reader box;
        ASSERT_TRUE(box.Open(hBox));
        ASSERT_TRUE(box.DoDefaultAction(box.IdOf(L"否", ROLE_SYSTEM_PUSHBUTTON)));
        box.Close();
        r.Close();
        EXPECT_TRUE(run.WaitExit(20000));
    }
    ForgetInstallation();
    RemoveTree(folder);
}

TEST_F(ScalingTest, UninstallerAndUpdaterScale) {
    const std::wstring delivery = MakeTestDelivery(L"KeloScaling");
    ASSERT_FALSE(delivery.empty());
    Installation inst;
    ASSERT_TRUE(InstallThroughSetup(delivery, L"scaling", inst));
    WaitFor([] { return IsProcessRunning(Product::kMainExe); }, 10000);
    KillAll(Product::kMainExe);
    const std::wstring uninst = ExeFromCommand(inst.uninstallString);

    // The updater from a folder of its own, for the registered installation,
    // which holds no package: its strip stays (the update fails) until it is
    // ended.
    const std::wstring updaterDir = NewTempDir(L"kelo_scaling_update");
    ASSERT_TRUE(CopyFileW((inst.dir + L"\\" + Product::kUpdateExe).c_str(),
                          (updaterDir + L"\\" + Product::kUpdateExe).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((inst.dir + L"\\DuiLib.dll").c_str(), (updaterDir + L"\\DuiLib.dll").c_str(), FALSE));

    Measure baseUninst, baseStrip;
    for (DWORD dpi : {DWORD(96), kDpis[0], kDpis[1], kDpis[2]}) {
        SCOPED_TRACE(dpi);
        SetPrefixDpi(dpi);
        {
            Process p;
            p.StartElevated(uninst, L"", L"");
            const HWND h = WaitForVisibleWindow(nullptr, UninstTitle().c_str(), 0, 30000);
            ASSERT_TRUE(h);
            Reader r;
            ASSERT_TRUE(r.Open(h));
            ASSERT_TRUE(WaitChild(r, L"提交并卸载", ROLE_SYSTEM_PUSHBUTTON));
            SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            ASSERT_TRUE(WaitPictureSettles(h, 20000)) << "the raised uninstaller was not repainted";
            const Measure m = MeasureWindow(h, r, kUninstNamed, kUninstInked);
            if (dpi == 96) {
                baseUninst = m;
                EXPECT_EQ(m.size.cx, 650);
                EXPECT_EQ(m.size.cy, 402);
            } else {
                CompareWithBase(baseUninst, m, dpi, kUninstNamed);
            }
            SaveScreenshot(h, L"scaling-" + std::to_wstring(dpi) + L"-uninst-form", Scaled(24, dpi), 300,
                           Raise::InPlace);
            SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            // Closing the form uninstalls nothing.
            ASSERT_TRUE(r.DoDefaultAction(r.IdOf(L"关闭", ROLE_SYSTEM_PUSHBUTTON)));
            r.Close();
            EXPECT_EQ(p.WaitExit(20000), 0u);
        }
        {
            Process p;
            ASSERT_TRUE(p.Start(updaterDir + L"\\" + Product::kUpdateExe, L"\"" + inst.dir + L"\"", updaterDir));
            const HWND h = WaitForVisibleWindow(nullptr, UpdateTitle().c_str(), p.Pid(), 30000);
            ASSERT_TRUE(h);
            Reader r;
            ASSERT_TRUE(r.Open(h));
            ASSERT_TRUE(WaitChild(r, L"KeloPDF正在升级...", ROLE_SYSTEM_STATICTEXT));
            // Its places only are measured: laid out once it takes messages.
            ASSERT_TRUE(WaitAnswers(h, 20000)) << "the strip does not answer";
            const Measure m = MeasureWindow(h, r, kStripNamed, {});
            if (dpi == 96) {
                baseStrip = m;
                EXPECT_EQ(m.size.cx, 400);
                EXPECT_EQ(m.size.cy, 40);
            } else {
                CompareWithBase(baseStrip, m, dpi, kStripNamed);
            }
            HWND backdrop = MakeBackdrop(h, Scaled(24, dpi));
            SaveScreenshot(h, L"scaling-" + std::to_wstring(dpi) + L"-update-strip", Scaled(24, dpi), 300,
                           Raise::InPlace);
            DestroyWindow(backdrop);
            r.Close();
            p.Kill();
        }
    }
    SetPrefixDpi(96);
    KillAll(Product::kUninstExe);
    RemoveTree(updaterDir);
    RemoveTree(delivery);
}

}  // namespace
