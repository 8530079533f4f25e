/*
 * Exposes a window whose controls are drawn by a CPaintManagerUI to screen readers through
 * IAccessible and IEnumVARIANT. The window is the object itself, and each accessible control is a
 * simple child element, named by the id the manager hands out. Every query recomputes the child
 * list: it updates the layout, collects the accessible controls in reading order, and drops the
 * root. Detach cuts the link to the manager; from then on most calls answer RPC_E_DISCONNECTED
 * while the COM reference count keeps the object alive. oleacc and oleaut32 are looked up lazily
 * through Ole(), AnswerGetObject hands the object out for WM_GETOBJECT, and default actions are
 * posted rather than run inside the call.
 */
#include "UIAccessible.h"

#include "SysLib.h"
#include "UIContainer.h"
#include "UIEdit.h"
#include "UIInternal.h"
#include "UILabel.h"
#include "UIManager.h"

#include <cstdio>
#include <cwchar>

namespace DuiLib {

namespace {

// Neither oleacc.dll nor oleaut32.dll is loaded before a reader asks for the
// window: both come from the system folder then (oleacc is no known DLL).
struct OleApi {
    // Each pointer stays NULL when its DLL or export cannot be found, and every caller checks for
    // that.
    BSTR(WINAPI* pSysAllocString)(const OLECHAR*) = NULL;
    LRESULT(WINAPI* pLresultFromObject)(REFIID, WPARAM, LPUNKNOWN) = NULL;
    HRESULT(WINAPI* pCreateStdAccessibleObject)(HWND, LONG, REFIID, void**) = NULL;
};

template <class F>
void Bind(HMODULE hModule, const char* pName, F& pfn) {
    // Converting through void* turns the FARPROC into the exact function-pointer type.
    pfn = hModule ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(hModule, pName))) : NULL;
}

const OleApi& Ole() {
    static OleApi api;
    static bool s_bLoaded = false;
    if (!s_bLoaded) {
        // Set before binding, so loading is tried only once; a failure leaves the pointers NULL
        // for good.
        s_bLoaded = true;
        Bind(LoadSystemLibrary(L"oleaut32.dll"), "SysAllocString", api.pSysAllocString);
        HMODULE hAcc = LoadSystemLibrary(L"oleacc.dll");
        Bind(hAcc, "LresultFromObject", api.pLresultFromObject);
        Bind(hAcc, "CreateStdAccessibleObject", api.pCreateStdAccessibleObject);
    }
    return api;
}

// An empty string gives S_FALSE with a NULL BSTR. Without SysAllocString the text cannot be
// returned, which is reported as E_OUTOFMEMORY.
HRESULT ReturnText(const CDuiString& s, BSTR* pOut) {
    if (pOut == NULL) return E_POINTER;
    *pOut = NULL;
    if (s.IsEmpty()) return S_FALSE;
    if (Ole().pSysAllocString == NULL) return E_OUTOFMEMORY;
    *pOut = Ole().pSysAllocString(s.GetData());
    return *pOut ? S_OK : E_OUTOFMEMORY;
}

void SetI4(VARIANT* pv, LONG v) {
    pv->vt = VT_I4;
    pv->lVal = v;
}

COptionUI* AsOption(CControlUI* p) { return static_cast<COptionUI*>(p->GetInterface(DUI_CTR_OPTION)); }
CEditUI* AsEdit(CControlUI* p) { return static_cast<CEditUI*>(p->GetInterface(DUI_CTR_EDIT)); }
CRichEditUI* AsRichEdit(CControlUI* p) { return static_cast<CRichEditUI*>(p->GetInterface(DUI_CTR_RICHEDIT)); }
CProgressUI* AsProgress(CControlUI* p) { return static_cast<CProgressUI*>(p->GetInterface(DUI_CTR_PROGRESS)); }
bool IsLink(CControlUI* p) { return p->GetAccRole() == L"link"; }
bool IsTextInput(CControlUI* p) { return AsEdit(p) != NULL || AsRichEdit(p) != NULL; }

// What a reader calls the control: the layout's "accname"; else the text it
// shows (an edit's text is its value, not its name: its placeholder then).
CDuiString AccNameOf(CControlUI* p) {
    if (!p->GetAccName().IsEmpty()) return p->GetAccName();
    if (CEditUI* e = AsEdit(p)) return CDuiString(e->GetTipValue());
    if (CRichEditUI* r = AsRichEdit(p)) return CDuiString(r->GetTipValue());
    if (AsProgress(p) != NULL) return CDuiString();
    return p->GetText();
}

