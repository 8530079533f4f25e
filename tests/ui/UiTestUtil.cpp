/*
 * Helpers for the UI tests. A message pump gives the library's CPaintManagerUI::TranslateMessage
 * first refusal before the standard dispatch. Around it sit posted mouse clicks, screen captures
 * of a rectangle into 32-bit pixels with an optional PNG save, a search for a window's shadow, a
 * notification recorder and a test window that records clicks, some messages and its state when
 * destroyed. The click and capture helpers rely on Pump to let the window handle posted messages
 * or repaint before results are read.
 */
#include "UiTestUtil.h"

#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <utility>

using namespace DuiLib;

namespace uitest {

namespace {

// Used in SavePng: the factory's class for CoCreateInstance, the encoder's container and the
// frame's pixel format.
const GUID kClsidWICImagingFactory = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
const GUID kContainerFormatPng = {0x1b7cfaf4, 0x713f, 0x473c, {0xbb, 0xcd, 0x61, 0x37, 0x42, 0x5f, 0xae, 0xaf}};
const GUID kPixelFormat32bppBGR = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0e}};

// Owns one interface pointer and releases it on scope exit; operator& yields the address of p, so
// &factory can be passed straight to out-parameters that fill p.
template <class T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() { return p; }
};

}  // namespace

// Handles messages for at least ms milliseconds; the unsigned subtraction of tick counts stays
// right across a tick wrap.
void Pump(DWORD ms) {
    DWORD start = GetTickCount();
    MSG msg;
    for (;;) {
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // WM_QUIT is posted again so the caller's own loop still sees it and ends.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            if (!CPaintManagerUI::TranslateMessage(&msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= ms) return;
        // Sleeps until input arrives or the rest of the time passes, e.g. ms 200 with 50 gone
        // waits at most 150, so the loop does not spin.
        MsgWaitForMultipleObjects(0, NULL, FALSE, ms - elapsed, QS_ALLINPUT);
    }
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!done()) {
        // After the timeout done is asked once more, so a condition met during the last pump still
        // counts.
        if (GetTickCount() - start > timeoutMs) return done();
        Pump(20);
    }
    return true;
}

