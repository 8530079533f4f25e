/*
 * Turns a layout document into a tree of controls. CreateFromBuffer parses the markup. When the
 * root is a Window element, it applies the root's attributes to the paint manager, registers its
 * Font and Default children, and takes the first other child as the control root; otherwise the
 * root itself is the control root. BuildControl makes each node from the built-in table or the
 * caller's callback, applies the manager's default attributes and then the node's own, and
 * recurses into containers. Any failure leaves a message in the builder's Data, which
 * GetLastErrorMessage reads.
 */
#include "UIDlgBuilder.h"

#include "UIContainer.h"
#include "UIEdit.h"
#include "UIInternal.h"
#include "UILabel.h"
#include "UIManager.h"
#include "UIMarkup.h"
#include "StartupTrace.h"

#include <cwchar>
#include <vector>

namespace DuiLib {

// Holds the last error text; each builder owns one, made in the constructor and deleted in the
// destructor.
struct CDialogBuilder::Data {
    CDuiString sError;
};

CDialogBuilder::CDialogBuilder() : m_p(new Data) {}
CDialogBuilder::~CDialogBuilder() { delete m_p; }
// The returned pointer belongs to the builder and is only good until a later Create or
// CreateFromBuffer changes the message, or the builder is destroyed.
LPCTSTR CDialogBuilder::GetLastErrorMessage() const { return m_p->sError; }

namespace {

template <class T>
CControlUI* MakeControl() {
    return new T;
}

// The layout tags the library knows, and the class each one makes.
const struct {
    LPCTSTR pstrClass;
    CControlUI* (*pfnMake)();
} kBuiltinControls[] = {
    {DUI_CTR_CONTROL, MakeControl<CControlUI>},
    {DUI_CTR_CONTAINER, MakeControl<CContainerUI>},
    {DUI_CTR_VERTICALLAYOUT, MakeControl<CVerticalLayoutUI>},
    {DUI_CTR_HORIZONTALLAYOUT, MakeControl<CHorizontalLayoutUI>},
    {DUI_CTR_TABLAYOUT, MakeControl<CTabLayoutUI>},
    {DUI_CTR_LABEL, MakeControl<CLabelUI>},
    {DUI_CTR_TEXT, MakeControl<CTextUI>},
    {DUI_CTR_BUTTON, MakeControl<CButtonUI>},
    {DUI_CTR_OPTION, MakeControl<COptionUI>},
    {DUI_CTR_CHECKBOX, MakeControl<CCheckBoxUI>},
    {DUI_CTR_PROGRESS, MakeControl<CProgressUI>},
    {DUI_CTR_EDIT, MakeControl<CEditUI>},
    {DUI_CTR_RICHEDIT, MakeControl<CRichEditUI>},
};

}  // namespace

CControlUI* CDialogBuilder::CreateBuiltinControl(LPCTSTR c) {
    if (c == NULL) return NULL;
    // Tags match case-insensitively and the first matching entry wins; an unknown tag gives NULL
    // so the callback can be asked next.
    for (const auto& b : kBuiltinControls) {
        if (_wcsicmp(c, b.pstrClass) == 0) return b.pfnMake();
    }
    return NULL;
}

namespace {

// Attribute names here match case-sensitively, unlike the tags, and names not listed are ignored.
void ApplyWindowAttributes(const CMarkupNode& node, CPaintManagerUI* pm) {
    for (const auto& a : node.m_attrs) {
        LPCTSTR n = a.first;
        LPCTSTR v = a.second;
        if (wcscmp(n, L"size") == 0) {
            SIZE sz = ParseSize(v);
            pm->SetInitSize(sz.cx, sz.cy);
        } else if (wcscmp(n, L"sizebox") == 0) {
            RECT rc = ParseRect(v);
            pm->SetSizeBox(rc);
        } else if (wcscmp(n, L"caption") == 0) {
            RECT rc = ParseRect(v);
            pm->SetCaptionRect(rc);
        } else if (wcscmp(n, L"roundcorner") == 0) {
            SIZE sz = ParseSize(v);
            pm->SetRoundCorner(sz.cx, sz.cy);
        } else if (wcscmp(n, L"mininfo") == 0) {
            SIZE sz = ParseSize(v);
            pm->SetMinInfo(sz.cx, sz.cy);
        } else if (wcscmp(n, L"maxinfo") == 0) {
            SIZE sz = ParseSize(v);
            pm->SetMaxInfo(sz.cx, sz.cy);
        } else if (wcscmp(n, L"layered") == 0) {
            pm->SetLayered(ParseBool(v));
        } else if (wcscmp(n, L"layeredimage") == 0) {
            pm->SetLayeredImage(v);
        } else if (wcscmp(n, L"alpha") == 0 || wcscmp(n, L"layeredopacity") == 0) {
            // Out-of-range values are clamped: "300" gives 255 and "-5" gives 0; text that is not
            // a number reads as 0.
            int a = _wtoi(v);
            pm->SetLayeredOpacity(static_cast<BYTE>(a < 0 ? 0 : (a > 255 ? 255 : a)));
        } else if (wcscmp(n, L"defaultfontcolor") == 0) {
            pm->SetDefaultFontColor(ParseColor(v));
        } else if (wcscmp(n, L"disabledfontcolor") == 0) {
            pm->SetDefaultDisabledColor(ParseColor(v));
        }
    }
}

void AddFont(const CMarkupNode& node, CPaintManagerUI* pm) {
    LPCTSTR pId = node.GetAttributeValue(L"id");
    LPCTSTR pName = node.GetAttributeValue(L"name");
    LPCTSTR pSize = node.GetAttributeValue(L"size");
    // Without an id the font is not added to the table, but it can still become the default below;
    // the size falls back to 12.
    int id = pId ? _wtoi(pId) : -1;
    int size = pSize ? _wtoi(pSize) : 12;
    bool bold = ParseBool(node.GetAttributeValue(L"bold"));
    bool underline = ParseBool(node.GetAttributeValue(L"underline"));
    bool italic = ParseBool(node.GetAttributeValue(L"italic"));
    if (pName == NULL) pName = L"Microsoft YaHei";
    if (id >= 0) pm->AddFont(id, pName, size, bold, underline, italic);
    if (ParseBool(node.GetAttributeValue(L"default"))) pm->SetDefaultFont(pName, size, bold, underline, italic);
}

CControlUI* BuildControl(const CMarkupNode& node, IDialogBuilderCallback* pCallback, CPaintManagerUI* pm) {
    // Built-in tags are tried first, so the callback is only asked for tags the table does not
    // know.
    CControlUI* pControl = CDialogBuilder::CreateBuiltinControl(node.GetName());
    if (pControl == NULL && pCallback != NULL) pControl = pCallback->CreateControl(node.GetName());
    if (pControl == NULL) return NULL;
    if (pm != NULL) {
        // The manager's default list for this tag goes on first, so the node's own attributes
        // override it.
        LPCTSTR pDefault = pm->GetDefaultAttributeList(node.GetName());
        if (pDefault) pControl->ApplyAttributeList(pDefault);
    }
    for (const auto& a : node.m_attrs) pControl->SetAttribute(a.first, a.second);
    // Children are built only under controls that expose the container interface; under other
    // controls they are skipped, and a child whose tag nothing can make is dropped without an
    // error.
    CContainerUI* pContainer = static_cast<CContainerUI*>(pControl->GetInterface(DUI_CTR_CONTAINER));
    if (pContainer != NULL) {
        for (const auto& child : node.m_children) {
            CControlUI* pChild = BuildControl(*child, pCallback, pm);
            if (pChild != NULL) pContainer->Add(pChild);
        }
    }
    return pControl;
}

}  // namespace

CControlUI* CDialogBuilder::Create(LPCTSTR pstrXmlFile, LPCTSTR /*pstrType*/, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent) {
    CStartupSpan span(STARTUP_XML);
    std::vector<BYTE> data;
    // The whole file is read into memory for CreateFromBuffer; an unreadable or empty file stops
    // here with a message naming the path.
    if (!ReadSkinFile(pstrXmlFile, data) || data.empty()) {
        m_p->sError.Format(L"layout %s cannot be read", pstrXmlFile ? pstrXmlFile : L"");
        return NULL;
    }
    return CreateFromBuffer(data.data(), static_cast<DWORD>(data.size()), pCallback, pManager, pParent);
}

CControlUI* CDialogBuilder::CreateFromBuffer(const BYTE* pData, DWORD dwSize, IDialogBuilderCallback* pCallback,
                                             CPaintManagerUI* pManager, CControlUI* pParent) {
    m_p->sError.Empty();
    std::unique_ptr<CMarkupNode> root = ParseMarkup(pData, dwSize);
    if (!root) {
        m_p->sError = L"layout is not well-formed XML (or XmlLite is missing)";
        return NULL;
    }
    const CMarkupNode* pBody = root.get();
    // A root named Window (in any case) only wraps the layout. Its attributes style the window,
    // and only its first child that is not Font or Default becomes the control tree; later such
    // children are ignored.
    if (_wcsicmp(root->GetName(), L"Window") == 0) {
        if (pManager != NULL) ApplyWindowAttributes(*root, pManager);
        pBody = NULL;
        for (const auto& child : root->m_children) {
            LPCTSTR n = child->GetName();
            if (_wcsicmp(n, L"Font") == 0) {
                if (pManager) AddFont(*child, pManager);
            } else if (_wcsicmp(n, L"Default") == 0) {
                LPCTSTR pName = child->GetAttributeValue(L"name");
                LPCTSTR pValue = child->GetAttributeValue(L"value");
                if (pManager && pName && pValue) pManager->AddDefaultAttributeList(pName, pValue);
            } else if (pBody == NULL) {
                pBody = child.get();
            }
        }
        if (pBody == NULL) {
            m_p->sError = L"layout has no control";
            return NULL;
        }
    }
    CControlUI* pControl = BuildControl(*pBody, pCallback, pManager);
    // Only the body itself can fail here, since children that fail are dropped inside
    // BuildControl.
    if (pControl == NULL) {
        m_p->sError.Format(L"unknown control class %s", pBody->GetName());
        return NULL;
    }
    // When the parent cannot take the control, the whole new tree is deleted and NULL returned, so
    // the caller is never left holding a detached tree.
    if (pParent != NULL) {
        CContainerUI* pContainer = static_cast<CContainerUI*>(pParent->GetInterface(DUI_CTR_CONTAINER));
        if (pContainer == NULL || !pContainer->Add(pControl)) {
            delete pControl;
            return NULL;
        }
    }
    return pControl;
}

}  // namespace DuiLib
