/*
 * Text controls drawn straight onto the window: labels draw their text with DrawText flags inside
 * the item box less the scaled padding, and buttons, options, check boxes and progress bars build
 * on that. Buttons keep hot, pushed and captured bits from mouse events, and those bits choose
 * both the state image and the text colour. Options add a selected state that, within a named
 * group, deselects the other members found in the window's tree. Each SetAttribute handles its own
 * layout names and hands the rest to its base class, so a derived control also takes every
 * attribute of the classes above it.
 */
#include "UILabel.h"

#include "UIInternal.h"
#include "UIManager.h"
#include "UIRender.h"

#include <cwchar>
#include <vector>

namespace DuiLib {

namespace {

// DrawText, and word-wrapped text centred (or bottom-aligned) as a block,
// which DrawTextW itself only does for single lines.
void DrawLabelText(HDC hDC, CPaintManagerUI* pManager, RECT rc, const RECT& rcClip, LPCTSTR pstrText, DWORD dwColor,
                   int iFont, UINT uStyle) {
    // DrawTextW honours DT_VCENTER and DT_BOTTOM only with DT_SINGLELINE, so for wrapped text the
    // block is measured first and its top edge moved by hand.
    if ((uStyle & DT_SINGLELINE) == 0 && (uStyle & (DT_VCENTER | DT_BOTTOM)) != 0) {
        // Width of the target and zero height: DT_CALCRECT keeps the width for wrapping and sets
        // the bottom to the height the wrapped text needs.
        RECT rcCalc = {0, 0, rc.right - rc.left, 0};
        CRenderEngine::DrawText(hDC, pManager, rcCalc, rcClip, pstrText, dwColor, iFont, uStyle | DT_CALCRECT);
        // Example: a box 100 high and text measuring 40 leaves 60 spare, so the top moves down 30
        // when centred or 60 when bottom-aligned; text taller than the box gives no positive spare
        // and starts at the top edge.
        int spare = (rc.bottom - rc.top) - (rcCalc.bottom - rcCalc.top);
        if (spare > 0) rc.top += (uStyle & DT_BOTTOM) ? spare : spare / 2;
        // The moved top already carries the vertical alignment, so the flags are dropped for the
        // real draw.
        uStyle &= ~(DT_VCENTER | DT_BOTTOM);
    }
    CRenderEngine::DrawText(hDC, pManager, rc, rcClip, pstrText, dwColor, iFont, uStyle);
}

// Example: item (10,10,110,40) with padding (5,2,5,2) gives (15,12,105,38).
RECT Inset(const RECT& rcItem, const RECT& rcPadding) {
    RECT rc = {rcItem.left + rcPadding.left, rcItem.top + rcPadding.top, rcItem.right - rcPadding.right,
               rcItem.bottom - rcPadding.bottom};
    return rc;
}

}  // namespace

// ---------------------------------------------------------------- CLabelUI

CLabelUI::CLabelUI()
    : m_uTextStyle(DT_VCENTER | DT_SINGLELINE), m_dwTextColor(0), m_dwDisabledTextColor(0), m_iFont(-1) {
    m_rcTextPadding = RECT{0, 0, 0, 0};
}

LPCTSTR CLabelUI::GetClass() const { return L"LabelUI"; }

LPVOID CLabelUI::GetInterface(LPCTSTR pstrName) {
    // Each class answers its own name and passes other names up the chain, so a button also
    // answers to the label name.
    if (wcscmp(pstrName, DUI_CTR_LABEL) == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

void CLabelUI::SetTextStyle(UINT uStyle) {
    m_uTextStyle = uStyle;
    Invalidate();
}

UINT CLabelUI::GetTextStyle() const { return m_uTextStyle; }

void CLabelUI::SetTextColor(DWORD dwTextColor) {
    m_dwTextColor = dwTextColor;
    Invalidate();
}

DWORD CLabelUI::GetTextColor() const { return m_dwTextColor; }

void CLabelUI::SetDisabledTextColor(DWORD dwTextColor) {
    m_dwDisabledTextColor = dwTextColor;
    Invalidate();
}

DWORD CLabelUI::GetDisabledTextColor() const { return m_dwDisabledTextColor; }

void CLabelUI::SetFont(int index) {
    m_iFont = index;
    Invalidate();
}

int CLabelUI::GetFont() const { return m_iFont; }
RECT CLabelUI::GetTextPadding() const { return m_rcTextPadding; }

void CLabelUI::SetTextPadding(RECT rc) {
    m_rcTextPadding = rc;
    Invalidate();
}

SIZE CLabelUI::EstimateSize(SIZE szAvailable) {
    // No size of its own: a label without a fixed size takes what its
    // layout gives it.
    return CControlUI::EstimateSize(szAvailable);
}

// Zero means unset for every colour here. Disabled: own disabled colour, then the manager's
// default disabled colour, then a fixed constant. Enabled: the state colour passed in (hot,
// pushed), then own text colour, then the manager's default font colour, then a fixed constant.
DWORD CLabelUI::TextColorFor(DWORD dwStateColor) const {
    if (!IsEnabled()) {
        if (m_dwDisabledTextColor) return m_dwDisabledTextColor;
        return m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA;
    }
    if (dwStateColor) return dwStateColor;
    if (m_dwTextColor) return m_dwTextColor;
    return m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000;
}

void CLabelUI::PaintText(HDC hDC) {
    // Empty text draws nothing, and no font or DC work is done.
    if (m_sText.IsEmpty()) return;
    // The padding goes through Scaled before insetting; the paint rectangle is the clip.
    DrawLabelText(hDC, m_pManager, Inset(m_rcItem, Scaled(m_rcTextPadding)), m_rcPaint, m_sText, TextColorFor(0),
                  m_iFont, m_uTextStyle);
}

void CLabelUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    // The horizontal bits are cleared first so only one stays set; any value other than "center"
    // or "right" means left.
    if (wcscmp(pstrName, L"align") == 0) {
        m_uTextStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        if (wcscmp(pstrValue, L"center") == 0)
            m_uTextStyle |= DT_CENTER;
        else if (wcscmp(pstrValue, L"right") == 0)
            m_uTextStyle |= DT_RIGHT;
        else
            m_uTextStyle |= DT_LEFT;
    } else if (wcscmp(pstrName, L"valign") == 0) {
        // "center" is taken as well as "vcenter"; any other value means top.
        m_uTextStyle &= ~(DT_TOP | DT_VCENTER | DT_BOTTOM);
        if (wcscmp(pstrValue, L"vcenter") == 0 || wcscmp(pstrValue, L"center") == 0)
            m_uTextStyle |= DT_VCENTER;
        else if (wcscmp(pstrValue, L"bottom") == 0)
            m_uTextStyle |= DT_BOTTOM;
        else
            m_uTextStyle |= DT_TOP;
    } else if (wcscmp(pstrName, L"endellipsis") == 0) {
        if (ParseBool(pstrValue))
            m_uTextStyle |= DT_END_ELLIPSIS;
        else
            m_uTextStyle &= ~DT_END_ELLIPSIS;
    } else if (wcscmp(pstrName, L"wordbreak") == 0 || wcscmp(pstrName, L"multiline") == 0) {
        // Turning wrapping on removes DT_SINGLELINE and turning it off restores it; the alignment
        // and ellipsis bits are kept either way.
        if (ParseBool(pstrValue)) {
            m_uTextStyle &= ~DT_SINGLELINE;
            m_uTextStyle |= DT_WORDBREAK | DT_EDITCONTROL;
        } else {
            m_uTextStyle &= ~(DT_WORDBREAK | DT_EDITCONTROL);
            m_uTextStyle |= DT_SINGLELINE;
        }
    } else if (wcscmp(pstrName, L"font") == 0) {
        // _wtoi returns 0 for text that is not a number, which picks font 0 rather than the
        // default -1.
        SetFont(_wtoi(pstrValue));
    } else if (wcscmp(pstrName, L"textcolor") == 0) {
        SetTextColor(ParseColor(pstrValue));
    } else if (wcscmp(pstrName, L"disabledtextcolor") == 0) {
        SetDisabledTextColor(ParseColor(pstrValue));
    } else if (wcscmp(pstrName, L"textpadding") == 0) {
        SetTextPadding(ParseRect(pstrValue));
    } else {
        CControlUI::SetAttribute(pstrName, pstrValue);
    }
}

// ---------------------------------------------------------------- CTextUI

CTextUI::CTextUI() { m_uTextStyle = DT_WORDBREAK | DT_EDITCONTROL; }

LPCTSTR CTextUI::GetClass() const { return L"TextUI"; }

LPVOID CTextUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_TEXT) == 0) return this;
    return CLabelUI::GetInterface(pstrName);
}

