/*
 * Containers own their children in m_items, in drawing order, and delete them unless a removal is
 * told not to. Layout runs through SetPos: the base container gives every non-floating child the
 * inner rectangle, the vertical and horizontal layouts stack children through the shared
 * StackItems, and the tab layout places only the selected page. Floating children are always
 * placed at fixed offsets from the container's top-left corner. CTabLayoutUI keeps m_iCurSel in
 * step with insertions and removals, and only the selected page is visible. Hit-testing asks
 * children from last to first before the container itself.
 */
#include "UIContainer.h"

#include "UIInternal.h"
#include "UIManager.h"

#include <algorithm>
#include <cwchar>

namespace DuiLib {

// ---------------------------------------------------------------- CContainerUI

CContainerUI::CContainerUI() : m_iChildPadding(0), m_bMouseChildEnabled(true) { m_rcInset = RECT{0, 0, 0, 0}; }

// m_items is emptied before any child is deleted, so the container already reports no children
// while those deletions run.
CContainerUI::~CContainerUI() {
    std::vector<CControlUI*> items;
    items.swap(m_items);
    for (CControlUI* p : items) delete p;
}

LPCTSTR CContainerUI::GetClass() const { return L"ContainerUI"; }

LPVOID CContainerUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_CONTAINER) == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

CControlUI* CContainerUI::GetItemAt(int iIndex) const {
    if (iIndex < 0 || iIndex >= static_cast<int>(m_items.size())) return NULL;
    return m_items[iIndex];
}

int CContainerUI::GetItemIndex(CControlUI* pControl) const {
    auto it = std::find(m_items.begin(), m_items.end(), pControl);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

int CContainerUI::GetCount() const { return static_cast<int>(m_items.size()); }

bool CContainerUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

// The index may equal the count, which appends. A NULL control or an index out of range fails with
// nothing changed. The child's internal visibility follows this container's.
bool CContainerUI::AddAt(CControlUI* pControl, int iIndex) {
    if (pControl == NULL || iIndex < 0 || iIndex > GetCount()) return false;
    m_items.insert(m_items.begin() + iIndex, pControl);
    if (m_pManager != NULL)
        m_pManager->InitControls(pControl, this);
    else
        pControl->SetManager(NULL, this, false);
    pControl->SetInternVisible(IsVisible());
    NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
    int i = GetItemIndex(pControl);
    if (i < 0) return false;
    return RemoveAt(i, bDoNotDestroy);
}

// With bDoNotDestroy the control is not deleted; it goes to the manager's ReapObjects. Without a
// manager it is only dropped from the list.
bool CContainerUI::RemoveAt(int iIndex, bool bDoNotDestroy) {
    CControlUI* p = GetItemAt(iIndex);
    if (p == NULL) return false;
    m_items.erase(m_items.begin() + iIndex);
    if (bDoNotDestroy) {
        if (m_pManager) m_pManager->ReapObjects(p);
    } else {
        delete p;
    }
    NeedUpdate();
    return true;
}

void CContainerUI::RemoveAll() {
    std::vector<CControlUI*> items;
    items.swap(m_items);
    for (CControlUI* p : items) delete p;
    NeedUpdate();
}

RECT CContainerUI::GetInset() const { return m_rcInset; }

void CContainerUI::SetInset(RECT rcInset) {
    m_rcInset = rcInset;
    NeedUpdate();
}

int CContainerUI::GetChildPadding() const { return m_iChildPadding; }

void CContainerUI::SetChildPadding(int iPadding) {
    m_iChildPadding = iPadding;
    NeedUpdate();
}

bool CContainerUI::IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
void CContainerUI::SetMouseChildEnabled(bool bEnable) { m_bMouseChildEnabled = bEnable; }

// Returns early when nothing changes, so the children are not updated again for nothing.
void CContainerUI::SetVisible(bool bVisible) {
    if (m_bVisible == bVisible) return;
    CControlUI::SetVisible(bVisible);
    for (CControlUI* p : m_items) p->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool bVisible) {
    CControlUI::SetInternVisible(bVisible);
    for (CControlUI* p : m_items) p->SetInternVisible(IsVisible());
}

void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    for (CControlUI* p : m_items) p->SetManager(pManager, this, bInit);
    CControlUI::SetManager(pManager, pParent, bInit);
}