// "按下" for buttons, "跳转" for links, "勾选"/"取消勾选" for boxes.
CDuiString DefaultActionOf(CControlUI* p) {
    if (COptionUI* o = AsOption(p)) {
        // An empty group name makes the option a check box, which toggles. Options in a group act
        // as radio buttons and only select.
        if (!o->GetGroup()[0]) return CDuiString(o->IsSelected() ? L"取消勾选" : L"勾选");
        return CDuiString(L"选择");
    }
    if (p->GetInterface(DUI_CTR_BUTTON) != NULL) return CDuiString(IsLink(p) ? L"跳转" : L"按下");
    return CDuiString();
}

bool AcceptAccessible(CControlUI* p) { return IsAccessibleControl(p); }

}  // namespace

// Exposed when the control has an accname, is a tab stop, is a progress bar, or is a label with
// text; everything else stays out of the child list.
bool IsAccessibleControl(CControlUI* p) {
    if (p == NULL) return false;
    if (!p->GetAccName().IsEmpty()) return true;
    if ((p->GetControlFlags() & UIFLAG_TABSTOP) != 0) return true;
    if (AsProgress(p) != NULL) return true;
    return p->GetInterface(DUI_CTR_LABEL) != NULL && !p->GetText().IsEmpty();
}

LONG AccRoleOf(CControlUI* p) {
    // Order matters: a link is tested before buttons, and options before buttons, so each gets its
    // more specific role.
    if (IsLink(p)) return ROLE_SYSTEM_LINK;
    if (COptionUI* o = AsOption(p)) return o->GetGroup()[0] ? ROLE_SYSTEM_RADIOBUTTON : ROLE_SYSTEM_CHECKBUTTON;
    if (p->GetInterface(DUI_CTR_BUTTON) != NULL) return ROLE_SYSTEM_PUSHBUTTON;
    if (IsTextInput(p)) return ROLE_SYSTEM_TEXT;
    if (AsProgress(p) != NULL) return ROLE_SYSTEM_PROGRESSBAR;
    if (p->GetInterface(DUI_CTR_LABEL) != NULL) return ROLE_SYSTEM_STATICTEXT;
    if (p->GetInterface(DUI_CTR_CONTAINER) != NULL) {
        CControlUI* pParent = p->GetParent();
        // A container directly inside a tab layout is one of its pages.
        const bool bPage = pParent != NULL && pParent->GetInterface(DUI_CTR_TABLAYOUT) != NULL;
        return bPage ? ROLE_SYSTEM_PROPERTYPAGE : ROLE_SYSTEM_GROUPING;
    }
    return ROLE_SYSTEM_GRAPHIC;
}

void RaiseAccEvent(CPaintManagerUI* pManager, DWORD dwEvent, CControlUI* pControl) {
    if (pManager == NULL || pManager->GetPaintWindow() == NULL) return;
    // A control that is not exposed raises no event; a NULL control means the window itself
    // (CHILDID_SELF).
    if (pControl != NULL && !IsAccessibleControl(pControl)) return;
    const LONG id = pControl ? pManager->GetAccessibleId(pControl) : CHILDID_SELF;
    ::NotifyWinEvent(dwEvent, pManager->GetPaintWindow(), OBJID_CLIENT, id);
}

// ---------------------------------------------------------------- the object

CAccessibleWindow::CAccessibleWindow(CPaintManagerUI* pManager) : m_cRef(1), m_pManager(pManager), m_nEnumPos(0) {}

CAccessibleWindow::~CAccessibleWindow() {}

// After this, ControlOf and the other entry points report RPC_E_DISCONNECTED instead of touching
// the manager.
void CAccessibleWindow::Detach() { m_pManager = NULL; }

