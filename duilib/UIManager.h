// CPaintManagerUI: one per skinned window. It owns the control tree, lays
// it out, paints it double-buffered (or through UpdateLayeredWindow for a
// layered window), turns mouse messages into control events, delivers
// notifications to the listeners, and keeps the window's fonts. Its static
// part holds the program instance, the resource path and the skin archive.
#pragma once

#include "UIBase.h"

namespace DuiLib {

struct TImageInfo;

struct TFontInfo {
    HFONT hFont;
    CDuiString sFontName;  // the face actually used (after fallback)
    int iSize;             // pixel height at the window's DPI (the layout's size scaled)
    bool bBold;
    bool bUnderline;
    bool bItalic;
    TEXTMETRICW tm;
};

class UILIB_API CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    void Init(HWND hWnd);
    HWND GetPaintWindow() const;

    // Scaling. The layout's numbers (positions, sizes, paddings, insets,
    // corners, font sizes) are pixels at 96 DPI; the window shows them at
    // its own DPI, taken when the window is created and changed by
    // WM_DPICHANGED (the window then takes the rectangle the system
    // suggests and is laid out again). Scale turns layout units into the
    // window's pixels (unchanged at 96 DPI), Unscale back.
    UINT GetDpi() const;
    void SetDpi(UINT dpi);
    int Scale(int value) const;
    RECT Scale(RECT rc) const;
    SIZE Scale(SIZE sz) const;
    int Unscale(int value) const;
    // The DPI the system gives a window (per monitor where it can tell).
    static UINT QueryWindowDpi(HWND hWnd);
    // A memory device context of the window, for measuring text.
    HDC GetPaintDC() const;
    // The part of the window the current WM_PAINT draws (floating controls
    // clip only to this, not to their parents).
    const RECT& GetPaintRect() const;
    POINT GetMousePos() const;
    SIZE GetClientSize() const;

    void NeedUpdate();
    void Invalidate();
    void Invalidate(RECT& rcItem);
    // Lays the tree out now if anything changed since the last layout.
    void UpdateLayout();

    // Window attributes of the layout, set in layout units; the getters
    // answer the window's pixels.
    SIZE GetInitSize();
    void SetInitSize(int cx, int cy);
    RECT GetSizeBox();
    void SetSizeBox(RECT& rcSizeBox);
    // Caption: left/right are distances from the edges, top/bottom from the top.
    RECT GetCaptionRect();
    void SetCaptionRect(RECT& rcCaption);
    SIZE GetRoundCorner() const;
    void SetRoundCorner(int cx, int cy);
    SIZE GetMinInfo() const;
    void SetMinInfo(int cx, int cy);
    SIZE GetMaxInfo() const;
    void SetMaxInfo(int cx, int cy);
    bool IsLayered() const;
    void SetLayered(bool bLayered);
    BYTE GetLayeredOpacity() const;
    void SetLayeredOpacity(BYTE nOpacity);
    LPCTSTR GetLayeredImage() const;
    void SetLayeredImage(LPCTSTR pstrImage);

    // Process-wide settings.
    static HINSTANCE GetInstance();
    static CDuiString GetInstancePath();  // folder of the program, with a trailing backslash
    static CDuiString GetCurrentPath();
    static HINSTANCE GetResourceDll();
    static const CDuiString& GetResourcePath();
    // Name of the loaded skin archive; empty when none is loaded.
    static const CDuiString& GetResourceZip();
    static bool IsCachedResourceZip();
    static void SetInstance(HINSTANCE hInst);
    static void SetCurrentPath(LPCTSTR pStrPath);
    static void SetResourceDll(HINSTANCE hInst);
    static void SetResourcePath(LPCTSTR pStrPath);
    // An archive in memory (the bytes are copied), e.g. a "ZIPRES" resource.
    static void SetResourceZip(LPVOID pVoid, unsigned int len, LPCTSTR pstrName = NULL);
    // An archive file under the resource path.
    static void SetResourceZip(LPCTSTR pstrZip, bool bCachedResourceZip = false);