// ---------------------------------------------------------------- CButtonUI

CButtonUI::CButtonUI() : m_uButtonState(0), m_dwHotTextColor(0), m_dwPushedTextColor(0), m_dwHotBkColor(0) {
    // Buttons start centred on one line, unlike the label's left-aligned default.
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

LPCTSTR CButtonUI::GetClass() const { return L"ButtonUI"; }

LPVOID CButtonUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_BUTTON) == 0) return this;
    return CLabelUI::GetInterface(pstrName);
}

// The hand cursor is asked for only while enabled; the button is a tab stop in either state.
UINT CButtonUI::GetControlFlags() const { return (IsEnabled() ? UIFLAG_SETCURSOR : 0) | UIFLAG_TABSTOP; }

bool CButtonUI::Activate() {
    // When the base refuses activation, no click goes out.
    if (!CControlUI::Activate()) return false;
    if (m_pManager != NULL) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
    return true;
}

void CButtonUI::SetEnabled(bool bEnable) {
    CControlUI::SetEnabled(bEnable);
    // Dropping the hot, pushed and captured bits means a button enabled again does not look
    // pressed, and a release that arrives later cannot complete a click.
    if (!IsEnabled()) m_uButtonState &= ~(UISTATE_HOT | UISTATE_PUSHED | UISTATE_CAPTURED);
}

void CButtonUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    // A double click counts as a press too, so the second click of a double click also ends in a
    // click on release.
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
        if (::PtInRect(&m_rcItem, event.ptMouse) && IsEnabled()) {
            m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSEMOVE:
        // While captured, the pushed look follows whether the pointer is inside, so dragging out
        // releases the look but not the capture; moving back in presses it again.
        if (m_uButtonState & UISTATE_CAPTURED) {
            if (::PtInRect(&m_rcItem, event.ptMouse))
                m_uButtonState |= UISTATE_PUSHED;
            else
                m_uButtonState &= ~UISTATE_PUSHED;
            Invalidate();
        }
        return;
    case UIEVENT_BUTTONUP:
        if (m_uButtonState & UISTATE_CAPTURED) {
            // Decided before the state is cleared: a release outside the box, or after the button
            // was disabled, clears the state without a click.
            const bool bClick = ::PtInRect(&m_rcItem, event.ptMouse) && IsEnabled();
            m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
            Invalidate();
            // The handler may close the window or change the tree: nothing
            // of this object is used after Activate.
            if (bClick) Activate();
        }
        return;
    case UIEVENT_MOUSEENTER:
        // Hover is marked only while enabled, but leaving always clears it.
        if (IsEnabled()) {
            m_uButtonState |= UISTATE_HOT;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSELEAVE:
        m_uButtonState &= ~UISTATE_HOT;
        Invalidate();
        return;
    case UIEVENT_SETCURSOR:
        ::SetCursor(::LoadCursor(NULL, IDC_HAND));
        return;
    default:
        // Any other event goes to the label's handling.
        CLabelUI::DoEvent(event);
    }
}

