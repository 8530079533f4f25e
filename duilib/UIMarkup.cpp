/*
 * Turns an XML byte buffer into a tree of CMarkupNode elements using XmlLite, which is loaded from
 * the system library on first use. ParseMarkup copies the bytes into movable global memory, wraps
 * that memory in a COM stream and reads the nodes one at a time. It keeps a stack of open
 * elements, so each new element is appended to the children of the innermost open one. Attributes
 * are kept as name/value pairs in document order, and GetAttributeValue searches them without
 * regard to case. A read failure, a second root or an unbalanced end tag makes the whole parse
 * return nullptr.
 */
#include "UIMarkup.h"

#include "SysLib.h"
#include "UIInternal.h"

#include <objbase.h>
#include <xmllite.h>

namespace DuiLib {

namespace {

typedef HRESULT(WINAPI* PFN_CreateXmlReader)(REFIID riid, void** ppvObject, IMalloc* pMalloc);

// Resolves CreateXmlReader only once: after the first attempt, a failed load keeps returning NULL
// and is not retried.
PFN_CreateXmlReader GetCreateXmlReader() {
    static PFN_CreateXmlReader s_pfn = NULL;
    static bool s_bTried = false;
    if (!s_bTried) {
        s_bTried = true;
        HMODULE h = LoadSystemLibrary(L"xmllite.dll");
        if (h) s_pfn = reinterpret_cast<PFN_CreateXmlReader>(::GetProcAddress(h, "CreateXmlReader"));
    }
    return s_pfn;
}

}  // namespace

LPCTSTR CMarkupNode::GetAttributeValue(LPCTSTR pstrName) const {
    for (const auto& a : m_attrs) {
        // When a name appears twice, the first pair in document order wins.
        if (a.first.CompareNoCase(pstrName) == 0) return a.second;
    }
    return NULL;
}

std::unique_ptr<CMarkupNode> ParseMarkup(const BYTE* pData, DWORD dwSize) {
    PFN_CreateXmlReader pfnCreate = GetCreateXmlReader();
    if (pfnCreate == NULL || pData == NULL || dwSize == 0) return nullptr;

    // CreateStreamOnHGlobal needs the data in an HGLOBAL. Passing TRUE to it hands the memory to
    // the stream, which frees it on release, so only the failure path frees it here.
    HGLOBAL hMem = ::GlobalAlloc(GMEM_MOVEABLE, dwSize);
    if (hMem == NULL) return nullptr;
    void* pMem = ::GlobalLock(hMem);
    memcpy(pMem, pData, dwSize);
    ::GlobalUnlock(hMem);
    ComPtr<IStream> stream;
    if (FAILED(::CreateStreamOnHGlobal(hMem, TRUE, &stream))) {
        ::GlobalFree(hMem);
        return nullptr;
    }
    ComPtr<IXmlReader> reader;
    if (FAILED(pfnCreate(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader), NULL))) return nullptr;
    // With DTDs prohibited, a document that contains one makes Read fail, and the parse returns
    // nullptr.
    reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
    if (FAILED(reader->SetInput(stream.p))) return nullptr;

    std::unique_ptr<CMarkupNode> root;
    std::vector<CMarkupNode*> stack;
    XmlNodeType type;
    HRESULT hr;
    while ((hr = reader->Read(&type)) == S_OK) {
        if (type == XmlNodeType_Element) {
            std::unique_ptr<CMarkupNode> node(new CMarkupNode);
            LPCWSTR pName = NULL;
            reader->GetLocalName(&pName, NULL);
            node->m_sName = pName;
            // Queried while the reader is still on the element, before it moves on to the
            // attributes.
            BOOL bEmpty = reader->IsEmptyElement();
            for (HRESULT ha = reader->MoveToFirstAttribute(); ha == S_OK; ha = reader->MoveToNextAttribute()) {
                LPCWSTR pAttr = NULL;
                LPCWSTR pValue = NULL;
                reader->GetLocalName(&pAttr, NULL);
                reader->GetValue(&pValue, NULL);
                node->m_attrs.emplace_back(CDuiString(pAttr), CDuiString(pValue));
            }
            // The raw pointer stays valid after the move, because the node object itself is now
            // owned by its parent or by root.
            CMarkupNode* pRaw = node.get();
            if (stack.empty()) {
                if (root) return nullptr;  // a second root element
                root = std::move(node);
            } else {
                stack.back()->m_children.push_back(std::move(node));
            }
            // An empty element such as <a/> produces no EndElement node, so it is never pushed;
            // otherwise the stack would never drain.
            if (!bEmpty) stack.push_back(pRaw);
        } else if (type == XmlNodeType_EndElement) {
            if (stack.empty()) return nullptr;
            stack.pop_back();
        }
    }
    // Read returns S_FALSE at the end of the input. An error, or elements still open at that
    // point, means the input was malformed or cut short.
    if (FAILED(hr) || !stack.empty()) return nullptr;
    return root;
}

}  // namespace DuiLib
