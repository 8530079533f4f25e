// What a screen reader sees of a skinned window (not exported): the window's
// client answers WM_GETOBJECT with one MSAA object whose children are simple
// elements, one per visible control a reader has to know of (buttons, boxes,
// edits, the progress bar, texts, named pages), in reading order. A child's
// id stays the control's for the window's life (CPaintManagerUI::AccIdOf),
// so the WinEvents the library raises name the same ids. UI Automation
// clients reach it through the system's MSAA bridge.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <vector>

namespace DuiLib {

class CControlUI;
class CPaintManagerUI;

// Whether a reader is told about the control: what the keyboard reaches,
// the progress bar, a text that shows something, or anything the layout
// names for readers ("accname").
bool IsAccessibleControl(CControlUI* pControl);

// MSAA's role (ROLE_SYSTEM_*), name, value, state and default action of a
// control, as the object answers them; also used for the events.
LONG AccRoleOf(CControlUI* pControl);

class CAccessibleWindow final : public IAccessible, public IEnumVARIANT {
public:
    explicit CAccessibleWindow(CPaintManagerUI* pManager);
    CAccessibleWindow(const CAccessibleWindow&) = delete;
    CAccessibleWindow& operator=(const CAccessibleWindow&) = delete;

    // The window is going: later calls (a reader may still hold the
    // object) answer that the object is gone.
    void Detach();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch: readers call the interface directly.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

    // IAccessible
    STDMETHODIMP get_accParent(IDispatch** ppdispParent) override;
    STDMETHODIMP get_accChildCount(long* pcountChildren) override;
    STDMETHODIMP get_accChild(VARIANT varChild, IDispatch** ppdispChild) override;
    STDMETHODIMP get_accName(VARIANT varChild, BSTR* pszName) override;
    STDMETHODIMP get_accValue(VARIANT varChild, BSTR* pszValue) override;
    STDMETHODIMP get_accDescription(VARIANT varChild, BSTR* pszDescription) override;
    STDMETHODIMP get_accRole(VARIANT varChild, VARIANT* pvarRole) override;
    STDMETHODIMP get_accState(VARIANT varChild, VARIANT* pvarState) override;
    STDMETHODIMP get_accHelp(VARIANT varChild, BSTR* pszHelp) override;
    STDMETHODIMP get_accHelpTopic(BSTR* pszHelpFile, VARIANT varChild, long* pidTopic) override;
    STDMETHODIMP get_accKeyboardShortcut(VARIANT varChild, BSTR* pszKeyboardShortcut) override;
    STDMETHODIMP get_accFocus(VARIANT* pvarChild) override;
    STDMETHODIMP get_accSelection(VARIANT* pvarChildren) override;
    STDMETHODIMP get_accDefaultAction(VARIANT varChild, BSTR* pszDefaultAction) override;
    STDMETHODIMP accSelect(long flagsSelect, VARIANT varChild) override;
    STDMETHODIMP accLocation(long* pxLeft, long* pyTop, long* pcxWidth, long* pcyHeight, VARIANT varChild) override;
    STDMETHODIMP accNavigate(long navDir, VARIANT varStart, VARIANT* pvarEndUpAt) override;
    STDMETHODIMP accHitTest(long xLeft, long yTop, VARIANT* pvarChild) override;
    STDMETHODIMP accDoDefaultAction(VARIANT varChild) override;
    STDMETHODIMP put_accName(VARIANT varChild, BSTR szName) override;
    STDMETHODIMP put_accValue(VARIANT varChild, BSTR szValue) override;

    // IEnumVARIANT: the children's ids, which AccessibleChildren asks for.
    STDMETHODIMP Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
    STDMETHODIMP Skip(ULONG celt) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumVARIANT** ppEnum) override;

private:
    ~CAccessibleWindow();
    // The control of a child id; NULL with E_INVALIDARG in hr for an id
    // that names none, and for CHILDID_SELF with S_OK.
    CControlUI* ControlOf(const VARIANT& varChild, HRESULT& hr) const;
    void Children(std::vector<CControlUI*>& out) const;

    LONG m_cRef;
    CPaintManagerUI* m_pManager;
    ULONG m_nEnumPos;
};

// The answer to WM_GETOBJECT for the window's client (0 when the system's
// accessibility library cannot be had).
LRESULT AnswerGetObject(CAccessibleWindow* pObject, WPARAM wParam);

// Raises a WinEvent for a control of the window (NULL: the window's client
// itself) if the control is one a reader knows of.
void RaiseAccEvent(CPaintManagerUI* pManager, DWORD dwEvent, CControlUI* pControl);

}  // namespace DuiLib
