#include "E2eWindows.h"

#include <algorithm>

#include "E2eFiles.h"

namespace e2e {

namespace {

struct TopSearch {
    const wchar_t* cls;
    const wchar_t* title;
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindTopProc(HWND hWnd, LPARAM lParam) {
    TopSearch* s = reinterpret_cast<TopSearch*>(lParam);
    if (s->cls) {
        wchar_t cls[256] = L"";
        GetClassNameW(hWnd, cls, 256);
        if (wcscmp(cls, s->cls) != 0) return TRUE;
    }
    if (s->pid && WindowPid(hWnd) != s->pid) return TRUE;
    if (s->title && WindowTitle(hWnd) != s->title) return TRUE;
    s->found = hWnd;
    return FALSE;
}

BOOL CALLBACK CollectChildProc(HWND hWnd, LPARAM lParam) {
    reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hWnd);
    return TRUE;
}

struct ChildSearch {
    const wchar_t* cls;
    HWND found;
};

BOOL CALLBACK FindChildProc(HWND hWnd, LPARAM lParam) {
    ChildSearch* s = reinterpret_cast<ChildSearch*>(lParam);
    wchar_t cls[256] = L"";
    GetClassNameW(hWnd, cls, 256);
    if (_wcsnicmp(cls, s->cls, wcslen(s->cls)) != 0) return TRUE;
    s->found = hWnd;
    return FALSE;
}

}  // namespace

HWND FindTopWindow(const wchar_t* cls, const wchar_t* title, DWORD pid) {
    TopSearch s = {cls, title, pid, nullptr};
    EnumWindows(FindTopProc, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

HWND WaitForTopWindow(const wchar_t* cls, const wchar_t* title, DWORD pid, DWORD timeoutMs, DWORD stepMs) {
    HWND h = nullptr;
    WaitFor([&] { return (h = FindTopWindow(cls, title, pid)) != nullptr; }, timeoutMs, stepMs);
    return h;
}

HWND WaitForVisibleWindow(const wchar_t* cls, const wchar_t* title, DWORD pid, DWORD timeoutMs, DWORD stepMs) {
    HWND h = nullptr;
    WaitFor([&] { return (h = FindTopWindow(cls, title, pid)) != nullptr && IsWindowVisible(h); }, timeoutMs, stepMs);
    return h;
}

bool WaitAnswers(HWND hWnd, DWORD timeoutMs) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(hWnd, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &result) != 0;
}

DWORD WindowPid(HWND hWnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hWnd, &pid);
    return pid;
}

std::wstring WindowTitle(HWND hWnd) {
    // The stored caption, read without sending the window a message: a busy
    // or hung window (the tests' own stand-in of a hung first copy among
    // them) must not stall a search over all windows.
    wchar_t title[512] = L"";
    InternalGetWindowText(hWnd, title, 512);
    return title;
}

std::wstring WindowText(HWND hWnd) {
    wchar_t buf[1024] = L"";
    // WM_GETTEXT with a time limit: a hung window must not hang the test.
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutW(hWnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &n))
        return std::wstring();
    return std::wstring(buf, static_cast<size_t>(n));
}