// Posted, not sent: nothing happens until messages are pumped; the move comes first so the window
// sees the pointer at pt before the press, as with a real click.
void PostClick(HWND hWnd, POINT pt) {
    LPARAM lp = MAKELPARAM(pt.x, pt.y);
    PostMessageW(hWnd, WM_MOUSEMOVE, 0, lp);
    PostMessageW(hWnd, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    PostMessageW(hWnd, WM_LBUTTONUP, 0, lp);
}

void Click(HWND hWnd, POINT pt) {
    PostClick(hWnd, pt);
    Pump(150);
}

// Integer midpoint of the control's rectangle, e.g. {10, 20, 31, 40} gives (20, 30).
POINT CenterOf(CControlUI* pControl) {
    RECT rc = pControl->GetPos();
    POINT pt = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    return pt;
}

DWORD Shot::At(int sx, int sy) const {
    int lx = sx - x, ly = sy - y;
    // Outside the shot the answer is 0xFFFFFFFF, which no pixel can equal since every pixel's top
    // byte is masked off, so colour comparisons there fail.
    if (lx < 0 || ly < 0 || lx >= w || ly >= h) return 0xFFFFFFFF;
    return px[static_cast<size_t>(ly) * w + lx] & 0xFFFFFF;
}

Shot CaptureRect(const RECT& rc) {
    Shot shot;
    shot.x = rc.left;
    shot.y = rc.top;
    shot.w = rc.right - rc.left;
    shot.h = rc.bottom - rc.top;
    // An empty or inverted rectangle gives a shot with no pixels.
    if (shot.w <= 0 || shot.h <= 0) return shot;
    HDC hScreen = GetDC(NULL);
    HDC hMem = CreateCompatibleDC(hScreen);
    HBITMAP hbm = CreateCompatibleBitmap(hScreen, shot.w, shot.h);
    HGDIOBJ hOld = SelectObject(hMem, hbm);
    BitBlt(hMem, 0, 0, shot.w, shot.h, hScreen, shot.x, shot.y, SRCCOPY);
    // The bitmap is deselected before GetDIBits, which must not read a bitmap selected into a
    // device context.
    SelectObject(hMem, hOld);
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = shot.w;
    bmi.bmiHeader.biHeight = -shot.h;  // top-down rows
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    shot.px.resize(static_cast<size_t>(shot.w) * shot.h);
    // Rows arrive as BGRX words whose top byte carries no colour, hence the 0xFFFFFF masks in At
    // and the tests.
    GetDIBits(hMem, hbm, 0, shot.h, shot.px.data(), &bmi, DIB_RGB_COLORS);
    DeleteObject(hbm);
    DeleteDC(hMem);
    ReleaseDC(NULL, hScreen);
    return shot;
}

Shot Capture(HWND hWnd, int margin) {
    // Made topmost so no other window covers the captured area, then pumped so it repaints; the
    // margin widens every side, e.g. 24 turns 640 x 400 into 688 x 448.
    SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Pump(400);
    RECT rc = {};
    GetWindowRect(hWnd, &rc);
    InflateRect(&rc, margin, margin);
    Shot shot = CaptureRect(rc);
    SetWindowPos(hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return shot;
}

bool SavePng(const Shot& shot, const std::wstring& name) {
    std::wstring dir = ArtifactsDir();
    // Without an artifacts directory nothing is written and false is returned.
    if (dir.empty() || shot.w <= 0 || shot.h <= 0) return false;
    std::wstring path = dir + L"\\" + name + L".png";
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    Com<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(kClsidWICImagingFactory, NULL, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                reinterpret_cast<void**>(&factory))))
        return false;
    Com<IWICStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    if (FAILED(factory->CreateStream(&stream)) || FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)))
        return false;
    if (FAILED(factory->CreateEncoder(kContainerFormatPng, NULL, &encoder)) ||
        FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)))
        return false;
    if (FAILED(encoder->CreateNewFrame(&frame, NULL)) || FAILED(frame->Initialize(NULL))) return false;
    frame->SetSize(shot.w, shot.h);
    WICPixelFormatGUID fmt = kPixelFormat32bppBGR;
    frame->SetPixelFormat(&fmt);
    // A copy, since WritePixels takes a writable buffer; the stride is four bytes per pixel.
    std::vector<DWORD> px = shot.px;
    if (FAILED(frame->WritePixels(shot.h, shot.w * 4, static_cast<UINT>(px.size() * 4),
                                  reinterpret_cast<BYTE*>(px.data()))))
        return false;
    return SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

namespace {

struct ShadowSearch {
    HWND hParent;
    HWND hFound;
};

BOOL CALLBACK FindShadowProc(HWND hWnd, LPARAM lParam) {
    ShadowSearch* s = reinterpret_cast<ShadowSearch*>(lParam);
    wchar_t cls[64] = {};
    GetClassNameW(hWnd, cls, 64);
    DWORD pid = 0;
    GetWindowThreadProcessId(hWnd, &pid);
    // Windows of another class or process are skipped.
    if (wcscmp(cls, L"DuiLibWndShadow") != 0 || pid != GetCurrentProcessId()) return TRUE;
    // The shadow sits right below its window in the Z order.
    if (GetWindow(hWnd, GW_HWNDPREV) == s->hParent) {
        s->hFound = hWnd;
        return FALSE;
    }
    RECT rcShadow = {}, rcParent = {};
    GetWindowRect(hWnd, &rcShadow);
    GetWindowRect(s->hParent, &rcParent);
    // Fallback match when the Z order does not tell: the parent's rectangle grown by 16 pixels on
    // each side; the search goes on, so a later Z-order match still wins.
    InflateRect(&rcParent, 16, 16);
    if (EqualRect(&rcShadow, &rcParent)) s->hFound = hWnd;
    return TRUE;
}

}  // namespace

HWND FindShadowOf(HWND hWnd) {
    ShadowSearch s = {hWnd, NULL};
    EnumWindows(FindShadowProc, reinterpret_cast<LPARAM>(&s));
    return s.hFound;
}

void CNotifyRecorder::Notify(TNotifyUI& msg) {
    Note n;
    n.type = msg.sType.GetData();
    n.name = msg.pSender ? msg.pSender->GetName().GetData() : L"";
    n.wParam = msg.wParam;
    n.lParam = msg.lParam;
    // -1 when the sender is missing or not a check box, else 1 or 0 for its check state.
    n.checked = -1;
    if (msg.pSender) {
        CCheckBoxUI* pBox = static_cast<CCheckBoxUI*>(msg.pSender->GetInterface(DUI_CTR_CHECKBOX));
        if (pBox) n.checked = pBox->GetCheck() ? 1 : 0;
    }
    notes.push_back(n);
}

