#include "UIContainer.h"
#include "UIInternal.h"

#include <algorithm>

namespace DuiLib {

namespace {

bool LeftFirst(CControlUI* a, CControlUI* b) {
    const RECT& ra = a->GetPos();
    const RECT& rb = b->GetPos();
    return ra.left != rb.left ? ra.left < rb.left : ra.top < rb.top;
}

bool TopFirst(CControlUI* a, CControlUI* b) {
    const RECT& ra = a->GetPos();
    const RECT& rb = b->GetPos();
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
}

// Groups v, sorted along one axis, into runs: an item joins the run of the
// item that opened it while its middle lies before that one's far edge.
// Calls each(first, last) for every run.
template <class Middle, class FarEdge, class Each>
void ForEachRun(std::vector<CControlUI*>& v, Middle middle, FarEdge farEdge, Each each) {
    size_t i = 0;
    while (i < v.size()) {
        const LONG edge = farEdge(v[i]->GetPos());
        size_t j = i + 1;
        while (j < v.size() && middle(v[j]->GetPos()) < edge) ++j;
        each(i, j);
        i = j;
    }
}

// Rows from top to bottom; in a row, columns from left to right; in a
// column, from top to bottom. A control joins the row of the control above
// it when its middle lies within that one's height (the path edit and its
// browse button, a tab layout and the buttons floating over its top), and
// the column of the one left of it when its middle lies within that one's
// width (a heading over the boxes it introduces, a little further right).
void SortReadingOrder(std::vector<CControlUI*>& v) {
    std::stable_sort(v.begin(), v.end(), TopFirst);
    ForEachRun(
        v, [](const RECT& rc) { return (rc.top + rc.bottom) / 2; }, [](const RECT& rc) { return rc.bottom; },
        [&v](size_t rowBegin, size_t rowEnd) {
            std::vector<CControlUI*> row(v.begin() + rowBegin, v.begin() + rowEnd);
            std::stable_sort(row.begin(), row.end(), LeftFirst);
            ForEachRun(
                row, [](const RECT& rc) { return (rc.left + rc.right) / 2; }, [](const RECT& rc) { return rc.right; },
                [&row](size_t colBegin, size_t colEnd) {
                    std::stable_sort(row.begin() + colBegin, row.begin() + colEnd, TopFirst);
                });
            std::copy(row.begin(), row.end(), v.begin() + rowBegin);
        });
}

void Visit(CControlUI* p, ACCEPTCONTROLPROC pAccept, std::vector<CControlUI*>& out) {
    if (!p->IsVisible()) return;
    if (pAccept(p)) out.push_back(p);
    CContainerUI* pContainer = static_cast<CContainerUI*>(p->GetInterface(DUI_CTR_CONTAINER));
    if (pContainer == NULL) return;
    std::vector<CControlUI*> children;
    for (int i = 0; i < pContainer->GetCount(); ++i) {
        CControlUI* pChild = pContainer->GetItemAt(i);
        if (pChild->IsVisible()) children.push_back(pChild);
    }
    SortReadingOrder(children);
    for (CControlUI* pChild : children) Visit(pChild, pAccept, out);
}

}  // namespace

void CollectInReadingOrder(CControlUI* pRoot, ACCEPTCONTROLPROC pAccept, std::vector<CControlUI*>& out) {
    out.clear();
    if (pRoot == NULL) return;
    Visit(pRoot, pAccept, out);
    std::stable_sort(out.begin(), out.end(),
                     [](CControlUI* a, CControlUI* b) { return a->GetTabOrder() < b->GetTabOrder(); });
}

}  // namespace DuiLib