SIZE ClientSize(HWND hWnd) {
    RECT rc = {};
    GetClientRect(hWnd, &rc);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

std::vector<HWND> ChildWindows(HWND hWnd) {
    std::vector<HWND> children;
    EnumChildWindows(hWnd, CollectChildProc, reinterpret_cast<LPARAM>(&children));
    return children;
}

HWND FindChild(HWND hParent, const wchar_t* cls) {
    ChildSearch s = {cls, nullptr};
    EnumChildWindows(hParent, FindChildProc, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

bool IsAbove(HWND a, HWND b) {
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (h == a) return true;
        if (h == b) return false;
    }
    return false;
}

UINT ScreenDpi() {
    HDC hdc = GetDC(nullptr);
    const int dpi = hdc ? GetDeviceCaps(hdc, LOGPIXELSX) : 96;
    if (hdc) ReleaseDC(nullptr, hdc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void PostClick(HWND hWnd, POINT pt, DWORD afterMs) {
    const LPARAM lp = MAKELPARAM(pt.x, pt.y);
    PostMessageW(hWnd, WM_MOUSEMOVE, 0, lp);
    PostMessageW(hWnd, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    PostMessageW(hWnd, WM_LBUTTONUP, 0, lp);
    // Pacing between inputs, not a wait for their effect: nothing outside
    // the program tells when it has handled a posted message, so the tests
    // wait for what the click does (a page, a box, a file) afterwards.
    if (afterMs) Sleep(afterMs);
}

void TypeText(HWND hEdit, const std::wstring& text, DWORD unitMs, DWORD afterMs) {
    for (wchar_t c : text) {
        if (c == L'\r') {
            // The Enter key itself: the program's message loop makes the
            // character of it, and the rich edit breaks the line on the key.
            PostKey(hEdit, VK_RETURN);
        } else {
            PostMessageW(hEdit, WM_CHAR, c, 1);
        }
        if (unitMs) Sleep(unitMs);  // typing pace, as a person's keys come
    }
    if (afterMs) Sleep(afterMs);  // pacing, as in PostClick
}

void TypeInto(HWND hEdit, const std::wstring& text) {
    PostMessageW(hEdit, EM_SETSEL, 0, -1);
    TypeText(hEdit, text, 0, 0);
}

void PostKey(HWND hWnd, UINT vk) {
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(hWnd, WM_KEYDOWN, vk, scan | 1);
    PostMessageW(hWnd, WM_KEYUP, vk, scan | 1 | (1u << 30) | (1u << 31));
}

namespace {

bool BringToFront(HWND hWnd) {
    if (GetForegroundWindow() == hWnd) return true;
    SetForegroundWindow(hWnd);
    return WaitFor([&] { return GetForegroundWindow() == hWnd; }, 5000, 20);
}

}  // namespace

bool TypeKey(HWND hWnd, UINT vk, bool shift, DWORD afterMs) {
    if (!BringToFront(hWnd)) return false;
    INPUT in[4] = {};
    UINT n = 0;
    auto key = [&](UINT k, bool up) {
        in[n].type = INPUT_KEYBOARD;
        in[n].ki.wVk = static_cast<WORD>(k);
        in[n].ki.wScan = static_cast<WORD>(MapVirtualKeyW(k, MAPVK_VK_TO_VSC));
        in[n].ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        ++n;
    };
    if (shift) key(VK_SHIFT, false);
    key(vk, false);
    key(vk, true);
    if (shift) key(VK_SHIFT, true);
    const bool sent = SendInput(n, in, sizeof(INPUT)) == n;
    if (afterMs) Sleep(afterMs);  // pacing, as in PostClick
    return sent;
}

bool TypeChars(HWND hWnd, const std::wstring& text, DWORD afterMs) {
    if (!BringToFront(hWnd)) return false;
    for (wchar_t c : text) {
        INPUT in[2] = {};
        for (int i = 0; i < 2; ++i) {
            in[i].type = INPUT_KEYBOARD;
            in[i].ki.wScan = c;
            in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
        }
        if (SendInput(2, in, sizeof(INPUT)) != 2) return false;
        Sleep(2);  // typing pace
    }
    if (afterMs) Sleep(afterMs);  // pacing, as in PostClick
    return true;
}

void PostAltF4(HWND hWnd) {
    const UINT scan = MapVirtualKeyW(VK_F4, MAPVK_VK_TO_VSC);
    const LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16) | (1 << 29);  // context code: Alt is down
    PostMessageW(hWnd, WM_SYSKEYDOWN, VK_F4, down);
    PostMessageW(hWnd, WM_SYSKEYUP, VK_F4, down | (1u << 30) | (1u << 31));
}

void PostSysClose(HWND hWnd) { PostMessageW(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0); }

}  // namespace e2e
