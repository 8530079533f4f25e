/*
 * Backs the edit and rich edit controls with native child windows of the paint window, laid over
 * each control's box less its padding. Each control creates its window (the edit in DoInit, the
 * rich edit on first show or first use) and subclasses it with NativeProc through AttachNative.
 * AttachNative keeps the owning control and the replaced window procedure in window properties.
 * NativeProc draws the placeholder, filters tab, and hands focus and destruction back to the
 * control, while each control answers change and colour messages in HandleNativeMessage. The text
 * lives in m_sText while no window exists and in the window otherwise, and is copied back when the
 * window goes away.
 */
#include "UIEdit.h"

#include "SysLib.h"
#include "UIInternal.h"
#include "UIManager.h"
#include "UIRender.h"

#include <cwchar>

namespace DuiLib {

namespace {

// Property names under which AttachNative stores the owning control and the window procedure it
// replaced; NativeProc reads both on every message.
const wchar_t kPropControl[] = L"DuiLib.Control";
const wchar_t kPropOldProc[] = L"DuiLib.OldProc";

// Drops the alpha byte of an ARGB value: 0xFFA0A6AE becomes the COLORREF for red 0xA0, green 0xA6,
// blue 0xAE.
COLORREF ToColorRef(DWORD argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

// Vertical DPI of the screen, or 96 when no screen DC is available or it reports zero or less.
int ScreenDpiY() {
    HDC hdc = ::GetDC(NULL);
    const int dpi = hdc ? ::GetDeviceCaps(hdc, LOGPIXELSY) : 96;
    if (hdc) ::ReleaseDC(NULL, hdc);
    return dpi > 0 ? dpi : 96;
}

// Rich edit window class, from the system folder only.
LPCWSTR RichEditClass() {
    // The result is cached after the first call, the empty one included, so a missing library is
    // not retried; the newer library is tried before the older one.
    static LPCWSTR s_pClass = NULL;
    if (s_pClass == NULL) {
        if (LoadSystemLibrary(L"msftedit.dll") != NULL) {
            s_pClass = L"RICHEDIT50W";
        } else if (LoadSystemLibrary(L"riched20.dll") != NULL) {
            s_pClass = L"RichEdit20W";
        } else {
            s_pClass = L"";
        }
    }
    return s_pClass;
}

// What NativeProc needs from the owning control, read afresh on each message so changes to the
// tip, font or tab setting apply at once.
struct NativeLook {
    LPCTSTR pTip;
    DWORD dwTipColor;
    HFONT hFont;
    bool bWantTab;
    bool bMultiLine;
};

// False when the window has no owner property, or when the owner is neither an edit nor a rich
// edit; a plain edit never wants tab and is always single-line.
bool LookOf(HWND hWnd, NativeLook& look) {
    CControlUI* p = static_cast<CControlUI*>(::GetPropW(hWnd, kPropControl));
    if (p == NULL) return false;
    CPaintManagerUI* pm = p->GetManager();
    if (CEditUI* e = static_cast<CEditUI*>(p->GetInterface(DUI_CTR_EDIT))) {
        look.pTip = e->GetTipValue();
        look.dwTipColor = e->GetTipValueColor();
        look.hFont = pm ? pm->GetFont(e->GetFont()) : NULL;
        look.bWantTab = false;
        look.bMultiLine = false;
        return true;
    }
    if (CRichEditUI* r = static_cast<CRichEditUI*>(p->GetInterface(DUI_CTR_RICHEDIT))) {
        look.pTip = r->GetTipValue();
        look.dwTipColor = r->GetTipValueColor();
        look.hFont = pm ? pm->GetFont(r->GetFont()) : NULL;
        look.bWantTab = r->IsWantTab();
        look.bMultiLine = r->IsMultiLine();
        return true;
    }
    return false;
}

// Subclass of the native windows: the placeholder text, and tab input
// refused where the layout asks for it.
LRESULT CALLBACK NativeProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    WNDPROC pOld = reinterpret_cast<WNDPROC>(::GetPropW(hWnd, kPropOldProc));
    // No old procedure means the window is not, or is no longer, subclassed.
    if (pOld == NULL) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    NativeLook look = {};
    bool bLook = LookOf(hWnd, look);
    switch (uMsg) {
    case WM_CHAR:
        // Tab is swallowed only for a known owner that does not want it, so a plain edit never
        // receives it; otherwise it goes on to the native window.
        if (wParam == L'\t' && bLook && !look.bWantTab) return 0;
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        // The native window handles the focus change first; the repaint then hides or shows the
        // placeholder, which depends on focus.
        LRESULT lRes = ::CallWindowProcW(pOld, hWnd, uMsg, wParam, lParam);
        ::InvalidateRect(hWnd, NULL, TRUE);
        // A click (or the system) put the keyboard here: the control is the
        // window's focus from now on.
        CControlUI* pControl = static_cast<CControlUI*>(::GetPropW(hWnd, kPropControl));
        if (uMsg == WM_SETFOCUS && pControl != NULL && pControl->GetManager() != NULL)
            pControl->GetManager()->SetFocus(pControl);
        return lRes;
    }
    case WM_PAINT: {
        LRESULT lRes = ::CallWindowProcW(pOld, hWnd, uMsg, wParam, lParam);
        // The placeholder is drawn over the native painting only when there is tip text, the
        // window is empty and it does not have focus. It uses the formatting rectangle so it lines
        // up with typed text.
        if (bLook && look.pTip && *look.pTip && ::GetWindowTextLengthW(hWnd) == 0 && ::GetFocus() != hWnd) {
            RECT rc = {};
            ::SendMessageW(hWnd, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rc));
            if (::IsRectEmpty(&rc)) ::GetClientRect(hWnd, &rc);
            HDC hdc = ::GetDC(hWnd);
            // The previous object is selected back before the DC is released.
            HGDIOBJ hOld = ::SelectObject(hdc, look.hFont ? look.hFont : ::GetStockObject(DEFAULT_GUI_FONT));
            ::SetBkMode(hdc, TRANSPARENT);
            ::SetTextColor(hdc, ToColorRef(look.dwTipColor));
            ::DrawTextW(hdc, look.pTip, -1, &rc,
                        DT_NOPREFIX | (look.bMultiLine ? DT_WORDBREAK : DT_SINGLELINE) | DT_LEFT | DT_TOP);
            ::SelectObject(hdc, hOld);
            ::ReleaseDC(hWnd, hdc);
        }
        return lRes;
    }
    case WM_NCDESTROY: {
        // The control forgets the handle: it may be reused by another window.
        CControlUI* pControl = static_cast<CControlUI*>(::GetPropW(hWnd, kPropControl));
        // The control hears first, with the handle in lParam, while the window still holds its
        // text. Then the subclass is undone and both properties are removed before the original
        // procedure sees the final message.
        LRESULT lIgnored = 0;
        if (pControl) pControl->HandleNativeMessage(WM_NCDESTROY, 0, reinterpret_cast<LPARAM>(hWnd), lIgnored);
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pOld));
        ::RemovePropW(hWnd, kPropOldProc);
        ::RemovePropW(hWnd, kPropControl);
        return ::CallWindowProcW(pOld, hWnd, uMsg, wParam, lParam);
    }
    default:
        break;
    }
    return ::CallWindowProcW(pOld, hWnd, uMsg, wParam, lParam);
}