// Without UIFIND_HITTEST the search is depth-first in item order, and the container is tried
// before its children. With UIFIND_HITTEST, pData must point to a POINT.
CControlUI* CContainerUI::FindControl(FINDCONTROLPROC Proc, LPVOID pData, UINT uFlags) {
    if ((uFlags & UIFIND_VISIBLE) != 0 && !IsVisible()) return NULL;
    if ((uFlags & UIFIND_ENABLED) != 0 && !IsEnabled()) return NULL;
    if ((uFlags & UIFIND_HITTEST) == 0) {
        CControlUI* pResult = Proc(this, pData);
        if (pResult != NULL) return pResult;
        for (CControlUI* p : m_items) {
            pResult = p->FindControl(Proc, pData, uFlags);
            if (pResult != NULL) return pResult;
        }
        return NULL;
    }
    const POINT pt = *static_cast<LPPOINT>(pData);
    // bInside decides only whether the container itself can be hit; the children are asked either
    // way.
    const bool bInside = ::PtInRect(&m_rcItem, pt) != FALSE;
    if (m_bMouseChildEnabled) {
        // Later children are drawn on top, so they are hit first. Every
        // child is asked: floating controls (also those of a child) may lie
        // outside this container.
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
            CControlUI* p = *it;
            CControlUI* pResult = p->FindControl(Proc, pData, uFlags);
            if (pResult != NULL) return pResult;
        }
    }
    // With child mouse input off, no child can be hit, and the container answers for its whole
    // area.
    if (bInside && m_bMouseEnabled) return Proc(this, pData);
    return NULL;
}

// Example: item {0, 0, 100, 50} with an inset of 10 on each side gives {10, 10, 90, 40}. An inset
// larger than the item collapses the rectangle to zero width or height at its left or top edge.
RECT CContainerUI::InnerRect() const {
    RECT rc = m_rcItem;
    const RECT inset = Scaled(m_rcInset);
    rc.left += inset.left;
    rc.top += inset.top;
    rc.right -= inset.right;
    rc.bottom -= inset.bottom;
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    return rc;
}

// Ignores the inset. Example: a container at (100, 200) and a child at xy (5, 8) of size 40 by 20
// give {105, 208, 145, 228}.
void CContainerUI::SetFloatPos(int iIndex) {
    CControlUI* p = GetItemAt(iIndex);
    if (p == NULL) return;
    SIZE xy = p->GetFixedXY();
    int cx = p->GetFixedWidth();
    int cy = p->GetFixedHeight();
    RECT rc = {m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, m_rcItem.left + xy.cx + cx, m_rcItem.top + xy.cy + cy};
    p->SetPos(rc, false);
}

// Every visible, non-floating child gets the whole inner rectangle, so such children overlap.
void CContainerUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT rcInner = InnerRect();
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* p = m_items[i];
        if (!p->IsVisible()) continue;
        if (p->IsFloat())
            SetFloatPos(i);
        else
            p->SetPos(rcInner, false);
    }
}

void CContainerUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    // Children in a layout are clipped to this container; floating
    // children only to the window, so they may reach out of it.
    const bool bSelf = ::IntersectRect(&m_rcPaint, &rcPaint, &m_rcItem) != FALSE;
    if (bSelf) {
        PaintBkColor(hDC);
        PaintBkImage(hDC);
        PaintStatusImage(hDC);
        PaintText(hDC);
    }
    RECT rcInner = InnerRect();
    RECT rcChildClip = {0, 0, 0, 0};
    // When the paint area misses the inner rectangle, non-floating children get an empty rectangle
    // to paint into.
    const bool bInner = ::IntersectRect(&rcChildClip, &rcPaint, &rcInner) != FALSE;
    // Floating children clip to what the window paints, not to this container.
    RECT rcWindowPaint = m_pManager ? m_pManager->GetPaintRect() : rcPaint;
    for (CControlUI* p : m_items) {
        if (!p->IsVisible()) continue;
        if (p->IsFloat())
            p->DoPaint(hDC, rcWindowPaint);
        else
            p->DoPaint(hDC, bInner ? rcChildClip : RECT{0, 0, 0, 0});
    }
    if (bSelf) {
        ::IntersectRect(&m_rcPaint, &rcPaint, &m_rcItem);
        // The border is painted after the children, so it lies on top of them.
        PaintBorder(hDC);
    }
}