LPCTSTR CButtonUI::GetNormalImage() { return m_sNormalImage; }
void CButtonUI::SetNormalImage(LPCTSTR p) {
    m_sNormalImage = p;
    Invalidate();
}
LPCTSTR CButtonUI::GetHotImage() { return m_sHotImage; }
void CButtonUI::SetHotImage(LPCTSTR p) {
    m_sHotImage = p;
    Invalidate();
}
LPCTSTR CButtonUI::GetPushedImage() { return m_sPushedImage; }
void CButtonUI::SetPushedImage(LPCTSTR p) {
    m_sPushedImage = p;
    Invalidate();
}
LPCTSTR CButtonUI::GetFocusedImage() { return m_sFocusedImage; }
void CButtonUI::SetFocusedImage(LPCTSTR p) {
    m_sFocusedImage = p;
    Invalidate();
}
LPCTSTR CButtonUI::GetDisabledImage() { return m_sDisabledImage; }
void CButtonUI::SetDisabledImage(LPCTSTR p) {
    m_sDisabledImage = p;
    Invalidate();
}
// These colour setters do not invalidate; a change shows at the next repaint.
void CButtonUI::SetHotTextColor(DWORD c) { m_dwHotTextColor = c; }
DWORD CButtonUI::GetHotTextColor() const { return m_dwHotTextColor; }
void CButtonUI::SetPushedTextColor(DWORD c) { m_dwPushedTextColor = c; }
DWORD CButtonUI::GetPushedTextColor() const { return m_dwPushedTextColor; }
void CButtonUI::SetHotBkColor(DWORD c) { m_dwHotBkColor = c; }
DWORD CButtonUI::GetHotBkColor() const { return m_dwHotBkColor; }

UINT CButtonUI::GetButtonState() const {
    // Disabled and focused are worked out from the control on each call and never stored in
    // m_uButtonState.
    return m_uButtonState | (IsEnabled() ? 0 : UISTATE_DISABLED) | (IsFocused() ? UISTATE_FOCUSED : 0);
}

// One state is picked, in this order: disabled, pushed, hot, focused. When its image is empty or
// DrawImage returns false, the normal image is drawn instead.
void CButtonUI::PaintStatusImage(HDC hDC) {
    if (!IsEnabled()) {
        if (!m_sDisabledImage.IsEmpty() && DrawImage(hDC, m_sDisabledImage)) return;
    } else if (m_uButtonState & UISTATE_PUSHED) {
        if (!m_sPushedImage.IsEmpty() && DrawImage(hDC, m_sPushedImage)) return;
    } else if (m_uButtonState & UISTATE_HOT) {
        // The hot background colour is drawn under the hot image, and stays even when the normal
        // image is the one drawn.
        if (m_dwHotBkColor) CRenderEngine::DrawColor(hDC, m_rcItem, m_rcPaint, m_dwHotBkColor);
        if (!m_sHotImage.IsEmpty() && DrawImage(hDC, m_sHotImage)) return;
    } else if (IsFocused()) {
        if (!m_sFocusedImage.IsEmpty() && DrawImage(hDC, m_sFocusedImage)) return;
    }
    if (!m_sNormalImage.IsEmpty()) DrawImage(hDC, m_sNormalImage);
}

void CButtonUI::PaintText(HDC hDC) {
    if (m_sText.IsEmpty()) return;
    DWORD dwState = 0;
    // Pushed wins over hot; a zero state colour lets TextColorFor fall back to the plain colours.
    if (m_uButtonState & UISTATE_PUSHED)
        dwState = m_dwPushedTextColor;
    else if (m_uButtonState & UISTATE_HOT)
        dwState = m_dwHotTextColor;
    DrawLabelText(hDC, m_pManager, Inset(m_rcItem, Scaled(m_rcTextPadding)), m_rcPaint, m_sText, TextColorFor(dwState),
                  m_iFont, m_uTextStyle);
}

void CButtonUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"normalimage") == 0)
        SetNormalImage(pstrValue);
    else if (wcscmp(pstrName, L"hotimage") == 0)
        SetHotImage(pstrValue);
    else if (wcscmp(pstrName, L"pushedimage") == 0)
        SetPushedImage(pstrValue);
    else if (wcscmp(pstrName, L"focusedimage") == 0)
        SetFocusedImage(pstrValue);
    else if (wcscmp(pstrName, L"disabledimage") == 0)
        SetDisabledImage(pstrValue);
    else if (wcscmp(pstrName, L"hottextcolor") == 0)
        SetHotTextColor(ParseColor(pstrValue));
    else if (wcscmp(pstrName, L"pushedtextcolor") == 0)
        SetPushedTextColor(ParseColor(pstrValue));
    else if (wcscmp(pstrName, L"hotbkcolor") == 0)
        SetHotBkColor(ParseColor(pstrValue));
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

// ---------------------------------------------------------------- COptionUI

COptionUI::COptionUI() : m_bSelected(false), m_dwSelectedTextColor(0) {}

COptionUI::~COptionUI() {}

LPCTSTR COptionUI::GetClass() const { return L"OptionUI"; }

LPVOID COptionUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_OPTION) == 0) return this;
    return CButtonUI::GetInterface(pstrName);
}

bool COptionUI::Activate() {
    if (!CButtonUI::Activate()) return false;
    // In a group a click only selects, so clicking the selected member again changes nothing;
    // without a group it toggles.
    if (!m_sGroupName.IsEmpty())
        Selected(true);
    else
        Selected(!m_bSelected);
    return true;
}

LPCTSTR COptionUI::GetGroup() const { return m_sGroupName; }
void COptionUI::SetGroup(LPCTSTR pStrGroupName) { m_sGroupName = pStrGroupName; }
bool COptionUI::IsSelected() const { return m_bSelected; }

namespace {

// State for one walk of the tree: the group wanted, the option to skip and the matches.
struct GroupSearch {
    CDuiString sGroup;
    COptionUI* pExcept;
    std::vector<COptionUI*> found;
};

// Returns NULL for every control; matches are gathered in found instead.
CControlUI* CALLBACK CollectGroup(CControlUI* pThis, LPVOID pData) {
    GroupSearch* s = static_cast<GroupSearch*>(pData);
    // Going through GetInterface, check boxes and other classes derived from options count as
    // members too.
    COptionUI* p = static_cast<COptionUI*>(pThis->GetInterface(DUI_CTR_OPTION));
    if (p != NULL && p != s->pExcept && s->sGroup == p->GetGroup()) s->found.push_back(p);
    return NULL;
}

}  // namespace

void COptionUI::Selected(bool bSelected, bool bTriggerEvent) {
    // An unchanged state does nothing: no repaint and no notification.
    if (m_bSelected == bSelected) return;
    m_bSelected = bSelected;
    if (m_bSelected)
        m_uButtonState |= UISTATE_SELECTED;
    else
        m_uButtonState &= ~UISTATE_SELECTED;
    if (m_pManager != NULL) {
        // Members are gathered before any is changed, so the deselection calls and the
        // notifications they send run after the tree walk. Deselecting never searches, so there is
        // no recursion.
        if (m_bSelected && !m_sGroupName.IsEmpty() && m_pManager->GetRoot() != NULL) {
            GroupSearch s;
            s.sGroup = m_sGroupName;
            s.pExcept = this;
            m_pManager->GetRoot()->FindControl(CollectGroup, &s, UIFIND_ALL);
            // The members deselected here send their own "selectchanged" before this option sends
            // its own.
            for (COptionUI* p : s.found) p->Selected(false, bTriggerEvent);
        }
        if (bTriggerEvent) m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED, m_bSelected ? 1 : 0, 0);
        // The accessibility event goes out whenever there is a manager, even when bTriggerEvent is
        // false.
        m_pManager->NotifyAccessible(EVENT_OBJECT_STATECHANGE, this);
    }
    // Repainted even without a manager, because the state bit has changed.
    Invalidate();
}