// The owner property is set before the procedure is swapped; until the old-procedure property
// exists, NativeProc passes messages to DefWindowProcW.
void AttachNative(HWND hWnd, CControlUI* pControl) {
    ::SetPropW(hWnd, kPropControl, static_cast<HANDLE>(pControl));
    LONG_PTR pOld = ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NativeProc));
    ::SetPropW(hWnd, kPropOldProc, reinterpret_cast<HANDLE>(pOld));
}

// The owner property is removed before destroying, so NativeProc's WM_NCDESTROY does not call back
// into the control, whose destructor is running here. The handle is cleared even when the window
// was already gone.
void DestroyNative(HWND& hWnd) {
    if (hWnd != NULL && ::IsWindow(hWnd)) {
        ::RemovePropW(hWnd, kPropControl);
        ::DestroyWindow(hWnd);
    }
    hWnd = NULL;
}

// Room for the terminator is added, and the count the copy reports is used rather than the earlier
// length.
CDuiString WindowText(HWND hWnd) {
    int n = ::GetWindowTextLengthW(hWnd);
    if (n <= 0) return CDuiString();
    wchar_t* buf = new wchar_t[n + 1];
    int got = ::GetWindowTextW(hWnd, buf, n + 1);
    CDuiString s(buf, got);
    delete[] buf;
    return s;
}

// Single-line input is centred vertically in the control's box.
RECT NativeRect(const RECT& rcItem, const RECT& rcPadding, bool bMultiLine, HFONT hFont, HDC hdc) {
    RECT rc = {rcItem.left + rcPadding.left, rcItem.top + rcPadding.top, rcItem.right - rcPadding.right,
               rcItem.bottom - rcPadding.bottom};
    if (!bMultiLine && hdc) {
        TEXTMETRICW tm = {};
        HGDIOBJ hOld = ::SelectObject(hdc, hFont ? hFont : ::GetStockObject(DEFAULT_GUI_FONT));
        ::GetTextMetricsW(hdc, &tm);
        ::SelectObject(hdc, hOld);
        // Line height plus two pixels. For example, a 30-pixel box and a 16-pixel font give h =
        // 18, so top moves down (30 - 18) / 2 = 6 and bottom becomes top + 18. A box no taller
        // than h keeps its full height.
        int h = tm.tmHeight + 2;
        int avail = rc.bottom - rc.top;
        if (h < avail) {
            rc.top += (avail - h) / 2;
            rc.bottom = rc.top + h;
        }
    }
    // Padding larger than the box would give a negative size; it collapses to zero instead.
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    return rc;
}