CTestWnd::CTestWnd(const wchar_t* pClass, const wchar_t* pLayout, UINT nZipId, const wchar_t* pZipName)
    : m_class(pClass), m_layout(pLayout), m_nZipId(nZipId), m_zipName(pZipName) {}

HWND CTestWnd::CreateLikeProgram(int x, int y) {
    HWND h = Create(NULL, m_class.c_str(), 0x10CF0000, 0x00060000, x, y, 710, 470, NULL);
    Pump(100);
    return h;
}

LPCTSTR CTestWnd::GetWindowClassName() const { return m_class.c_str(); }
CDuiString CTestWnd::GetSkinFile() { return CDuiString(m_layout.c_str()); }
LPCTSTR CTestWnd::GetResourceID() const { return MAKEINTRESOURCE(m_nZipId); }
CDuiString CTestWnd::GetZIPFileName() const { return CDuiString(m_zipName.c_str()); }

void CTestWnd::InitWindow() {
    ++initCount;
    LONG_PTR style = GetWindowLongPtrW(GetHWND(), GWL_STYLE);
    // Without the maximize box and thick frame the window cannot be maximized or resized by its
    // border.
    SetWindowLongPtrW(GetHWND(), GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_MAXIMIZEBOX | WS_THICKFRAME));
    if (withShadow) InitShadow();
}

void CTestWnd::OnClick(TNotifyUI& msg) { clicks.push_back(msg.pSender ? msg.pSender->GetName().GetData() : L""); }

LRESULT CTestWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // Each of these is recorded; all but WM_TIMER are marked handled, so the usual timer handling
    // still runs.
    if (uMsg == 2025 || uMsg == 2026 || uMsg == WM_COPYDATA || uMsg == WM_TIMER) {
        custom.push_back(CustomMsg{uMsg, wParam, lParam});
        if (uMsg != WM_TIMER) {
            bHandled = TRUE;
            return 0;
        }
    }
    bHandled = FALSE;
    return 0;
}

BOOL CALLBACK CountChild(HWND, LPARAM lParam) {
    ++*reinterpret_cast<int*>(lParam);
    return TRUE;
}

void CTestWnd::OnFinalMessage(HWND hWnd) {
    // The base runs first; then the children still under hWnd are counted and the handle GetHWND
    // gives at that point is kept.
    CWinBaseEx::OnFinalMessage(hWnd);
    finalRan = true;
    hwndAtFinal = GetHWND();
    childrenAtFinal = 0;
    EnumChildWindows(hWnd, CountChild, reinterpret_cast<LPARAM>(&childrenAtFinal));
}

CTestWnd* OneWindowTest::Open(const wchar_t* pLayout, UINT nZipId, const wchar_t* pZipName) {
    // Replaces any earlier window object before creating the new window.
    m_wnd.reset(new CTestWnd(m_pClassName, pLayout, nZipId, pZipName));
    m_wnd->CreateLikeProgram(m_x, m_y);
    return m_wnd.get();
}

void OneWindowTest::TearDown() {
    // The window is destroyed only if it still exists, and pumped so its final messages run before
    // the object is freed.
    if (m_wnd && IsWindow(m_wnd->GetHWND())) DestroyWindow(m_wnd->GetHWND());
    Pump(50);
    m_wnd.reset();
}

void InitLibrary() {
    HINSTANCE hInst = GetModuleHandleW(NULL);
    CPaintManagerUI::SetInstance(hInst);
    CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath() + L"SetupSkin");
    CWndShadow::Initialize(hInst);
}

// EDITSTREAM callback: the cookie is the remaining data and its length; each call copies at most
// cb bytes and advances, e.g. 100 bytes with cb 64 give 64, then 36, then 0, which ends the
// stream.
DWORD CALLBACK StreamFromBuffer(DWORD_PTR cookie, LPBYTE buf, LONG cb, LONG* pcb) {
    auto* s = reinterpret_cast<std::pair<const BYTE*, DWORD>*>(cookie);
    LONG n = static_cast<LONG>(s->second) < cb ? static_cast<LONG>(s->second) : cb;
    memcpy(buf, s->first, n);
    s->first += n;
    s->second -= n;
    *pcb = n;
    return 0;
}

}  // namespace uitest