    // Fonts, by the ids of the layout (sizes in layout units, made at the
    // window's DPI). -1 is the default font.
    HFONT AddFont(int id, LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic);
    void SetDefaultFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic);
    HFONT GetFont(int id);
    TFontInfo* GetFontInfo(int id);
    TFontInfo* GetFontInfo(HFONT hFont);
    TFontInfo* GetDefaultFontInfo();
    DWORD GetDefaultFontColor() const;
    void SetDefaultFontColor(DWORD dwColor);
    DWORD GetDefaultDisabledColor() const;
    void SetDefaultDisabledColor(DWORD dwColor);
    // The face used for a requested one: itself when installed, otherwise
    // an installed face with Chinese glyphs.
    static CDuiString ResolveFontFace(LPCTSTR pStrFontName);

    const TImageInfo* GetImage(LPCTSTR bitmap);
    // The picture drawn for a skin file at the window's DPI: the file's
    // version rendered for 100, 150 or 200 % that is the nearest at or
    // above the window's scale (scaled down when drawn, never up, unless
    // the DPI is above 200 %); *pScalePercent tells which. A file without
    // such versions is used as it is (100).
    const TImageInfo* GetScaledImage(LPCTSTR bitmap, int* pScalePercent = NULL);

    // Attributes given by <Default name="Button" value="..."/>.
    void AddDefaultAttributeList(LPCTSTR pStrControlName, LPCTSTR pStrControlAttrList);
    LPCTSTR GetDefaultAttributeList(LPCTSTR pStrControlName) const;

    bool AttachDialog(CControlUI* pControl);
    bool InitControls(CControlUI* pControl, CControlUI* pParent = NULL);
    // Forgets a control that is being deleted (hover, capture, focus, timers).
    void ReapObjects(CControlUI* pControl);

    // The control that has the keyboard (NULL: the window itself).
    CControlUI* GetFocus() const;
    void SetFocus(CControlUI* pControl);

    // The keyboard's way through the window. Tab and Shift+Tab go from tab
    // stop to tab stop (CControlUI::IsTabStop) in reading order (see
    // CollectInReadingOrder), around at the ends; Space presses the focused
    // button or ticks the focused box as a click does, Enter presses a
    // focused button; Escape does nothing. Nothing of it shows before the
    // keyboard is used: until then the focus rests quietly on a control (a
    // page's first one, or what the mouse pressed) and the first Tab, Space
    // or Enter only shows the focus mark there. A window opened by one that
    // shows the mark shows it from the start.
    CControlUI* GetNextTabStop(CControlUI* pFrom, bool bForward);
    // The first tab stop under pWithin (NULL: the whole window), or NULL.
    CControlUI* GetFirstTabStop(CControlUI* pWithin = NULL);
    // A page was just shown: the focus goes to its first tab stop, or to
    // the window itself when it has none.
    void FocusFirstIn(CControlUI* pWithin);
    bool IsFocusMarkShown() const;
    void ShowFocusMark();

    // Screen readers (MSAA, see UIAccessible.h). A control's child id in
    // the window's accessible object, the same for the window's life; the
    // control of an id (NULL when it is gone); a WinEvent (EVENT_OBJECT_*)
    // for a control readers know of, or for the client itself (NULL); a
    // reader's default action, run as a click once the reader's call is over.
    long GetAccessibleId(CControlUI* pControl);
    CControlUI* GetAccessibleControl(long id) const;
    void NotifyAccessible(DWORD dwEvent, CControlUI* pControl);
    void PostAccessibleAction(CControlUI* pControl);
    bool SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse);
    bool KillTimer(CControlUI* pControl, UINT nTimerID);
    void KillTimer(CControlUI* pControl);
    void SetCapture();
    void ReleaseCapture();
    bool IsCaptured();

    bool AddNotifier(INotifyUI* pControl);
    bool RemoveNotifier(INotifyUI* pControl);
    void SendNotify(TNotifyUI& Msg, bool bAsync = false);
    void SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam = 0, LPARAM lParam = 0,
                    bool bAsync = false);

    // Pre-message filters see the window's (and its child windows') messages
    // in the message loop, before they are dispatched.
    bool AddPreMessageFilter(IMessageFilterUI* pFilter);
    bool RemovePreMessageFilter(IMessageFilterUI* pFilter);
    bool AddMessageFilter(IMessageFilterUI* pFilter);
    bool RemoveMessageFilter(IMessageFilterUI* pFilter);

    CControlUI* GetRoot() const;
    // Top-most visible, enabled, mouse-enabled control at a client point.
    CControlUI* FindControl(POINT pt) const;
    CControlUI* FindControl(LPCTSTR pstrName) const;
    CControlUI* FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const;

    // Runs until WM_QUIT.
    static void MessageLoop();
    // The pre-message filters of the window a message is for; true = eaten.
    static bool TranslateMessage(const LPMSG pMsg);
    static void Term();

    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

private:
    struct Data;
    Data* m_p;

    void Paint();
    void PaintWindow();
    void PaintLayered();
    // The layered window drawn and handed to the system; false when it could not be.
    bool PaintLayeredWindow();
    bool EnsureOffscreen(int cx, int cy);
    TFontInfo* MakeScaledFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic);
    void RescaleFonts();
    void OnDpiChanged(WPARAM wParam, LPARAM lParam);
    // Focus to pControl, and the keyboard to its native window (or to this
    // one) once the focus mark shows.
    void TakeFocus(CControlUI* pControl);
    bool TranslateKey(const MSG* pMsg);
    RECT FocusMarkRect(CControlUI* pControl) const;
    void InvalidateFocusMark(CControlUI* pControl);
    void PaintFocusMark(HDC hDC, const RECT& rcPaint);
    void OnMouseDownFocus(CControlUI* pControl);
    void DeliverAsyncNotifications();

    // MessageHandler's parts, one family of messages each.
    bool HandleLibraryMessage(UINT uMsg, WPARAM wParam, LRESULT& lRes);
    bool HandlePaintMessage(UINT uMsg, WPARAM wParam, LRESULT& lRes);
    bool HandleMouseMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    bool RouteToNativeControl(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    bool HandleWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    void OnMouseMove(WPARAM wParam, LPARAM lParam);
    void MoveHover(CControlUI* pNew, POINT pt, WPARAM wParam, LPARAM lParam);
    void OnMouseLeave(WPARAM wParam, LPARAM lParam);
    void OnButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void OnButtonUp(WPARAM wParam, LPARAM lParam);
    bool OnSetCursor(WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    bool OnTimer(WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    bool OnGetObject(WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    void OnDestroy();
};

}  // namespace DuiLib