// What the edit and the rich edit do alike with their native window.

// Text put in by the program, not typed: no "textchanged" for it.
void PutText(HWND hWnd, LPCTSTR pstrText, bool& bSettingText) {
    // The flag is up while SetWindowTextW runs, so the change notification that call causes is
    // taken as the program's own.
    bSettingText = true;
    ::SetWindowTextW(hWnd, pstrText);
    bSettingText = false;
}

// Over the control's box less the padding while the control shows, else hidden.
void PlaceOver(HWND hWnd, bool bVisible, const RECT& rcItem, const RECT& rcPadding, bool bMultiLine,
               CPaintManagerUI* pManager, int iFont) {
    // Hidden when the control is invisible or not yet laid out (empty box); otherwise it is moved,
    // sized and shown in one call.
    if (!bVisible || ::IsRectEmpty(&rcItem)) {
        ::ShowWindow(hWnd, SW_HIDE);
        return;
    }
    HFONT hFont = pManager ? pManager->GetFont(iFont) : NULL;
    RECT rc = NativeRect(rcItem, rcPadding, bMultiLine, hFont, pManager ? pManager->GetPaintDC() : NULL);
    ::SetWindowPos(hWnd, NULL, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// The window's last message: the control keeps its text and forgets the handle.
void ForgetNative(HWND& hWnd, LPARAM lParam, CDuiString& sText) {
    // Only the control's own window counts, since NativeProc passes the handle in lParam. The text
    // is copied out first so GetText keeps returning it afterwards.
    if (reinterpret_cast<HWND>(lParam) == hWnd) {
        sText = WindowText(hWnd);
        hWnd = NULL;
    }
}

// The user changed the text: kept, and told unless the program put it in.
void TakeTypedText(CControlUI* pControl, HWND hWnd, CDuiString& sText, bool bSettingText) {
    // m_sText follows every change; the text-changed notification is skipped for program-set text,
    // but the accessibility event is always raised.
    sText = WindowText(hWnd);
    CPaintManagerUI* pManager = pControl->GetManager();
    if (!bSettingText && pManager) pManager->SendNotify(pControl, DUI_MSGTYPE_TEXTCHANGED);
    if (pManager) pManager->NotifyAccessible(EVENT_OBJECT_VALUECHANGE, pControl);
}

// A click gives the native window the focus; over the control the cursor is
// the text beam. False for every other event.
bool TakeNativeEvent(const TEventUI& event, HWND hWnd, bool bEnabled) {
    // Clicks are consumed even without a window or when disabled, so the base class never sees
    // them; focus moves only when both a window exists and the control is enabled.
    if (event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_DBLCLICK) {
        if (hWnd && bEnabled) ::SetFocus(hWnd);
        return true;
    }
    if (event.Type == UIEVENT_SETCURSOR) {
        ::SetCursor(::LoadCursor(NULL, IDC_IBEAM));
        return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- CEditUI

CEditUI::CEditUI()
    : m_hBkBrush(NULL),
      m_uMaxChar(255),
      m_bReadOnly(false),
      m_bPasswordMode(false),
      m_bSettingText(false),
      m_dwTipValueColor(0xFFA0A6AE),
      m_dwEditbkColor(0xFFFFFFFF) {
    // Defaults are up to 255 characters, a grey placeholder and a white native background; the
    // style marks the text as one vertically centred line.
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_LEFT;
}

// The window goes first; the background brush belongs to the control and is deleted here.
CEditUI::~CEditUI() {
    DestroyNative(m_hwndNative);
    if (m_hBkBrush) ::DeleteObject(m_hBkBrush);
}

LPCTSTR CEditUI::GetClass() const { return L"EditUI"; }

LPVOID CEditUI::GetInterface(LPCTSTR pstrName) {
    // An edit answers to its own name and to every name a label answers to.
    if (wcscmp(pstrName, DUI_CTR_EDIT) == 0) return this;
    return CLabelUI::GetInterface(pstrName);
}

UINT CEditUI::GetControlFlags() const { return UIFLAG_TABSTOP | UIFLAG_SETCURSOR; }

CDuiString CEditUI::GetText() const {
    // While the native window exists it, not m_sText, holds what the user typed.
    if (m_hwndNative) return WindowText(m_hwndNative);
    return m_sText;
}

void CEditUI::SetText(LPCTSTR pstrText) {
    // Also kept in m_sText, so text set before DoInit becomes the window's initial text.
    m_sText = pstrText;
    if (m_hwndNative) PutText(m_hwndNative, m_sText, m_bSettingText);
    Invalidate();
}

void CEditUI::PlaceNative() {
    if (m_hwndNative == NULL) return;
    // A plain edit is always placed as single-line, so its window is centred vertically on the
    // font's height.
    PlaceOver(m_hwndNative, IsVisible(), m_rcItem, Scaled(m_rcTextPadding), false, m_pManager, m_iFont);
}

void CEditUI::SetMaxChar(UINT uMax) {
    m_uMaxChar = uMax;
    // Stored for DoInit while there is no window, sent at once otherwise; SetReadOnly and
    // SetPasswordMode below follow the same pattern.
    if (m_hwndNative) ::SendMessageW(m_hwndNative, EM_LIMITTEXT, m_uMaxChar, 0);
}

UINT CEditUI::GetMaxChar() const { return m_uMaxChar; }

void CEditUI::SetReadOnly(bool bReadOnly) {
    m_bReadOnly = bReadOnly;
    if (m_hwndNative) ::SendMessageW(m_hwndNative, EM_SETREADONLY, bReadOnly ? TRUE : FALSE, 0);
}

bool CEditUI::IsReadOnly() const { return m_bReadOnly; }

void CEditUI::SetPasswordMode(bool bPasswordMode) {
    m_bPasswordMode = bPasswordMode;
    // Zero as the password character shows the text plainly again.
    if (m_hwndNative) ::SendMessageW(m_hwndNative, EM_SETPASSWORDCHAR, bPasswordMode ? L'*' : 0, 0);
}

bool CEditUI::IsPasswordMode() const { return m_bPasswordMode; }
void CEditUI::SetTipValue(LPCTSTR p) {
    m_sTipValue = p;
    if (m_hwndNative) ::InvalidateRect(m_hwndNative, NULL, TRUE);
}
LPCTSTR CEditUI::GetTipValue() const { return m_sTipValue; }
void CEditUI::SetTipValueColor(DWORD c) { m_dwTipValueColor = c; }
DWORD CEditUI::GetTipValueColor() const { return m_dwTipValueColor; }

void CEditUI::SetNativeEditBkColor(DWORD dwBkColor) {
    m_dwEditbkColor = dwBkColor;
    // The old brush is dropped so the next colour message builds one in the new colour.
    if (m_hBkBrush) ::DeleteObject(m_hBkBrush);
    m_hBkBrush = NULL;
    if (m_hwndNative) ::InvalidateRect(m_hwndNative, NULL, TRUE);
}

DWORD CEditUI::GetNativeEditBkColor() const { return m_dwEditbkColor; }

void CEditUI::SetSel(long nStartChar, long nEndChar) {
    // Without a native window the selection is ignored.
    if (m_hwndNative) ::SendMessageW(m_hwndNative, EM_SETSEL, nStartChar, nEndChar);
}

HWND CEditUI::GetNativeWindow() const { return m_hwndNative; }

void CEditUI::DoInit() {
    // Runs once: it returns if a window exists, or if there is no manager or paint window yet to
    // be the parent.
    if (m_hwndNative != NULL || m_pManager == NULL || m_pManager->GetPaintWindow() == NULL) return;
    DWORD dwStyle = WS_CHILD | WS_CLIPSIBLINGS | ES_AUTOHSCROLL | ES_LEFT;
    if (m_bReadOnly) dwStyle |= ES_READONLY;
    if (m_bPasswordMode) dwStyle |= ES_PASSWORD;
    // Read-only and password settings made before this point become styles here, and the window
    // starts out with m_sText.
    m_hwndNative = ::CreateWindowExW(0, L"EDIT", m_sText, dwStyle, 0, 0, 0, 0, m_pManager->GetPaintWindow(), NULL,
                                     CPaintManagerUI::GetInstance(), NULL);
    if (m_hwndNative == NULL) return;
    // Subclassed before the setup messages below, so the owner is known from the start.
    AttachNative(m_hwndNative, this);
    HFONT hFont = m_pManager->GetFont(m_iFont);
    if (hFont) ::SendMessageW(m_hwndNative, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
    ::SendMessageW(m_hwndNative, EM_LIMITTEXT, m_uMaxChar, 0);
    ::SendMessageW(m_hwndNative, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(0, 0));
    ::EnableWindow(m_hwndNative, IsEnabled() ? TRUE : FALSE);
    // Native margins were zeroed above so the text padding alone sets the inset; the window is
    // then placed over the control's box.
    PlaceNative();
}

void CEditUI::DoEvent(TEventUI& event) {
    if (!TakeNativeEvent(event, m_hwndNative, IsEnabled())) CLabelUI::DoEvent(event);
}

bool CEditUI::HandleNativeMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    if (uMsg == WM_NCDESTROY) {
        ForgetNative(m_hwndNative, lParam, m_sText);
        return true;
    }
    if (uMsg == WM_COMMAND) {
        // EN_CHANGE comes both from typing and from PutText; TakeTypedText tells them apart by
        // m_bSettingText.
        if (HIWORD(wParam) == EN_CHANGE) {
            // Typing over a placeholder: repaint the whole field.
            ::InvalidateRect(m_hwndNative, NULL, TRUE);
            TakeTypedText(this, m_hwndNative, m_sText, m_bSettingText);
            lRes = 0;
            return true;
        }
        return false;
    }
    // WM_CTLCOLORSTATIC is what the edit sends when read-only or disabled, so those states get the
    // same colours.
    if (uMsg == WM_CTLCOLOREDIT || uMsg == WM_CTLCOLORSTATIC) {
        HDC hdc = reinterpret_cast<HDC>(wParam);
        // A text colour of zero counts as unset and falls back to dark grey, or to light grey when
        // disabled.
        DWORD dwText = IsEnabled() ? (m_dwTextColor ? m_dwTextColor : 0xFF333333)
                                   : (m_dwDisabledTextColor ? m_dwDisabledTextColor : 0xFFA7A6AA);
        ::SetTextColor(hdc, ToColorRef(dwText));
        ::SetBkColor(hdc, ToColorRef(m_dwEditbkColor));
        // The brush is made once and reused on every colour message until the background colour
        // changes; the control owns it.
        if (m_hBkBrush == NULL) m_hBkBrush = ::CreateSolidBrush(ToColorRef(m_dwEditbkColor));
        lRes = reinterpret_cast<LRESULT>(m_hBkBrush);
        return true;
    }
    return false;
}

void CEditUI::PaintText(HDC /*hDC*/) {
    // The native window shows the text.
}

void CEditUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    // Attribute names match case-sensitively; anything that is not an edit attribute goes to the
    // label.
    if (wcscmp(pstrName, L"readonly") == 0)
        SetReadOnly(ParseBool(pstrValue));
    else if (wcscmp(pstrName, L"password") == 0)
        SetPasswordMode(ParseBool(pstrValue));
    else if (wcscmp(pstrName, L"maxchar") == 0)
        SetMaxChar(static_cast<UINT>(_wtoi(pstrValue)));
    else if (wcscmp(pstrName, L"tipvalue") == 0)
        SetTipValue(pstrValue);
    else if (wcscmp(pstrName, L"tipvaluecolor") == 0)
        SetTipValueColor(ParseColor(pstrValue));
    else if (wcscmp(pstrName, L"nativebkcolor") == 0)
        SetNativeEditBkColor(ParseColor(pstrValue));
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

// ---------------------------------------------------------------- CRichEditUI

CRichEditUI::CRichEditUI()
    : m_bMultiLine(true),
      m_bVScrollBar(false),
      m_bAutoVScroll(true),
      m_bWantTab(true),
      m_bWantReturn(true),
      m_bReadOnly(false),
      m_bSettingText(false),
      m_iLimitText(0),
      m_iFont(-1),
      m_dwTextColor(0xFF333333),
      m_dwNativeBkColor(0xFFFFFFFF),
      m_dwTipValueColor(0xFFA0A6AE) {
    // Rich edit defaults are multi-line, accepting tab and return, no text limit (zero is never
    // sent), font index -1 and no padding.
    m_rcTextPadding = RECT{0, 0, 0, 0};
}

CRichEditUI::~CRichEditUI() { DestroyNative(m_hwndNative); }

LPCTSTR CRichEditUI::GetClass() const { return L"RichEditUI"; }

// Falls straight through to CControlUI, so a rich edit does not answer to a label's names.
LPVOID CRichEditUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_RICHEDIT) == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

UINT CRichEditUI::GetControlFlags() const { return UIFLAG_TABSTOP | UIFLAG_SETCURSOR; }

CDuiString CRichEditUI::GetText() const {
    if (m_hwndNative) return WindowText(m_hwndNative);
    return m_sText;
}

void CRichEditUI::SetText(LPCTSTR pstrText) {
    m_sText = pstrText;
    if (m_hwndNative) PutText(m_hwndNative, m_sText, m_bSettingText);
}

int CRichEditUI::GetTextLength() const {
    if (m_hwndNative == NULL) return m_sText.GetLength();
    // Precise character count in code page 1200 (UTF-16); without a window the stored text's
    // length is used.
    GETTEXTLENGTHEX gtl = {GTL_NUMCHARS | GTL_PRECISE, 1200};
    return static_cast<int>(::SendMessageW(m_hwndNative, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gtl), 0));
}

// Created here if it has not been yet, so that the keyboard has somewhere to go.
HWND CRichEditUI::NativeForKeyboard() { return IsVisible() ? CreateNative() : NULL; }

// WM_SETFONT resets the rich edit's character format.
void CRichEditUI::NativeRescaled() { ApplyCharFormat(); }

// Also creates the window the first time the control is visible. CreateNative calls back here
// after setting the handle, so this does not recurse.
void CRichEditUI::PlaceNative() {
    if (m_hwndNative == NULL) {
        if (IsVisible()) CreateNative();
        return;
    }
    PlaceOver(m_hwndNative, IsVisible(), m_rcItem, Scaled(m_rcTextPadding), m_bMultiLine, m_pManager, m_iFont);
}

bool CRichEditUI::IsMultiLine() const { return m_bMultiLine; }
// Multi-line, return and scroll settings only take effect when the window is created, since they
// become styles; the tab setting is read by NativeProc on each message and applies at once.
void CRichEditUI::SetMultiLine(bool b) { m_bMultiLine = b; }
bool CRichEditUI::IsReadOnly() const { return m_bReadOnly; }

void CRichEditUI::SetReadOnly(bool bReadOnly) {
    m_bReadOnly = bReadOnly;
    if (m_hwndNative) ::SendMessageW(m_hwndNative, EM_SETREADONLY, bReadOnly ? TRUE : FALSE, 0);
}

bool CRichEditUI::IsWantTab() const { return m_bWantTab; }
void CRichEditUI::SetWantTab(bool b) { m_bWantTab = b; }
bool CRichEditUI::IsWantReturn() const { return m_bWantReturn; }
void CRichEditUI::SetWantReturn(bool b) { m_bWantReturn = b; }
int CRichEditUI::GetFont() const { return m_iFont; }

void CRichEditUI::SetFont(int index) {
    m_iFont = index;
    // Applied at once if the window exists; otherwise CreateNative applies it.
    ApplyCharFormat();
}

DWORD CRichEditUI::GetTextColor() const { return m_dwTextColor; }

void CRichEditUI::SetTextColor(DWORD dwTextColor) {
    m_dwTextColor = dwTextColor;
    ApplyCharFormat();
}

RECT CRichEditUI::GetTextPadding() const { return m_rcTextPadding; }

void CRichEditUI::SetTextPadding(RECT rc) {
    m_rcTextPadding = rc;
    // Placing may create the window when the control is already visible.
    PlaceNative();
}

void CRichEditUI::SetTipValue(LPCTSTR p) {
    m_sTipValue = p;
    if (m_hwndNative) ::InvalidateRect(m_hwndNative, NULL, TRUE);
}

LPCTSTR CRichEditUI::GetTipValue() const { return m_sTipValue; }
void CRichEditUI::SetTipValueColor(DWORD c) { m_dwTipValueColor = c; }
DWORD CRichEditUI::GetTipValueColor() const { return m_dwTipValueColor; }

void CRichEditUI::SetNativeBkColor(DWORD dwColor) {
    m_dwNativeBkColor = dwColor;
    if (m_hwndNative) ::SendMessageW(m_hwndNative, EM_SETBKGNDCOLOR, 0, ToColorRef(dwColor));
}

void CRichEditUI::SetLimitText(int iChars) {
    m_iLimitText = iChars;
    // A value of zero or less is stored, but at creation only a positive limit is sent.
    if (m_hwndNative) ::SendMessageW(m_hwndNative, EM_EXLIMITTEXT, 0, iChars);
}

LONG CRichEditUI::GetLimitText() const {
    if (m_hwndNative == NULL) return m_iLimitText;
    return static_cast<LONG>(::SendMessageW(m_hwndNative, EM_GETLIMITTEXT, 0, 0));
}

long CRichEditUI::GetSel(CHARRANGE& cr) const {
    // Zeroed first so that, without a window, the range is empty and the length 0; GetSel never
    // creates the window, unlike SetSel.
    cr.cpMin = cr.cpMax = 0;
    if (m_hwndNative) ::SendMessageW(m_hwndNative, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
    return cr.cpMax - cr.cpMin;
}

void CRichEditUI::GetSel(long& nStartChar, long& nEndChar) const {
    CHARRANGE cr;
    GetSel(cr);
    nStartChar = cr.cpMin;
    nEndChar = cr.cpMax;
}

int CRichEditUI::SetSel(CHARRANGE& cr) {
    // Creates the window if needed, and gives 0 when it cannot be made.
    if (CreateNative() == NULL) return 0;
    return static_cast<int>(::SendMessageW(m_hwndNative, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&cr)));
}

int CRichEditUI::SetSel(long nStartChar, long nEndChar) {
    CHARRANGE cr = {nStartChar, nEndChar};
    return SetSel(cr);
}

void CRichEditUI::ReplaceSel(LPCTSTR lpszNewText, bool bCanUndo) {
    if (CreateNative() != NULL)
        ::SendMessageW(m_hwndNative, EM_REPLACESEL, bCanUndo ? TRUE : FALSE, reinterpret_cast<LPARAM>(lpszNewText));
}

long CRichEditUI::StreamIn(int nFormat, EDITSTREAM& es) {
    if (CreateNative() == NULL) return 0;
    long n = static_cast<long>(
        ::SendMessageW(m_hwndNative, EM_STREAMIN, static_cast<WPARAM>(nFormat), reinterpret_cast<LPARAM>(&es)));
    // Documents that name a face this machine lacks show in the control's
    // own face (resolved to one with Chinese glyphs); sizes and styles stay.
    if (m_pManager != NULL) {
        TFontInfo* pFont = m_pManager->GetFontInfo(m_iFont);
        if (pFont != NULL) {
            CHARFORMAT2W cf = {};
            cf.cbSize = sizeof(cf);
            cf.dwMask = CFM_FACE | CFM_CHARSET;
            cf.bCharSet = DEFAULT_CHARSET;
            // cf is zero-filled, so copying at most LF_FACESIZE - 1 characters leaves the face
            // name terminated.
            wcsncpy(cf.szFaceName, pFont->sFontName, LF_FACESIZE - 1);
            ::SendMessageW(m_hwndNative, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&cf));
        }
    }
    return n;
}

long CRichEditUI::StreamOut(int nFormat, EDITSTREAM& es) {
    if (CreateNative() == NULL) return 0;
    return static_cast<long>(
        ::SendMessageW(m_hwndNative, EM_STREAMOUT, static_cast<WPARAM>(nFormat), reinterpret_cast<LPARAM>(&es)));
}

// Even a read of the handle creates the window; the const_cast is needed because creation changes
// the control.
HWND CRichEditUI::GetNativeWindow() const { return const_cast<CRichEditUI*>(this)->CreateNative(); }

void CRichEditUI::ApplyCharFormat() {
    if (m_hwndNative == NULL || m_pManager == NULL) return;
    TFontInfo* pFont = m_pManager->GetFontInfo(m_iFont);
    // The format is sent both as the default, for text typed later, and to all existing text.
    CHARFORMAT2W cf = {};
    cf.cbSize = sizeof(cf);
    // Every masked property is set, so bold, italic and underline are switched off when the font
    // lacks them.
    cf.dwMask = CFM_COLOR | CFM_FACE | CFM_SIZE | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_CHARSET;
    cf.crTextColor = ToColorRef(m_dwTextColor);
    cf.bCharSet = DEFAULT_CHARSET;
    // For example, size 12 at a screen DPI of 96 gives 12 × 1440 / 96 = 180 twips, and at 144 DPI
    // gives 120 twips.
    if (pFont != NULL) {
        wcsncpy(cf.szFaceName, pFont->sFontName, LF_FACESIZE - 1);
        // The font's pixels at the window's DPI, in twips as the rich edit
        // reckons them (with the screen's DPI).
        cf.yHeight = ::MulDiv(pFont->iSize, 1440, ScreenDpiY());
        if (pFont->bBold) cf.dwEffects |= CFE_BOLD;
        if (pFont->bItalic) cf.dwEffects |= CFE_ITALIC;
        if (pFont->bUnderline) cf.dwEffects |= CFE_UNDERLINE;
    }
    ::SendMessageW(m_hwndNative, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf));
    ::SendMessageW(m_hwndNative, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&cf));
}