STDMETHODIMP CAccessibleWindow::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == NULL) return E_POINTER;
    // IUnknown and IDispatch both resolve to the IAccessible side, so each query for them gives
    // the same pointer.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(IAccessible)) {
        *ppv = static_cast<IAccessible*>(this);
    } else if (riid == __uuidof(IEnumVARIANT)) {
        *ppv = static_cast<IEnumVARIANT*>(this);
    } else {
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CAccessibleWindow::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CAccessibleWindow::Release() {
    const LONG n = ::InterlockedDecrement(&m_cRef);
    // The last Release deletes the object; n is read from the interlocked result, not from m_cRef.
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

STDMETHODIMP CAccessibleWindow::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo) *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP CAccessibleWindow::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CAccessibleWindow::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

void CAccessibleWindow::Children(std::vector<CControlUI*>& out) const {
    out.clear();
    if (m_pManager == NULL || m_pManager->GetRoot() == NULL) return;
    // Positions must be current before reading order and hit tests can use them.
    m_pManager->UpdateLayout();
    CollectInReadingOrder(m_pManager->GetRoot(), AcceptAccessible, out);
    // The root would otherwise appear as a child of the window it already stands for.
    if (!out.empty() && out.front() == m_pManager->GetRoot()) out.erase(out.begin());
}

// Returns NULL with S_OK for the window itself (VT_EMPTY or CHILDID_SELF), and NULL with an error
// for an unknown id or a detached manager. Callers use m_pManager after a successful call, which
// is only reached when it is not NULL.
CControlUI* CAccessibleWindow::ControlOf(const VARIANT& varChild, HRESULT& hr) const {
    hr = S_OK;
    if (m_pManager == NULL) {
        hr = RPC_E_DISCONNECTED;
        return NULL;
    }
    if (varChild.vt == VT_EMPTY || (varChild.vt == VT_I4 && varChild.lVal == CHILDID_SELF)) return NULL;
    CControlUI* p = varChild.vt == VT_I4 ? m_pManager->GetAccessibleControl(varChild.lVal) : NULL;
    if (p == NULL) hr = E_INVALIDARG;
    return p;
}

STDMETHODIMP CAccessibleWindow::get_accParent(IDispatch** ppdispParent) {
    if (ppdispParent == NULL) return E_POINTER;
    *ppdispParent = NULL;
    if (m_pManager == NULL) return RPC_E_DISCONNECTED;
    // The window's own object (title bar and frame), as for any client.
    if (Ole().pCreateStdAccessibleObject == NULL) return S_FALSE;
    HRESULT hr = Ole().pCreateStdAccessibleObject(m_pManager->GetPaintWindow(), OBJID_WINDOW, IID_IDispatch,
                                                  reinterpret_cast<void**>(ppdispParent));
    return SUCCEEDED(hr) ? S_OK : S_FALSE;
}

STDMETHODIMP CAccessibleWindow::get_accChildCount(long* pcountChildren) {
    if (pcountChildren == NULL) return E_POINTER;
    if (m_pManager == NULL) return RPC_E_DISCONNECTED;
    std::vector<CControlUI*> v;
    Children(v);
    *pcountChildren = static_cast<long>(v.size());
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::get_accChild(VARIANT varChild, IDispatch** ppdispChild) {
    if (ppdispChild == NULL) return E_POINTER;
    *ppdispChild = NULL;
    HRESULT hr;
    CControlUI* p = ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    // Every child is a simple element: its parent answers for it.
    return p ? S_FALSE : E_INVALIDARG;
}

STDMETHODIMP CAccessibleWindow::get_accName(VARIANT varChild, BSTR* pszName) {
    HRESULT hr;
    CControlUI* p = ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    if (p == NULL) {
        // The title is cut to 255 characters.
        wchar_t szTitle[256] = {};
        ::GetWindowTextW(m_pManager->GetPaintWindow(), szTitle, 256);
        return ReturnText(CDuiString(szTitle), pszName);
    }
    return ReturnText(AccNameOf(p), pszName);
}

STDMETHODIMP CAccessibleWindow::get_accValue(VARIANT varChild, BSTR* pszValue) {
    HRESULT hr;
    CControlUI* p = ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    if (pszValue) *pszValue = NULL;
    if (p == NULL) return DISP_E_MEMBERNOTFOUND;
    if (CProgressUI* pProgress = AsProgress(p)) {
        const int range = pProgress->GetMaxValue() - pProgress->GetMinValue();
        // For example, min 0, max 200 and value 50 give 50 * 100 / 200 = 25%. An empty or inverted
        // range reads as 0%.
        const int percent = range > 0 ? (pProgress->GetValue() - pProgress->GetMinValue()) * 100 / range : 0;
        CDuiString s;
        s.Format(L"%d%%", percent);
        return ReturnText(s, pszValue);
    }
    if (CEditUI* pEdit = AsEdit(p)) {
        // The text of a password field is never given out.
        if (pEdit->IsPasswordMode()) return E_ACCESSDENIED;
        // An empty edit still answers S_OK, with a NULL string as its value.
        return ReturnText(pEdit->GetText(), pszValue) == E_OUTOFMEMORY ? E_OUTOFMEMORY : S_OK;
    }
    if (IsTextInput(p)) return ReturnText(p->GetText(), pszValue) == E_OUTOFMEMORY ? E_OUTOFMEMORY : S_OK;
    return DISP_E_MEMBERNOTFOUND;
}

STDMETHODIMP CAccessibleWindow::get_accDescription(VARIANT varChild, BSTR* pszDescription) {
    HRESULT hr;
    ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    if (pszDescription) *pszDescription = NULL;
    return S_FALSE;
}

STDMETHODIMP CAccessibleWindow::get_accRole(VARIANT varChild, VARIANT* pvarRole) {
    if (pvarRole == NULL) return E_POINTER;
    HRESULT hr;
    CControlUI* p = ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    SetI4(pvarRole, p ? AccRoleOf(p) : ROLE_SYSTEM_CLIENT);
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::get_accState(VARIANT varChild, VARIANT* pvarState) {
    if (pvarState == NULL) return E_POINTER;
    HRESULT hr;
    CControlUI* p = ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    const HWND hWnd = m_pManager->GetPaintWindow();
    LONG state = 0;
    if (p == NULL) {
        state = STATE_SYSTEM_FOCUSABLE;
        if (!::IsWindowVisible(hWnd)) state |= STATE_SYSTEM_INVISIBLE;
        // The window reports focus only when it is in the foreground and no control inside it
        // holds the focus.
        if (m_pManager->GetFocus() == NULL && ::GetForegroundWindow() == hWnd) state |= STATE_SYSTEM_FOCUSED;
        SetI4(pvarState, state);
        return S_OK;
    }
    if (!p->IsVisible() || !::IsWindowVisible(hWnd)) state |= STATE_SYSTEM_INVISIBLE;
    if (!p->IsEnabled()) state |= STATE_SYSTEM_UNAVAILABLE;
    // A disabled tab stop is not focusable.
    if ((p->GetControlFlags() & UIFLAG_TABSTOP) != 0 && p->IsEnabled()) state |= STATE_SYSTEM_FOCUSABLE;
    if (m_pManager->GetFocus() == p) state |= STATE_SYSTEM_FOCUSED;
    if (COptionUI* o = AsOption(p)) {
        if (o->IsSelected()) state |= STATE_SYSTEM_CHECKED;
    }
    if (IsLink(p)) state |= STATE_SYSTEM_LINKED;
    if (CEditUI* e = AsEdit(p)) {
        if (e->IsReadOnly()) state |= STATE_SYSTEM_READONLY;
        if (e->IsPasswordMode()) state |= STATE_SYSTEM_PROTECTED;
    }
    if (CRichEditUI* r = AsRichEdit(p)) {
        if (r->IsReadOnly()) state |= STATE_SYSTEM_READONLY;
    }
    const LONG role = AccRoleOf(p);
    // Progress bars and static text can never be typed into.
    if (role == ROLE_SYSTEM_PROGRESSBAR || role == ROLE_SYSTEM_STATICTEXT) state |= STATE_SYSTEM_READONLY;
    SetI4(pvarState, state);
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::get_accHelp(VARIANT varChild, BSTR* pszHelp) {
    HRESULT hr;
    ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    if (pszHelp) *pszHelp = NULL;
    return S_FALSE;
}

STDMETHODIMP CAccessibleWindow::get_accHelpTopic(BSTR* pszHelpFile, VARIANT, long* pidTopic) {
    if (pszHelpFile) *pszHelpFile = NULL;
    if (pidTopic) *pidTopic = 0;
    return S_FALSE;
}

STDMETHODIMP CAccessibleWindow::get_accKeyboardShortcut(VARIANT varChild, BSTR* pszKeyboardShortcut) {
    HRESULT hr;
    ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    if (pszKeyboardShortcut) *pszKeyboardShortcut = NULL;
    return S_FALSE;
}

STDMETHODIMP CAccessibleWindow::get_accFocus(VARIANT* pvarChild) {
    if (pvarChild == NULL) return E_POINTER;
    if (m_pManager == NULL) return RPC_E_DISCONNECTED;
    CControlUI* p = m_pManager->GetFocus();
    // A focused control that is not exposed is reported as the window.
    SetI4(pvarChild, p && IsAccessibleControl(p) ? m_pManager->GetAccessibleId(p) : CHILDID_SELF);
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::get_accSelection(VARIANT* pvarChildren) {
    if (pvarChildren == NULL) return E_POINTER;
    pvarChildren->vt = VT_EMPTY;
    return m_pManager ? S_FALSE : RPC_E_DISCONNECTED;
}

STDMETHODIMP CAccessibleWindow::get_accDefaultAction(VARIANT varChild, BSTR* pszDefaultAction) {
    HRESULT hr;
    CControlUI* p = ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    if (pszDefaultAction) *pszDefaultAction = NULL;
    if (p == NULL) return S_FALSE;
    return ReturnText(DefaultActionOf(p), pszDefaultAction);
}

STDMETHODIMP CAccessibleWindow::accSelect(long flagsSelect, VARIANT varChild) {
    HRESULT hr;
    CControlUI* p = ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    // Only taking focus is supported; other selection flags are not.
    if ((flagsSelect & SELFLAG_TAKEFOCUS) == 0) return DISP_E_MEMBERNOTFOUND;
    // A control outside the tab order is left alone.
    if (p != NULL && !p->IsTabStop()) return S_FALSE;
    // The reader moves the keyboard, as Tab would: the mark shows it.
    m_pManager->ShowFocusMark();
    if (p != NULL)
        p->SetFocus();
    else
        m_pManager->SetFocus(NULL);
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::accLocation(long* pxLeft, long* pyTop, long* pcxWidth, long* pcyHeight,
                                            VARIANT varChild) {
    if (pxLeft == NULL || pyTop == NULL || pcxWidth == NULL || pcyHeight == NULL) return E_POINTER;
    HRESULT hr;
    CControlUI* p = ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    const HWND hWnd = m_pManager->GetPaintWindow();
    RECT rc = {};
    if (p == NULL) {
        ::GetClientRect(hWnd, &rc);
    } else {
        m_pManager->UpdateLayout();
        // GetPos is in client coordinates, so only the top-left corner needs converting to screen
        // coordinates.
        rc = p->GetPos();
    }
    POINT pt = {rc.left, rc.top};
    ::ClientToScreen(hWnd, &pt);
    *pxLeft = pt.x;
    *pyTop = pt.y;
    *pcxWidth = rc.right - rc.left;
    *pcyHeight = rc.bottom - rc.top;
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::accNavigate(long navDir, VARIANT varStart, VARIANT* pvarEndUpAt) {
    if (pvarEndUpAt == NULL) return E_POINTER;
    pvarEndUpAt->vt = VT_EMPTY;
    HRESULT hr;
    CControlUI* pStart = ControlOf(varStart, hr);
    if (FAILED(hr)) return hr;
    std::vector<CControlUI*> v;
    Children(v);
    if (v.empty()) return S_FALSE;
    CControlUI* pEnd = NULL;
    if (pStart == NULL) {
        if (navDir == NAVDIR_FIRSTCHILD) pEnd = v.front();
        if (navDir == NAVDIR_LASTCHILD) pEnd = v.back();
        // From the window, only the first and last child can be reached.
        if (pEnd == NULL) return S_FALSE;  // the window's neighbours are the system's business
    } else {
        size_t i = 0;
        while (i < v.size() && v[i] != pStart) ++i;
        if (i == v.size()) return S_FALSE;
        // Every direction maps onto reading order: down and right act as next, up and left as
        // previous. Moving past either end gives S_FALSE.
        if ((navDir == NAVDIR_NEXT || navDir == NAVDIR_DOWN || navDir == NAVDIR_RIGHT) && i + 1 < v.size())
            pEnd = v[i + 1];
        if ((navDir == NAVDIR_PREVIOUS || navDir == NAVDIR_UP || navDir == NAVDIR_LEFT) && i > 0) pEnd = v[i - 1];
        if (pEnd == NULL) return S_FALSE;
    }
    SetI4(pvarEndUpAt, m_pManager->GetAccessibleId(pEnd));
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::accHitTest(long xLeft, long yTop, VARIANT* pvarChild) {
    if (pvarChild == NULL) return E_POINTER;
    pvarChild->vt = VT_EMPTY;
    if (m_pManager == NULL) return RPC_E_DISCONNECTED;
    const HWND hWnd = m_pManager->GetPaintWindow();
    POINT pt = {xLeft, yTop};
    ::ScreenToClient(hWnd, &pt);
    RECT rcClient = {};
    ::GetClientRect(hWnd, &rcClient);
    // A point outside the client area is not this object's; the VARIANT stays VT_EMPTY.
    if (!::PtInRect(&rcClient, pt)) return S_FALSE;
    // The smallest control under the point: a button before the page it lies on.
    std::vector<CControlUI*> v;
    Children(v);
    CControlUI* pHit = NULL;
    LONGLONG bestArea = 0;
    for (CControlUI* p : v) {
        const RECT& rc = p->GetPos();
        if (!::PtInRect(&rc, pt)) continue;
        const LONGLONG area = static_cast<LONGLONG>(rc.right - rc.left) * (rc.bottom - rc.top);
        // Strict < keeps the earlier control in reading order when two have equal areas. For
        // example, an 80x24 button (1920) wins over the 400x300 page (120000) it lies on.
        if (pHit == NULL || area < bestArea) {
            pHit = p;
            bestArea = area;
        }
    }
    // A point inside the client area but over no control is the window itself.
    SetI4(pvarChild, pHit ? m_pManager->GetAccessibleId(pHit) : CHILDID_SELF);
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::accDoDefaultAction(VARIANT varChild) {
    HRESULT hr;
    CControlUI* p = ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    if (p == NULL || DefaultActionOf(p).IsEmpty()) return DISP_E_MEMBERNOTFOUND;
    // A hidden or disabled control cannot be clicked.
    if (!p->IsVisible() || !p->IsEnabled()) return E_FAIL;
    // As a click, but after this call has returned to the reader: what the
    // click starts (a message box, the installation) must not run inside it.
    m_pManager->PostAccessibleAction(p);
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::put_accName(VARIANT, BSTR) { return E_NOTIMPL; }

STDMETHODIMP CAccessibleWindow::put_accValue(VARIANT varChild, BSTR szValue) {
    HRESULT hr;
    CControlUI* p = ControlOf(varChild, hr);
    if (FAILED(hr)) return hr;
    if (p == NULL || !IsTextInput(p)) return DISP_E_MEMBERNOTFOUND;
    // IsTextInput guarantees that exactly one of the two casts is non-NULL.
    const bool bReadOnly = AsEdit(p) ? AsEdit(p)->IsReadOnly() : AsRichEdit(p)->IsReadOnly();
    if (bReadOnly || !p->IsEnabled() || !p->IsVisible()) return E_ACCESSDENIED;
    // A NULL BSTR clears the text.
    p->SetText(szValue ? szValue : L"");
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
    if (rgVar == NULL) return E_POINTER;
    if (m_pManager == NULL) return RPC_E_DISCONNECTED;
    std::vector<CControlUI*> v;
    Children(v);
    ULONG n = 0;
    // m_nEnumPos persists across calls but the list is rebuilt each time; if the list has shrunk
    // below it, nothing more is returned.
    while (n < celt && m_nEnumPos < v.size()) {
        SetI4(&rgVar[n], m_pManager->GetAccessibleId(v[m_nEnumPos]));
        ++n;
        ++m_nEnumPos;
    }
    if (pCeltFetched) *pCeltFetched = n;
    // Fewer than celt items means the enumeration has reached its end.
    return n == celt ? S_OK : S_FALSE;
}

STDMETHODIMP CAccessibleWindow::Skip(ULONG celt) {
    if (m_pManager == NULL) return RPC_E_DISCONNECTED;
    std::vector<CControlUI*> v;
    Children(v);
    m_nEnumPos += celt;
    // Skipping past the end clamps the position to the end and reports S_FALSE.
    if (m_nEnumPos > v.size()) {
        m_nEnumPos = static_cast<ULONG>(v.size());
        return S_FALSE;
    }
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::Reset() {
    m_nEnumPos = 0;
    return S_OK;
}

STDMETHODIMP CAccessibleWindow::Clone(IEnumVARIANT** ppEnum) {
    if (ppEnum) *ppEnum = NULL;
    return E_NOTIMPL;
}

// ---------------------------------------------------------------- WM_GETOBJECT

LRESULT AnswerGetObject(CAccessibleWindow* pObject, WPARAM wParam) {
    // Returns 0 when oleacc is unavailable, so the window keeps its default answer.
    if (pObject == NULL || Ole().pLresultFromObject == NULL) return 0;
    return Ole().pLresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(pObject));
}

}  // namespace DuiLib
