/*
 * Implements the notification pump and the window wrapper. CNotifyPump walks a chain of message
 * maps, from the most derived class's table through each base table, and calls the first entry
 * whose type matches and whose control name is empty or equals the sender's. CWindowWnd registers
 * a class, or a superclass of an existing one, and creates the window with itself as the creation
 * parameter. Both static window procedures link the object on WM_NCCREATE and pass every later
 * message through RouteMessage to HandleMessage. ShowModal runs its own message loop; WM_CLOSE's
 * code reaches it through m_pModalResult, which RouteMessage clears on WM_NCDESTROY before
 * OnFinalMessage.
 */
#include "UIBase.h"

#include "UIControl.h"
#include "UIManager.h"

namespace DuiLib {

// ---------------------------------------------------------------- CNotifyPump

const DUI_MSGMAP* CNotifyPump::_GetBaseMessageMap() { return NULL; }
const DUI_MSGMAP* CNotifyPump::_GetThisMessageMap() { return &CNotifyPump::messageMap; }
const DUI_MSGMAP* CNotifyPump::GetMessageMap() const { return &CNotifyPump::messageMap; }
const DUI_MSGMAP CNotifyPump::messageMap = {&CNotifyPump::_GetBaseMessageMap, &CNotifyPump::_messageEntries[0]};
// The base table holds only the terminator, and _GetBaseMessageMap returns NULL, so the chain that
// LoopDispatch walks always ends here.
const DUI_MSGMAP_ENTRY CNotifyPump::_messageEntries[] = {{NULL, NULL, DuiSig_end, (DUI_PMSG)0}};

CNotifyPump::~CNotifyPump() {}

void CNotifyPump::NotifyPump(TNotifyUI& msg) { LoopDispatch(msg); }

// Stops at the first match, so a derived class's entry shadows a base entry for the same type.
// Within one table, an entry with an empty name placed before a named one for the same type wins.
// Returns false when no table matched.
bool CNotifyPump::LoopDispatch(TNotifyUI& msg) {
    // A notification without a sender has an empty name, so only entries with an empty control
    // name can match it.
    CDuiString sName = msg.pSender ? msg.pSender->GetName() : CDuiString();
    for (const DUI_MSGMAP* pMap = GetMessageMap(); pMap != NULL;
         pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : NULL) {
        for (const DUI_MSGMAP_ENTRY* e = pMap->lpEntries; e->nSig != DuiSig_end; ++e) {
            if (msg.sType != e->sMsgType) continue;
            // A NULL or empty sCtrlName matches any control; otherwise the sender's name must be
            // equal.
            if (e->sCtrlName && e->sCtrlName[0] && sName != e->sCtrlName) continue;
            (this->*(e->pfn))(msg);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- CWindowWnd

CWindowWnd::CWindowWnd() : m_hWnd(NULL), m_OldWndProc(::DefWindowProc), m_bSubclassed(false), m_pModalResult(NULL) {}

CWindowWnd::~CWindowWnd() {}

HWND CWindowWnd::GetHWND() const { return m_hWnd; }
CWindowWnd::operator HWND() const { return m_hWnd; }

LPCTSTR CWindowWnd::GetSuperClassName() const { return NULL; }
UINT CWindowWnd::GetClassStyle() const { return 0; }

// CS_DBLCLKS is always added so the window gets double-click messages. Failing because the class
// already exists counts as success, which lets Create call this for every window of the class.
bool CWindowWnd::RegisterWindowClass() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = GetClassStyle() | CS_DBLCLKS;
    wc.lpfnWndProc = CWindowWnd::__WndProc;
    wc.hInstance = CPaintManagerUI::GetInstance();
    wc.hCursor = ::LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = NULL;
    wc.lpszClassName = GetWindowClassName();
    ATOM ret = ::RegisterClassExW(&wc);
    return ret != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Looks for a system class first (NULL instance), then for one this module registered. This runs
// before every Create, so each object gets the class's procedure in m_OldWndProc even when the
// superclass is already registered. HandleMessage passes unhandled messages to that procedure.
bool CWindowWnd::RegisterSuperclass() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    if (!::GetClassInfoExW(NULL, GetSuperClassName(), &wc)) {
        if (!::GetClassInfoExW(CPaintManagerUI::GetInstance(), GetSuperClassName(), &wc)) return false;
    }
    m_OldWndProc = wc.lpfnWndProc;
    wc.lpfnWndProc = CWindowWnd::__ControlProc;
    wc.hInstance = CPaintManagerUI::GetInstance();
    wc.lpszClassName = GetWindowClassName();
    ATOM ret = ::RegisterClassExW(&wc);
    return ret != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Turns the rectangle into position and size: {10, 20, 110, 70} gives x 10, y 20, cx 100, cy 50.
HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT rc, HMENU hMenu) {
    return Create(hwndParent, pstrName, dwStyle, dwExStyle, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                  hMenu);
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y, int cx, int cy,
                        HMENU hMenu) {
    if (GetSuperClassName() != NULL && !RegisterSuperclass()) return NULL;
    if (GetSuperClassName() == NULL && !RegisterWindowClass()) return NULL;
    // The procedures read this from lpCreateParams on WM_NCCREATE, so messages sent during
    // creation already reach HandleMessage. On failure m_hWnd becomes NULL.
    m_hWnd = ::CreateWindowExW(dwExStyle, GetWindowClassName(), pstrName, dwStyle, x, y, cx, cy, hwndParent, hMenu,
                               CPaintManagerUI::GetInstance(), this);
    return m_hWnd;
}

HWND CWindowWnd::Subclass(HWND hWnd) {
    if (!::IsWindow(hWnd)) return NULL;
    // SetWindowLongPtrW returns 0 on failure, which leaves the object unlinked. The user data is
    // overwritten with the object afterwards, for __WndProc to find.
    m_OldWndProc =
        reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(__WndProc)));
    if (m_OldWndProc == NULL) return NULL;
    m_bSubclassed = true;
    m_hWnd = hWnd;
    ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return m_hWnd;
}

// Restores only the procedure; the user data keeps the object. Later HandleMessage calls then go
// to DefWindowProc.
void CWindowWnd::Unsubclass() {
    if (!::IsWindow(m_hWnd) || !m_bSubclassed) return;
    ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_OldWndProc));
    m_OldWndProc = ::DefWindowProc;
    m_bSubclassed = false;
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
    if (!::IsWindow(m_hWnd)) return;
    ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
    // Only locals after the loop: the object may delete itself in
    // OnFinalMessage while the loop runs.
    HWND hWnd = m_hWnd;
    if (!::IsWindow(hWnd)) return 0;
    UINT nRet = 0;
    m_pModalResult = &nRet;
    // The owner is read before the loop because the window may be gone after it. It is disabled so
    // that input goes only to this window while the loop runs.
    HWND hWndOwner = ::GetWindow(hWnd, GW_OWNER);
    ::ShowWindow(hWnd, SW_SHOWNORMAL);
    if (hWndOwner) ::EnableWindow(hWndOwner, FALSE);
    MSG msg = {};
    bool bQuit = false;
    // The loop ends when the window is destroyed, on WM_QUIT, or when GetMessageW fails. The paint
    // manager's TranslateMessage gets each message first.
    while (::IsWindow(hWnd)) {
        BOOL r = ::GetMessageW(&msg, NULL, 0, 0);
        if (r == 0) {  // WM_QUIT: end the modal loop and let the outer loop see it
            bQuit = true;
            break;
        }
        if (r == -1) break;
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // The window still exists only when the loop ended by WM_QUIT or an error. The pointer to the
    // local nRet is then dropped so that a later WM_CLOSE cannot write into this ended call. When
    // the window was destroyed, RouteMessage already cleared the pointer, and the object may have
    // been deleted.
    if (::IsWindow(hWnd)) {
        m_pModalResult = NULL;
    }
    if (hWndOwner) {
        ::EnableWindow(hWndOwner, TRUE);
        ::SetFocus(hWndOwner);
    }
    // WM_QUIT is posted again with the same exit code so the outer loop ends as well.
    if (bQuit) ::PostQuitMessage(static_cast<int>(msg.wParam));
    return nRet;
}