// A rich edit on a page not shown yet gets its window (and the rich edit
// library) when the page first shows or when its content is first used:
// loading that library is a good part of a window's start.
void CRichEditUI::DoInit() {
    if (IsVisible()) CreateNative();
}

HWND CRichEditUI::CreateNative() {
    if (m_hwndNative != NULL) return m_hwndNative;
    // Needs a live paint window as parent; otherwise NULL, and the callers that create on demand
    // then do nothing.
    if (m_pManager == NULL || !::IsWindow(m_pManager->GetPaintWindow())) return NULL;
    LPCWSTR pClass = RichEditClass();
    // Neither rich edit library could be loaded: no window is made and callers get NULL.
    if (pClass == NULL || *pClass == 0) return NULL;
    DWORD dwStyle = WS_CHILD | WS_CLIPSIBLINGS | ES_LEFT | ES_NOHIDESEL;
    // These options become styles only here, so they must be set before the window exists.
    if (m_bMultiLine) {
        dwStyle |= ES_MULTILINE;
        if (m_bAutoVScroll) dwStyle |= ES_AUTOVSCROLL;
        if (m_bWantReturn) dwStyle |= ES_WANTRETURN;
        if (m_bVScrollBar) dwStyle |= WS_VSCROLL;
    } else {
        dwStyle |= ES_AUTOHSCROLL;
    }
    if (m_bReadOnly) dwStyle |= ES_READONLY;
    m_hwndNative = ::CreateWindowExW(0, pClass, L"", dwStyle, 0, 0, 0, 0, m_pManager->GetPaintWindow(), NULL,
                                     CPaintManagerUI::GetInstance(), NULL);
    if (m_hwndNative == NULL) return NULL;
    // Subclassed before the setup messages, so the owner is known before any notification.
    AttachNative(m_hwndNative, this);
    ::SendMessageW(m_hwndNative, EM_SETBKGNDCOLOR, 0, ToColorRef(m_dwNativeBkColor));
    ::SendMessageW(m_hwndNative, EM_SETEVENTMASK, 0, ENM_CHANGE);
    ::SendMessageW(m_hwndNative, EM_SETTEXTMODE, TM_RICHTEXT, 0);
    // The event mask set above makes the rich edit send EN_CHANGE. WM_SETFONT goes before
    // ApplyCharFormat because it resets the character format.
    HFONT hFont = m_pManager->GetFont(m_iFont);
    if (hFont) ::SendMessageW(m_hwndNative, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
    ApplyCharFormat();
    if (m_iLimitText > 0) ::SendMessageW(m_hwndNative, EM_EXLIMITTEXT, 0, m_iLimitText);
    // Stored text goes in through PutText, so it raises no text-changed notification.
    if (!m_sText.IsEmpty()) PutText(m_hwndNative, m_sText, m_bSettingText);
    ::EnableWindow(m_hwndNative, IsEnabled() ? TRUE : FALSE);
    // The handle is already set, so PlaceNative only positions the window.
    PlaceNative();
    return m_hwndNative;
}

bool CRichEditUI::HandleNativeMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    if (uMsg == WM_NCDESTROY) {
        ForgetNative(m_hwndNative, lParam, m_sText);
        return true;
    }
    // Handled as for the plain edit, but without the full repaint.
    if (uMsg == WM_COMMAND && HIWORD(wParam) == EN_CHANGE) {
        TakeTypedText(this, m_hwndNative, m_sText, m_bSettingText);
        lRes = 0;
        return true;
    }
    return false;
}