LPCTSTR COptionUI::GetSelectedImage() { return m_sSelectedImage; }
void COptionUI::SetSelectedImage(LPCTSTR p) {
    m_sSelectedImage = p;
    Invalidate();
}
LPCTSTR COptionUI::GetSelectedHotImage() { return m_sSelectedHotImage; }
void COptionUI::SetSelectedHotImage(LPCTSTR p) {
    m_sSelectedHotImage = p;
    Invalidate();
}
void COptionUI::SetSelectedTextColor(DWORD c) { m_dwSelectedTextColor = c; }
DWORD COptionUI::GetSelectedTextColor() const { return m_dwSelectedTextColor; }
LPCTSTR COptionUI::GetForeImage() { return m_sForeImage; }
void COptionUI::SetForeImage(LPCTSTR p) {
    m_sForeImage = p;
    Invalidate();
}

void COptionUI::PaintStatusImage(HDC hDC) {
    bool bDrawn = false;
    // Hovering a selected option prefers the selected-hot image and falls back to the selected
    // image. When neither draws, the button's own state chain runs. The fore image is always drawn
    // last, on top.
    if (m_bSelected) {
        if ((m_uButtonState & UISTATE_HOT) && !m_sSelectedHotImage.IsEmpty())
            bDrawn = DrawImage(hDC, m_sSelectedHotImage);
        if (!bDrawn && !m_sSelectedImage.IsEmpty()) bDrawn = DrawImage(hDC, m_sSelectedImage);
    }
    if (!bDrawn) CButtonUI::PaintStatusImage(hDC);
    if (!m_sForeImage.IsEmpty()) DrawImage(hDC, m_sForeImage);
}

void COptionUI::PaintText(HDC hDC) {
    // The selected colour is used only when selected, set and enabled; otherwise the button's path
    // picks the colour, including the disabled colour.
    if (m_bSelected && m_dwSelectedTextColor && IsEnabled()) {
        if (m_sText.IsEmpty()) return;
        DrawLabelText(hDC, m_pManager, Inset(m_rcItem, Scaled(m_rcTextPadding)), m_rcPaint, m_sText,
                      m_dwSelectedTextColor, m_iFont, m_uTextStyle);
        return;
    }
    CButtonUI::PaintText(hDC);
}

void COptionUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"group") == 0)
        SetGroup(pstrValue);
    else if (wcscmp(pstrName, L"selected") == 0)
        Selected(ParseBool(pstrValue), false);
    else if (wcscmp(pstrName, L"selectedimage") == 0)
        SetSelectedImage(pstrValue);
    else if (wcscmp(pstrName, L"selectedhotimage") == 0)
        SetSelectedHotImage(pstrValue);
    else if (wcscmp(pstrName, L"selectedtextcolor") == 0)
        SetSelectedTextColor(ParseColor(pstrValue));
    else if (wcscmp(pstrName, L"foreimage") == 0)
        SetForeImage(pstrValue);
    else
        CButtonUI::SetAttribute(pstrName, pstrValue);
}

// ---------------------------------------------------------------- CCheckBoxUI

LPCTSTR CCheckBoxUI::GetClass() const { return L"CheckBoxUI"; }

LPVOID CCheckBoxUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_CHECKBOX) == 0) return this;
    return COptionUI::GetInterface(pstrName);
}

void CCheckBoxUI::SetCheck(bool bCheck, bool bTriggerEvent) { Selected(bCheck, bTriggerEvent); }
bool CCheckBoxUI::GetCheck() const { return IsSelected(); }