// Posting lets Close return at once; the code is recorded when WM_CLOSE is processed.
void CWindowWnd::Close(UINT nRet) {
    if (!::IsWindow(m_hWnd)) return;
    PostMessage(WM_CLOSE, static_cast<WPARAM>(nRet), 0L);
}

// Centers over a visible, non-minimized owner, otherwise over the nearest monitor's work area,
// then keeps the window in that area. Example: work area 0 to 1920, owner 1500 to 1900, width 600:
// x = 1700 - 300 = 1400; 1400 + 600 exceeds 1920, so x becomes 1320.
void CWindowWnd::CenterWindow() {
    if (!::IsWindow(m_hWnd)) return;
    RECT rcDlg = {};
    ::GetWindowRect(m_hWnd, &rcDlg);
    RECT rcArea = {};
    RECT rcCenter = {};
    HWND hWndCenter = ::GetWindow(m_hWnd, GW_OWNER);
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
    rcArea = mi.rcWork;
    if (hWndCenter == NULL || !::IsWindowVisible(hWndCenter) || ::IsIconic(hWndCenter))
        rcCenter = rcArea;
    else
        ::GetWindowRect(hWndCenter, &rcCenter);
    int w = rcDlg.right - rcDlg.left;
    int h = rcDlg.bottom - rcDlg.top;
    int x = (rcCenter.left + rcCenter.right) / 2 - w / 2;
    int y = (rcCenter.top + rcCenter.bottom) / 2 - h / 2;
    if (x < rcArea.left)
        x = rcArea.left;
    else if (x + w > rcArea.right)
        x = rcArea.right - w;
    if (y < rcArea.top)
        y = rcArea.top;
    else if (y + h > rcArea.bottom)
        y = rcArea.bottom - h;
    ::SetWindowPos(m_hWnd, NULL, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Loads the big and the small icon at the system's sizes. With LR_SHARED the system owns them, so
// they are not destroyed here; a size that fails to load is skipped.
void CWindowWnd::SetIcon(UINT nRes) {
    if (!::IsWindow(m_hWnd)) return;
    HINSTANCE hInst = CPaintManagerUI::GetResourceDll();
    HICON hIcon =
        static_cast<HICON>(::LoadImageW(hInst, MAKEINTRESOURCEW(nRes), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                        ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR | LR_SHARED));
    if (hIcon) ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hIcon));
    hIcon = static_cast<HICON>(::LoadImageW(hInst, MAKEINTRESOURCEW(nRes), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                            ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR | LR_SHARED));
    if (hIcon) ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hIcon));
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(m_hWnd, uMsg, wParam, lParam);
}