// Names this container does not know go on to CControlUI.
void CContainerUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"inset") == 0)
        SetInset(ParseRect(pstrValue));
    else if (wcscmp(pstrName, L"childpadding") == 0)
        SetChildPadding(_wtoi(pstrValue));
    else if (wcscmp(pstrName, L"mousechild") == 0)
        SetMouseChildEnabled(ParseBool(pstrValue));
    else
        CControlUI::SetAttribute(pstrName, pstrValue);
}

// ---------------------------------------------------------------- layouts

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The two layouts are one routine written for the vertical one; the
// horizontal one runs it with x and y swapped on the way in and out.
SIZE Swap(SIZE sz, bool bSwap) { return bSwap ? SIZE{sz.cy, sz.cx} : sz; }
RECT Swap(RECT rc, bool bSwap) { return bSwap ? RECT{rc.top, rc.left, rc.bottom, rc.right} : rc; }

}  // namespace

// Seen from the stacking axis (y here; x after the swap): children that give
// a height keep it within their limits; the others share what is left, and
// the last of them also takes what the division leaves over. Across the
// axis a child fills the inner rectangle unless it gives a width.
void CContainerUI::StackItems(bool bAcross) {
    const RECT rcInner = Swap(InnerRect(), bAcross);
    const int cxAvail = rcInner.right - rcInner.left;
    const int cyAvail = rcInner.bottom - rcInner.top;
    // What the children are asked and answer is in the window's own axes.
    const SIZE szAvailable = Swap(SIZE{cxAvail, cyAvail}, bAcross);
    auto minSize = [bAcross](CControlUI* p) { return Swap(SIZE{p->GetMinWidth(), p->GetMinHeight()}, bAcross); };
    auto maxSize = [bAcross](CControlUI* p) { return Swap(SIZE{p->GetMaxWidth(), p->GetMaxHeight()}, bAcross); };
    // The first pass sums the clamped sizes of children that give a height, plus all paddings.
    // Children that give no height are counted in nAdjustables, and every visible, non-floating
    // child in nEstimate.
    int cyFixed = 0, nAdjustables = 0, nEstimate = 0;
    for (CControlUI* p : m_items) {
        if (!p->IsVisible() || p->IsFloat()) continue;
        SIZE sz = Swap(p->EstimateSize(szAvailable), bAcross);
        RECT pad = Swap(p->GetPadding(), bAcross);
        if (sz.cy == 0)
            ++nAdjustables;
        else
            cyFixed += Clamp(sz.cy, minSize(p).cy, maxSize(p).cy);
        cyFixed += pad.top + pad.bottom;
        ++nEstimate;
    }
    const int childPadding = Scaled(m_iChildPadding);
    if (nEstimate > 1) cyFixed += (nEstimate - 1) * childPadding;
    // Example: cyAvail 301, one child of 40, two adjustable children, child padding 5: cyFixed =
    // 40 + 2 * 5 = 50, cyExpand = 251 / 2 = 125, and cyRemain = 1, so the last adjustable child
    // gets 126. Clamping a share afterwards does not pass the difference on to the others.
    int cyExpand = nAdjustables > 0 ? std::max(0, (cyAvail - cyFixed) / nAdjustables) : 0;
    int cyRemain = nAdjustables > 0 ? std::max(0, cyAvail - cyFixed - cyExpand * nAdjustables) : 0;
    int iPosY = rcInner.top;
    int iAdjustable = 0;
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* p = m_items[i];
        if (!p->IsVisible()) continue;
        if (p->IsFloat()) {
            SetFloatPos(i);
            continue;
        }
        RECT pad = Swap(p->GetPadding(), bAcross);
        SIZE sz = Swap(p->EstimateSize(szAvailable), bAcross);
        const SIZE szMin = minSize(p), szMax = maxSize(p);
        int cy;
        if (sz.cy == 0) {
            ++iAdjustable;
            cy = cyExpand + (iAdjustable == nAdjustables ? cyRemain : 0);
            cy = Clamp(cy, szMin.cy, szMax.cy);
        } else {
            cy = Clamp(sz.cy, szMin.cy, szMax.cy);
        }
        // A child that gives no width fills the inner width less its padding, and that width is
        // not clamped.
        int cx = sz.cx == 0 ? cxAvail - pad.left - pad.right : Clamp(sz.cx, szMin.cx, szMax.cx);
        RECT rcCtrl = {rcInner.left + pad.left, iPosY + pad.top, rcInner.left + pad.left + cx, iPosY + pad.top + cy};
        p->SetPos(Swap(rcCtrl, bAcross), false);
        // Each step moves past the child, its padding on both sides, and one child padding.
        iPosY += cy + pad.top + pad.bottom + childPadding;
    }
}