// ---------------------------------------------------------------- CProgressUI

CProgressUI::CProgressUI() : m_bHorizontal(true), m_nMin(0), m_nMax(100), m_nValue(0) {
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

LPCTSTR CProgressUI::GetClass() const { return L"ProgressUI"; }

LPVOID CProgressUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_PROGRESS) == 0) return this;
    return CLabelUI::GetInterface(pstrName);
}

bool CProgressUI::IsHorizontal() const { return m_bHorizontal; }
void CProgressUI::SetHorizontal(bool b) {
    m_bHorizontal = b;
    Invalidate();
}
int CProgressUI::GetMinValue() const { return m_nMin; }
void CProgressUI::SetMinValue(int n) {
    m_nMin = n;
    Invalidate();
}
int CProgressUI::GetMaxValue() const { return m_nMax; }
void CProgressUI::SetMaxValue(int n) {
    m_nMax = n;
    Invalidate();
}
int CProgressUI::GetValue() const { return m_nValue; }

void CProgressUI::SetValue(int nValue) {
    // Min is checked before max, so with min above max the value ends at max: min 10, max 5, value
    // 7 is raised to 10, then lowered to 5.
    if (nValue < m_nMin) nValue = m_nMin;
    if (nValue > m_nMax) nValue = m_nMax;
    // An unchanged value sends no repaint and no accessibility event.
    if (nValue == m_nValue) return;
    m_nValue = nValue;
    Invalidate();
    if (m_pManager != NULL) m_pManager->NotifyAccessible(EVENT_OBJECT_VALUECHANGE, this);
}

LPCTSTR CProgressUI::GetForeImage() const { return m_sForeImage; }
void CProgressUI::SetForeImage(LPCTSTR p) {
    m_sForeImage = p;
    Invalidate();
}

void CProgressUI::PaintStatusImage(HDC hDC) {
    // An empty or inverted range would divide by zero or by a negative number, so nothing is
    // drawn; nothing is drawn without a fore image either.
    if (m_nMax <= m_nMin || m_sForeImage.IsEmpty()) return;
    const int range = m_nMax - m_nMin;
    const int done = m_nValue - m_nMin;
    RECT rcFill = m_rcItem;
    // Example: width 200, range 0 to 100, value 25 gives right = left + 50. The vertical bar fills
    // from the bottom up. The product is taken in 64 bits so that a large size times the done
    // count cannot overflow.
    if (m_bHorizontal)
        rcFill.right = m_rcItem.left + static_cast<int>(static_cast<long long>(GetWidth()) * done / range);
    else
        rcFill.top = m_rcItem.bottom - static_cast<int>(static_cast<long long>(GetHeight()) * done / range);
    RECT rcClip;
    // Nothing is drawn when the filled part lies outside the area being painted.
    if (!::IntersectRect(&rcClip, &rcFill, &m_rcPaint)) return;
    // The fore image spans the whole bar; only the filled part shows.
    CRenderEngine::DrawImageString(hDC, m_pManager, m_rcItem, rcClip, m_sForeImage);
}

void CProgressUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    // Attributes apply in layout order: "value" is clamped against the min and max set so far, so
    // a value that comes before "max" is clamped to the default range of 0 to 100.
    if (wcscmp(pstrName, L"hor") == 0)
        SetHorizontal(ParseBool(pstrValue));
    else if (wcscmp(pstrName, L"min") == 0)
        SetMinValue(_wtoi(pstrValue));
    else if (wcscmp(pstrName, L"max") == 0)
        SetMaxValue(_wtoi(pstrValue));
    else if (wcscmp(pstrName, L"value") == 0)
        SetValue(_wtoi(pstrValue));
    else if (wcscmp(pstrName, L"foreimage") == 0)
        SetForeImage(pstrValue);
    else
        CLabelUI::SetAttribute(pstrName, pstrValue);
}

}  // namespace DuiLib