// A -1 keeps the current width or height. Example: client {0, 0, 400, 300} and ResizeClient(500)
// give {0, 0, 500, 300}, which AdjustWindowRectEx grows by the frame before the outer size is set;
// the position stays.
void CWindowWnd::ResizeClient(int cx, int cy) {
    RECT rc = {};
    if (!::GetClientRect(m_hWnd, &rc)) return;
    if (cx != -1) rc.right = cx;
    if (cy != -1) rc.bottom = cy;
    DWORD dwStyle = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
    DWORD dwExStyle = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
    ::AdjustWindowRectEx(&rc, dwStyle, ::GetMenu(m_hWnd) != NULL, dwExStyle);
    ::SetWindowPos(m_hWnd, NULL, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                   SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

// The earlier procedure is DefWindowProc for the wrapper's own class, the superclassed class's
// procedure, or the subclassed window's previous one.
LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_OldWndProc, m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND /*hWnd*/) {}

// RouteMessage calls this for every WM_CLOSE before HandleMessage, so the code is stored even if
// the handler destroys the window. Outside ShowModal it does nothing.
void CWindowWnd::RecordModalResult(WPARAM wParam) {
    if (m_pModalResult == NULL) return;
    *m_pModalResult = static_cast<UINT>(wParam);
    // The owner must be enabled again before this window goes away, or
    // Windows activates some other program's window.
    HWND hWndOwner = ::GetWindow(m_hWnd, GW_OWNER);
    if (hWndOwner) ::EnableWindow(hWndOwner, TRUE);
}

namespace {

// Where a superclassed control's window keeps its object.
const wchar_t kPropWnd[] = L"DuiLib.WndX";

}  // namespace

// Messages before WM_NCCREATE find user data 0 and go to DefWindowProcW through RouteMessage.
LRESULT CALLBACK CWindowWnd::__WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* pThis = NULL;
    if (uMsg == WM_NCCREATE) {
        LPCREATESTRUCTW lpcs = reinterpret_cast<LPCREATESTRUCTW>(lParam);
        pThis = static_cast<CWindowWnd*>(lpcs->lpCreateParams);
        pThis->m_hWnd = hWnd;
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pThis));
    } else {
        pThis = reinterpret_cast<CWindowWnd*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    }
    return RouteMessage(pThis, hWnd, uMsg, wParam, lParam, false);
}

// Messages that arrive before WM_NCCREATE have no property yet, so they go to DefWindowProcW
// rather than to the superclassed procedure.
LRESULT CALLBACK CWindowWnd::__ControlProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* pThis = NULL;
    if (uMsg == WM_NCCREATE) {
        LPCREATESTRUCTW lpcs = reinterpret_cast<LPCREATESTRUCTW>(lParam);
        pThis = static_cast<CWindowWnd*>(lpcs->lpCreateParams);
        ::SetPropW(hWnd, kPropWnd, static_cast<HANDLE>(pThis));
        pThis->m_hWnd = hWnd;
    } else {
        pThis = static_cast<CWindowWnd*>(::GetPropW(hWnd, kPropWnd));
    }
    return RouteMessage(pThis, hWnd, uMsg, wParam, lParam, true);
}

LRESULT CWindowWnd::RouteMessage(CWindowWnd* pThis, HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                 bool bLinkedByProp) {
    if (pThis == NULL) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    // The link is removed before OnFinalMessage runs, so messages that come later find no object.
    // OnFinalMessage comes last because it may delete the object; pThis is not touched after it.
    if (uMsg == WM_NCDESTROY) {
        LRESULT lRes = ::CallWindowProcW(pThis->m_OldWndProc, hWnd, uMsg, wParam, lParam);
        if (bLinkedByProp)
            ::RemovePropW(hWnd, kPropWnd);
        else
            ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0L);
        if (pThis->m_bSubclassed) pThis->Unsubclass();
        pThis->m_hWnd = NULL;
        pThis->m_pModalResult = NULL;
        pThis->OnFinalMessage(hWnd);
        return lRes;
    }
    if (uMsg == WM_CLOSE) pThis->RecordModalResult(wParam);
    return pThis->HandleMessage(uMsg, wParam, lParam);
}

}  // namespace DuiLib