void CRichEditUI::DoEvent(TEventUI& event) {
    if (!TakeNativeEvent(event, m_hwndNative, IsEnabled())) CControlUI::DoEvent(event);
}

void CRichEditUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    // Names match case-sensitively; "inset" is another name for textpadding, and maxchar sets the
    // text limit.
    if (wcscmp(pstrName, L"multiline") == 0)
        m_bMultiLine = ParseBool(pstrValue);
    else if (wcscmp(pstrName, L"vscrollbar") == 0)
        m_bVScrollBar = ParseBool(pstrValue);
    else if (wcscmp(pstrName, L"autovscroll") == 0)
        m_bAutoVScroll = ParseBool(pstrValue);
    else if (wcscmp(pstrName, L"wanttab") == 0)
        m_bWantTab = ParseBool(pstrValue);
    else if (wcscmp(pstrName, L"wantreturn") == 0)
        m_bWantReturn = ParseBool(pstrValue);
    else if (wcscmp(pstrName, L"readonly") == 0)
        SetReadOnly(ParseBool(pstrValue));
    else if (wcscmp(pstrName, L"maxchar") == 0)
        SetLimitText(_wtoi(pstrValue));
    else if (wcscmp(pstrName, L"font") == 0)
        SetFont(_wtoi(pstrValue));
    else if (wcscmp(pstrName, L"textcolor") == 0)
        SetTextColor(ParseColor(pstrValue));
    else if (wcscmp(pstrName, L"textpadding") == 0 || wcscmp(pstrName, L"inset") == 0)
        SetTextPadding(ParseRect(pstrValue));
    else if (wcscmp(pstrName, L"tipvalue") == 0)
        SetTipValue(pstrValue);
    else if (wcscmp(pstrName, L"tipvaluecolor") == 0)
        SetTipValueColor(ParseColor(pstrValue));
    else if (wcscmp(pstrName, L"nativebkcolor") == 0)
        SetNativeBkColor(ParseColor(pstrValue));
    else
        CControlUI::SetAttribute(pstrName, pstrValue);
}

}  // namespace DuiLib