LPCTSTR CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }

LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_VERTICALLAYOUT) == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

void CVerticalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    // Calls CControlUI::SetPos, not CContainerUI::SetPos, so the children are placed only once, by
    // StackItems.
    CControlUI::SetPos(rc, bNeedInvalidate);
    StackItems(false);
}

LPCTSTR CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayoutUI"; }

LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_HORIZONTALLAYOUT) == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    StackItems(true);
}

// ---------------------------------------------------------------- CTabLayoutUI

CTabLayoutUI::CTabLayoutUI() : m_iCurSel(-1) {}

LPCTSTR CTabLayoutUI::GetClass() const { return L"TabLayoutUI"; }

LPVOID CTabLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_TABLAYOUT) == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

bool CTabLayoutUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

// The first visible child added while nothing is selected becomes the selection. Every other added
// child is hidden, and a selection at or after the insertion index moves up: with the selection at
// 2, an insert at 1 makes it 3.
bool CTabLayoutUI::AddAt(CControlUI* pControl, int iIndex) {
    if (!CContainerUI::AddAt(pControl, iIndex)) return false;
    if (m_iCurSel == -1 && pControl->IsVisible()) {
        m_iCurSel = GetItemIndex(pControl);
    } else {
        if (iIndex <= m_iCurSel) ++m_iCurSel;
        pControl->SetVisible(false);
    }
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
    int i = GetItemIndex(pControl);
    if (i < 0) return false;
    if (!CContainerUI::RemoveAt(i, bDoNotDestroy)) return false;
    // m_iCurSel is set to -1 first so that SelectItem does not stop early on an equal index. The
    // page that moved into the index is chosen, or the new last page, with no notification:
    // removing selected page 2 of 3 selects 1.
    if (m_iCurSel == i) {
        m_iCurSel = -1;
        if (GetCount() > 0) SelectItem(i < GetCount() ? i : GetCount() - 1, false);
    } else if (m_iCurSel > i) {
        --m_iCurSel;
    }
    return true;
}

void CTabLayoutUI::RemoveAll() {
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

int CTabLayoutUI::GetCurSel() const { return m_iCurSel; }

bool CTabLayoutUI::SelectItem(int iIndex, bool bTriggerEvent) {
    if (iIndex < 0 || iIndex >= GetCount()) return false;
    // Selecting the current page returns true with no event and no notification.
    if (iIndex == m_iCurSel) return true;
    int iOld = m_iCurSel;
    m_iCurSel = iIndex;
    for (int i = 0; i < GetCount(); ++i) m_items[i]->SetVisible(i == iIndex);
    NeedParentUpdate();
    if (m_pManager != NULL) {
        // The keyboard goes on from the new page's first control; readers
        // learn that the window's controls are others now.
        m_pManager->NotifyAccessible(EVENT_OBJECT_REORDER, NULL);
        m_pManager->FocusFirstIn(m_items[iIndex]);
        // The notification carries the new index in wParam and the old one, -1 when none, in
        // lParam.
        if (bTriggerEvent) m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, m_iCurSel, iOld);
    }
    return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* pControl, bool bTriggerEvent) {
    int i = GetItemIndex(pControl);
    return i >= 0 && SelectItem(i, bTriggerEvent);
}

// Only the selected page is placed; hidden pages keep their last rectangles. Floating children are
// placed whether or not they are shown.
void CTabLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT rcInner = InnerRect();
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* p = m_items[i];
        if (p->IsFloat()) {
            SetFloatPos(i);
            continue;
        }
        if (i != m_iCurSel) continue;
        p->SetPos(rcInner, false);
    }
}

void CTabLayoutUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    // SelectItem fails for an index that is not yet present, so this only has an effect once that
    // child has been added.
    if (wcscmp(pstrName, L"selectedid") == 0)
        SelectItem(_wtoi(pstrValue), false);
    else
        CContainerUI::SetAttribute(pstrName, pstrValue);
}

}  // namespace DuiLib
