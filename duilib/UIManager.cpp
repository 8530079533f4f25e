/*
 * Drives a skinned window. One CPaintManagerUI per window owns the control tree, fonts scaled to
 * the window's DPI, an offscreen canvas, timers, focus, hover and click state, and a screen-reader
 * object made on first request. Process-wide state reached through G() is shared by every manager:
 * the skin folder or zip archive, the image cache, resolved font faces and the list of managers
 * with a live window. Messages go from MessageLoop through the static TranslateMessage
 * (pre-filters and keyboard navigation) to MessageHandler, which offers them to filters, then to
 * library messages, then to paint, mouse, native-child and window handlers that turn them into
 * control events. Init must be given the window handle before layout, timers or message handling
 * do anything, and NULL once the window is gone.
 */
#include "UIManager.h"

#include "UIAccessible.h"
#include "UIControl.h"
#include "UIEdit.h"
#include "UIInternal.h"
#include "UIRender.h"
#include "UIZip.h"
#include "StartupTrace.h"
#include "SysLib.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace DuiLib {

namespace {

// WM_DPICHANGED (sent from Windows 8.1 on; the headers define it only for
// programs built for Windows 7 and later).
constexpr UINT kWmDpiChanged = 0x02E0;

// State shared by every manager in the process, reached only through G(). While an archive is
// open, it replaces the resource folder as the only source of skin files.
struct Globals {
    HINSTANCE hInstance = NULL;
    HINSTANCE hResourceInstance = NULL;
    CDuiString resourcePath;
    CDuiString resourceZipName;
    bool bCachedZip = false;
    CZipArchive zip;
    const void* pZipSource = NULL;  // the memory the archive was read from
    size_t nZipSource = 0;
    // Cached images keyed by lower-cased file name, including NULL for files that failed to load;
    // freed only by ForgetImages.
    std::map<std::wstring, TImageInfo*> images;
    // Requested face name, lower-cased, mapped to the face ResolveFontFace chose for it.
    std::map<std::wstring, CDuiString> fontFaces;
    // Managers that currently have a window, in Init order; TranslateMessage and WindowDpiOf
    // search it.
    std::vector<CPaintManagerUI*> managers;
    // Registered message ids, filled on the first G() call.
    UINT msgAsyncNotify = 0;
    UINT msgLayeredPaint = 0;
    UINT msgAccAction = 0;
};

// Registers the three library messages on first use. RegisterWindowMessageW gives the same id for
// the same name, so every manager shares them. A failed registration leaves 0 and is tried again
// on the next call.
Globals& G() {
    static Globals g;
    if (g.msgAsyncNotify == 0) {
        g.msgAsyncNotify = ::RegisterWindowMessageW(L"DuiLib.AsyncNotify");
        g.msgLayeredPaint = ::RegisterWindowMessageW(L"DuiLib.LayeredPaint");
        g.msgAccAction = ::RegisterWindowMessageW(L"DuiLib.AccessibleAction");
    }
    return g;
}

// Folds each character separately for use as a map key; NULL and the empty string give the same
// empty key.
std::wstring Lower(LPCTSTR p) {
    std::wstring s(p ? p : L"");
    for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

// Reads the whole file with a single ReadFile. Open failures, files of 64 MiB or more and short
// reads return false with out empty. A zero-length file returns true with out empty.
bool ReadWholeFile(LPCWSTR pstrPath, std::vector<BYTE>& out) {
    out.clear();
    HANDLE h = ::CreateFileW(pstrPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size = {};
    // The size limit also keeps the DWORD cast below exact.
    bool ok = ::GetFileSizeEx(h, &size) && size.QuadPart < 64LL * 1024 * 1024;
    if (ok) {
        out.resize(static_cast<size_t>(size.QuadPart));
        DWORD nRead = 0;
        ok = out.empty() ||
             (::ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &nRead, NULL) && nRead == out.size());
    }
    ::CloseHandle(h);
    if (!ok) out.clear();
    return ok;
}

// Sets the bool that lParam points to and returns 0, which ends the enumeration at the first
// match.
int CALLBACK FontExistsProc(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM lParam) {
    *reinterpret_cast<bool*>(lParam) = true;
    return 0;
}

// Asks GDI for families with exactly this face name in any charset. The name is cut to
// LF_FACESIZE-1 characters, and the zeroed LOGFONT keeps it terminated.
bool FontFaceInstalled(HDC hdc, LPCWSTR pstrFace) {
    LOGFONTW lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(lf.lfFaceName, pstrFace, LF_FACESIZE - 1);
    bool bFound = false;
    ::EnumFontFamiliesExW(hdc, &lf, FontExistsProc, reinterpret_cast<LPARAM>(&bFound), 0);
    return bFound;
}

// Skips vertical-writing faces (names starting with '@') and non-TrueType faces. It stores the
// first other face and returns 0 to stop.
int CALLBACK ChineseFontProc(const LOGFONTW* plf, const TEXTMETRICW*, DWORD type, LPARAM lParam) {
    if (plf->lfFaceName[0] == L'@' || !(type & TRUETYPE_FONTTYPE)) return 1;
    *reinterpret_cast<std::wstring*>(lParam) = plf->lfFaceName;
    return 0;
}

// Matches a control whose name compares equal to the string passed as pData.
CControlUI* CALLBACK FindControlFromName(CControlUI* pThis, LPVOID pData) {
    LPCTSTR pstrName = static_cast<LPCTSTR>(pData);
    return pThis->GetName() == pstrName ? pThis : NULL;
}

// Matches a control whose position rectangle contains the point pData points to; the caller's
// flags decide which controls are tried.
CControlUI* CALLBACK FindControlFromPoint(CControlUI* pThis, LPVOID pData) {
    return ::PtInRect(&pThis->GetPos(), *static_cast<LPPOINT>(pData)) ? pThis : NULL;
}

// Builds a control event stamped with the current tick count. wKeyState keeps the low 16 bits of
// wParam, which for mouse messages hold the button and modifier flags.
TEventUI MakeEvent(int type, CControlUI* pSender, POINT pt, WPARAM wParam, LPARAM lParam) {
    TEventUI e = {};
    e.Type = type;
    e.pSender = pSender;
    e.dwTimestamp = ::GetTickCount();
    e.ptMouse = pt;
    e.wKeyState = static_cast<WORD>(wParam);
    e.wParam = wParam;
    e.lParam = lParam;
    return e;
}

// The lists of listeners and filters: each one at most once.
template <class T>
bool AddOnce(std::vector<T*>& v, T* p) {
    // Refuses NULL and entries already present, returning false, so each entry is unique.
    if (p == NULL || std::find(v.begin(), v.end(), p) != v.end()) return false;
    v.push_back(p);
    return true;
}

template <class T>
bool RemoveFrom(std::vector<T*>& v, T* p) {
    // Removes the first match only, which is the only one because AddOnce keeps entries unique.
    auto it = std::find(v.begin(), v.end(), p);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}

// To a copy of the list: a listener may add or remove listeners while it runs.
void NotifyAll(std::vector<INotifyUI*> v, TNotifyUI& Msg) {
    // Because the loop runs over the copy, a listener removed during the loop is still called in
    // this pass, and one added during it is not.
    for (INotifyUI* p : v) p->Notify(Msg);
}

// Offers the message to the filters (a copy of the list, as above) until one
// handles it; its result goes to lRes.
bool FirstToHandle(std::vector<IMessageFilterUI*> v, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    // Filters run in the order they were added. Each starts with bHandled false, and its result
    // counts only if it sets bHandled.
    for (IMessageFilterUI* f : v) {
        bool bHandled = false;
        LRESULT lResult = f->MessageHandler(uMsg, wParam, lParam, bHandled);
        if (bHandled) {
            lRes = lResult;
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- skin files

bool ReadSkinFile(LPCTSTR pstrFile, std::vector<BYTE>& out) {
    // NULL or empty names fail. While an archive is open, the name is looked up only there and the
    // resource folder is not tried.
    out.clear();
    if (pstrFile == NULL || *pstrFile == 0) return false;
    Globals& g = G();
    if (g.zip.IsOpen()) {
        CStartupSpan span(STARTUP_SKIN_ARCHIVE);
        return g.zip.Read(pstrFile, out);
    }
    CDuiString sPath;
    // A name with a drive colon or a leading double backslash (UNC) is used as given. Other names
    // are appended to the resource path, which SetResourcePath ends with a separator.
    if (wcschr(pstrFile, L':') != NULL || (pstrFile[0] == L'\\' && pstrFile[1] == L'\\'))
        sPath = pstrFile;
    else
        sPath = g.resourcePath + pstrFile;
    return ReadWholeFile(sPath, out);
}

// The lower-cased key makes "A.png" and "a.png" share one load. The returned pointer belongs to
// the cache and stays valid until ForgetImages.
const TImageInfo* GetSkinImage(LPCTSTR pstrFile) {
    if (pstrFile == NULL || *pstrFile == 0) return NULL;
    Globals& g = G();
    std::wstring key = Lower(pstrFile);
    auto it = g.images.find(key);
    if (it != g.images.end()) return it->second;
    TImageInfo* pImage = CRenderEngine::LoadImage(pstrFile);
    g.images[key] = pImage;  // a missing image is remembered as NULL
    return pImage;
}

const TImageInfo* GetSkinImageForDpi(LPCTSTR pstrFile, UINT dpi, int* pScalePercent) {
    int dummy = 100;
    int& scale = pScalePercent ? *pScalePercent : dummy;
    scale = 100;
    if (pstrFile == NULL || *pstrFile == 0) return NULL;
    // Wanted scale in percent: 120 dpi gives 125, 144 dpi gives 150, 192 dpi gives 200.
    const int wanted = ::MulDiv(static_cast<int>(dpi), 100, 96);
    if (wanted > 100) {
        const std::wstring file(pstrFile);
        const size_t dot = file.rfind(L'.');
        // With no dot, the suffix goes on the end: "icon" becomes "icon@150".
        const std::wstring stem = dot == std::wstring::npos ? file : file.substr(0, dot);
        const std::wstring ext = dot == std::wstring::npos ? std::wstring() : file.substr(dot);
        for (int variant : {150, 200}) {
            // A variant below the wanted scale is skipped, but 200 is always tried. At 125%, 150
            // and then 200 are tried; at 175% and at 250%, only 200. A missing variant is cached
            // as NULL, so later lookups of it don't read the disk again.
            if (variant < wanted && variant != 200) continue;
            const std::wstring name = stem + L"@" + std::to_wstring(variant) + ext;
            if (const TImageInfo* p = GetSkinImage(name.c_str())) {
                scale = variant;
                return p;
            }
        }
    }
    // No variant loaded, or the DPI is 96 or lower: the plain file at 100%.
    return GetSkinImage(pstrFile);
}

// ---------------------------------------------------------------- data

struct CPaintManagerUI::Data {
    // Set by Init. Most methods do nothing while it is NULL, which is the case before Init and
    // after Init(NULL).
    HWND hWnd = NULL;
    // Memory DC made in the constructor and used to measure fonts; it is not tied to the window.
    HDC hDcPaint = NULL;
    // Offscreen canvas from EnsureOffscreen. hOldOffscreen is the DC's original bitmap, selected
    // back before the DC is deleted.
    HDC hDcOffscreen = NULL;
    HBITMAP hbmpOffscreen = NULL;
    HGDIOBJ hOldOffscreen = NULL;
    // Size of the canvas, compared to decide whether it can be reused.
    int offW = 0;
    int offH = 0;

    // Root of the control tree and owned by the manager: deleted when AttachDialog replaces it and
    // by the destructor.
    CControlUI* pRoot = NULL;
    // Pointers into the tree that do not own anything. ReapObjects clears them when their control
    // goes, and OnDestroy and Init(NULL) clear them all.
    CControlUI* pFocus = NULL;
    CControlUI* pEventHover = NULL;
    CControlUI* pEventClick = NULL;

    // Forces the next UpdateLayout to run even if the root reports no change.
    bool bUpdateNeeded = true;
    // True until the first layout that gets a real client size; that layout queues windowinit and
    // places the first focus.
    bool bFirstLayout = true;
    // True between TrackMouseEvent and the single WM_MOUSELEAVE it asks for.
    bool bMouseTracking = false;
    bool bMouseCapture = false;
    bool bLayered = false;
    // A layered repaint message is posted and not yet handled; prevents posting duplicates.
    bool bLayeredPending = false;
    // Whether the keyboard focus frame is drawn. Keyboard use turns it on, and Init copies it from
    // a skinned owner window.
    bool bFocusMark = false;
    BYTE layeredOpacity = 255;
    CDuiString layeredImage;

    // Given at 96 DPI; each getter returns its value scaled to the current DPI.
    SIZE initSize = {0, 0};
    SIZE minInfo = {0, 0};
    SIZE maxInfo = {0, 0};
    SIZE roundCorner = {0, 0};
    RECT sizeBox = {0, 0, 0, 0};
    RECT caption = {0, 0, 0, 0};
    // Stays (-1,-1) until the first mouse message.
    POINT ptLastMouse = {-1, -1};
    RECT rcPaintWindow = {0, 0, 0, 0};  // the area being painted, for floating controls

    // The window's DPI, and each font as the layout gave it, to make it
    // again for another DPI.
    UINT dpi = 96;
    struct FontSpec {
        CDuiString sName;
        // Size in pixels at 96 DPI; MakeScaledFont scales it when the font is made.
        int nSize;
        bool bBold, bUnderline, bItalic;
    };
    std::map<int, FontSpec> fontSpecs;
    FontSpec defaultFontSpec = {L"Microsoft YaHei", 12, false, false, false};
    // Live fonts at the current DPI, owned here. After a rescale, an id whose font could not be
    // made is missing, and lookups of it fall back to the default.
    std::map<int, TFontInfo*> fonts;
    // Font for negative or unknown ids; NULL if the constructor could not make it.
    TFontInfo* pDefaultFont = NULL;
    DWORD defaultFontColor = 0xFF000000;
    DWORD disabledColor = 0xFFA7A6AA;

    // Listener and filter lists, each entry unique; their objects are not owned.
    std::vector<INotifyUI*> notifiers;
    std::vector<IMessageFilterUI*> preFilters;
    std::vector<IMessageFilterUI*> filters;
    // Notifications sent with bAsync, waiting for the posted delivery message.
    std::vector<TNotifyUI> asyncNotify;
    bool bAsyncPosted = false;

    // Ties a control's own timer id to the window timer that stands for it, so two controls can
    // use the same local id.
    struct Timer {
        CControlUI* pSender;
        UINT nLocalID;
        UINT_PTR uWinTimer;
    };
    std::vector<Timer> timers;
    // Next window timer id; each new (control, id) pair takes one, and none is reused.
    UINT_PTR nextTimer = 0x4000;

    // Attribute lists keyed by lower-cased control name.
    std::map<std::wstring, CDuiString> defaultAttrs;

    // Screen readers: the window's object once one was asked for, and the
    // controls by child id (index + 1; a deleted control leaves NULL).
    CAccessibleWindow* pAccessible = NULL;
    std::vector<CControlUI*> accIds;

    // Detaches the object from this manager before disconnecting it, then drops this manager's
    // reference. A second call does nothing.
    void ReleaseAccessible() {
        if (pAccessible == NULL) return;
        pAccessible->Detach();
        // Readers that still hold the object get "gone" from now on.
        ::CoDisconnectObject(static_cast<IAccessible*>(pAccessible), 0);
        pAccessible->Release();
        pAccessible = NULL;
    }
};

// Makes an antialiased font nSize pixels high; the negative lfHeight asks for the character
// height, not the cell height. The face comes from ResolveFontFace, which swaps in an installed
// one. Text metrics are read by selecting the font into hdc briefly. Returns NULL, with nothing
// allocated, if GDI refuses.
static TFontInfo* MakeFont(HDC hdc, LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic) {
    LOGFONTW lf = {};
    CDuiString sFace = CPaintManagerUI::ResolveFontFace(pStrFontName);
    wcsncpy(lf.lfFaceName, sFace, LF_FACESIZE - 1);
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfHeight = -nSize;
    lf.lfWeight = bBold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = bUnderline ? TRUE : FALSE;
    lf.lfItalic = bItalic ? TRUE : FALSE;
    lf.lfQuality = ANTIALIASED_QUALITY;
    HFONT hFont = ::CreateFontIndirectW(&lf);
    if (hFont == NULL) return NULL;
    TFontInfo* p = new TFontInfo;
    p->hFont = hFont;
    p->sFontName = sFace;
    // Records the size actually used, which is the scaled one when called through MakeScaledFont.
    p->iSize = nSize;
    p->bBold = bBold;
    p->bUnderline = bUnderline;
    p->bItalic = bItalic;
    memset(&p->tm, 0, sizeof(p->tm));
    HGDIOBJ hOld = ::SelectObject(hdc, hFont);
    ::GetTextMetricsW(hdc, &p->tm);
    ::SelectObject(hdc, hOld);
    return p;
}

// Deletes the GDI font and then the record; NULL is ignored.
static void FreeFont(TFontInfo* p) {
    if (p == NULL) return;
    ::DeleteObject(p->hFont);
    delete p;
}

// The paint DC lives as long as the manager, so fonts can be made before any window exists. The
// default font starts at 96 DPI and matches defaultFontSpec, so SetDpi can rebuild it.
CPaintManagerUI::CPaintManagerUI() : m_p(new Data) {
    m_p->hDcPaint = ::CreateCompatibleDC(NULL);
    m_p->pDefaultFont = MakeFont(m_p->hDcPaint, L"Microsoft YaHei", 12, false, false, false);
}

// ---------------------------------------------------------------- scaling

namespace {

// Signatures of DPI functions looked up at run time, because older systems lack them.
typedef BOOL(WINAPI* SetProcessDpiAwarenessContextFn)(HANDLE);
typedef HRESULT(WINAPI* SetProcessDpiAwarenessFn)(int);
typedef BOOL(WINAPI* SetProcessDPIAwareFn)();
typedef UINT(WINAPI* GetDpiForWindowFn)(HWND);
typedef HRESULT(WINAPI* GetDpiForMonitorFn)(HMONITOR, int, UINT*, UINT*);

template <class F>
F UserFunction(const char* pName) {
    // Uses GetModuleHandleW, because user32 is already loaded by this program's own calls into it.
    // Returns NULL for an export the system lacks.
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), pName)));
}

// shcore.dll (Windows 8.1 on) from the system folder, only where user32
// lacks what is asked: newer systems never load it.
template <class F>
F ShcoreFunction(const char* pName) {
    // The static is per template instantiation, so each function type loads the library once; it
    // is not freed here.
    static HMODULE s_hShcore = LoadSystemLibrary(L"shcore.dll");
    return s_hShcore ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(s_hShcore, pName))) : NULL;
}

// The manifests declare per-monitor awareness (v2, then v1); where a
// system reads no manifest setting, the process asks itself, newest way
// first. Once one way has set it, the others are refused as "already set".
void DeclareDpiAwareness() {
    // Runs at most once per process.
    static bool s_bDone = false;
    if (s_bDone) return;
    s_bDone = true;
    if (auto pfn = UserFunction<SetProcessDpiAwarenessContextFn>("SetProcessDpiAwarenessContext")) {
        // The documented values of the per-monitor v2 and v1 awareness contexts.
        const HANDLE kPerMonitorV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
        const HANDLE kPerMonitor = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3));
        // ERROR_ACCESS_DENIED means awareness is already set, by the manifest or an earlier call,
        // so nothing more is tried.
        if (pfn(kPerMonitorV2) || ::GetLastError() == ERROR_ACCESS_DENIED) return;
        if (pfn(kPerMonitor) || ::GetLastError() == ERROR_ACCESS_DENIED) return;
    } else if (auto pfn = ShcoreFunction<SetProcessDpiAwarenessFn>("SetProcessDpiAwareness")) {
        const int kProcessPerMonitorDpiAware = 2;
        const HRESULT hr = pfn(kProcessPerMonitorDpiAware);
        if (SUCCEEDED(hr) || hr == E_ACCESSDENIED) return;
    }
    // Reached when no newer function exists, or each one failed for another reason: system-wide
    // awareness as the last resort.
    if (auto pfn = UserFunction<SetProcessDPIAwareFn>("SetProcessDPIAware")) pfn();
}

// Tells each control that the DPI changed. It returns NULL, meaning no match, so the search goes
// on through the tree.
CControlUI* CALLBACK TellDpiChanged(CControlUI* pControl, LPVOID) {
    pControl->DpiChanged();
    return NULL;
}

}  // namespace

// Tries, in order: the window's own DPI; then, only where GetDpiForWindow is missing, the
// effective DPI of the nearest monitor; then the screen DC's horizontal DPI. 96 is the final
// fallback.
UINT CPaintManagerUI::QueryWindowDpi(HWND hWnd) {
    // Looked up once per process.
    static GetDpiForWindowFn s_pfnWindow = UserFunction<GetDpiForWindowFn>("GetDpiForWindow");
    if (s_pfnWindow != NULL && hWnd != NULL) {
        const UINT dpi = s_pfnWindow(hWnd);
        // 0 means the window was not valid. The monitor branch below needs the function to be
        // absent, so this falls straight to the screen DPI.
        if (dpi != 0) return dpi;
    }
    if (s_pfnWindow == NULL && hWnd != NULL) {
        // Windows 8.1: the monitor's own DPI.
        if (auto pfn = ShcoreFunction<GetDpiForMonitorFn>("GetDpiForMonitor")) {
            UINT x = 0, y = 0;
            const int kMdtEffectiveDpi = 0;
            if (SUCCEEDED(pfn(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTONEAREST), kMdtEffectiveDpi, &x, &y)) && x)
                return x;
        }
    }
    // Older systems: one DPI for the whole screen.
    HDC hdc = ::GetDC(NULL);
    const int dpi = hdc ? ::GetDeviceCaps(hdc, LOGPIXELSX) : 96;
    if (hdc) ::ReleaseDC(NULL, hdc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT CPaintManagerUI::GetDpi() const { return m_p->dpi; }

// Layout values are 96-DPI pixels, and MulDiv rounds to nearest. At 144 DPI, 10 becomes 15 and 7
// becomes 11 (10.5 rounded up).
int CPaintManagerUI::Scale(int value) const {
    return m_p->dpi == 96 ? value : ::MulDiv(value, static_cast<int>(m_p->dpi), 96);
}

// Scales each edge separately, so the scaled width can differ by one from the scaled original
// width.
RECT CPaintManagerUI::Scale(RECT rc) const {
    return RECT{Scale(rc.left), Scale(rc.top), Scale(rc.right), Scale(rc.bottom)};
}

SIZE CPaintManagerUI::Scale(SIZE sz) const { return SIZE{Scale(sz.cx), Scale(sz.cy)}; }

// Inverse of Scale, also rounded: at 144 DPI, 15 gives 10. A round trip can be off by one.
int CPaintManagerUI::Unscale(int value) const {
    return m_p->dpi == 96 ? value : ::MulDiv(value, 96, static_cast<int>(m_p->dpi));
}

// Only the size is scaled; the specs callers keep stay at 96 DPI.
TFontInfo* CPaintManagerUI::MakeScaledFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic) {
    return MakeFont(m_p->hDcPaint, pStrFontName, Scale(nSize), bBold, bUnderline, bItalic);
}

void CPaintManagerUI::RescaleFonts() {
    // New fonts first: the native edits take them before the old ones go.
    std::map<int, TFontInfo*> old;
    // The swap leaves fonts empty, so an id whose new font fails simply disappears and falls back
    // to the default.
    old.swap(m_p->fonts);
    TFontInfo* pOldDefault = m_p->pDefaultFont;
    for (const auto& f : m_p->fontSpecs) {
        const Data::FontSpec& s = f.second;
        TFontInfo* p = MakeScaledFont(s.sName, s.nSize, s.bBold, s.bUnderline, s.bItalic);
        if (p != NULL) m_p->fonts[f.first] = p;
    }
    const Data::FontSpec& d = m_p->defaultFontSpec;
    TFontInfo* pDefault = MakeScaledFont(d.sName, d.nSize, d.bBold, d.bUnderline, d.bItalic);
    if (pDefault != NULL) {
        m_p->pDefaultFont = pDefault;
    } else {
        pOldDefault = NULL;  // kept
    }
    // Controls are told while the old fonts still exist, so anything they hold stays valid until
    // they switch.
    if (m_p->pRoot != NULL) m_p->pRoot->FindControl(TellDpiChanged, NULL, UIFIND_ALL);
    // Freed only now, after every control has been told.
    for (auto& f : old) FreeFont(f.second);
    FreeFont(pOldDefault);
}

// Zero and the current DPI are ignored, so a repeated Init at the same DPI does not rebuild
// anything. Otherwise fonts are rebuilt, the whole tree is marked for layout and the window is
// repainted.
void CPaintManagerUI::SetDpi(UINT dpi) {
    if (dpi == 0 || dpi == m_p->dpi) return;
    m_p->dpi = dpi;
    RescaleFonts();
    m_p->bUpdateNeeded = true;
    if (m_p->pRoot != NULL) m_p->pRoot->NeedUpdate();
    Invalidate();
}

// Handles WM_DPICHANGED. The low word of wParam is the new X DPI, and lParam points to the window
// rectangle the system suggests.
void CPaintManagerUI::OnDpiChanged(WPARAM wParam, LPARAM lParam) {
    const UINT dpiOld = m_p->dpi;
    const UINT dpiNew = LOWORD(wParam);
    if (dpiNew == 0) return;
    RECT rc = {};
    if (lParam != 0) {
        rc = *reinterpret_cast<const RECT*>(lParam);
    } else {
        // Without the system's suggestion: the same place, the size scaled.
        ::GetWindowRect(m_p->hWnd, &rc);
        // A 400-pixel-wide window going from 96 to 144 DPI becomes 600 wide, with its left and top
        // unchanged.
        rc.right = rc.left + ::MulDiv(rc.right - rc.left, static_cast<int>(dpiNew), static_cast<int>(dpiOld));
        rc.bottom = rc.top + ::MulDiv(rc.bottom - rc.top, static_cast<int>(dpiNew), static_cast<int>(dpiOld));
    }
    // The DPI is set before the resize, so the layout after SetWindowPos uses the new scale and
    // fonts.
    SetDpi(dpiNew);
    ::SetWindowPos(m_p->hWnd, NULL, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateLayout();
}

// Tears down in order: the screen-reader object, the process-list entry, the window timers (killed
// only while the window exists), queued notifications, the tree, the fonts, then the GDI objects.
// The tree goes before the fonts, so controls are destroyed while their fonts still exist.
CPaintManagerUI::~CPaintManagerUI() {
    m_p->ReleaseAccessible();
    Globals& g = G();
    g.managers.erase(std::remove(g.managers.begin(), g.managers.end(), this), g.managers.end());
    for (auto& t : m_p->timers) {
        if (m_p->hWnd) ::KillTimer(m_p->hWnd, t.uWinTimer);
    }
    m_p->timers.clear();
    m_p->asyncNotify.clear();
    delete m_p->pRoot;
    m_p->pRoot = NULL;
    for (auto& f : m_p->fonts) FreeFont(f.second);
    FreeFont(m_p->pDefaultFont);
    if (m_p->hDcOffscreen) {
        ::SelectObject(m_p->hDcOffscreen, m_p->hOldOffscreen);
        ::DeleteDC(m_p->hDcOffscreen);
    }
    if (m_p->hbmpOffscreen) ::DeleteObject(m_p->hbmpOffscreen);
    ::DeleteDC(m_p->hDcPaint);
    delete m_p;
}

// Called with the window once it exists, and with NULL when it is destroyed. The manager joins or
// leaves the list that TranslateMessage and WindowDpiOf search.
void CPaintManagerUI::Init(HWND hWnd) {
    m_p->hWnd = hWnd;
    Globals& g = G();
    auto it = std::find(g.managers.begin(), g.managers.end(), this);
    if (hWnd == NULL) {
        // The window is gone: its handle may be reused by another window.
        if (it != g.managers.end()) g.managers.erase(it);
        // No more events will reach these controls through a window.
        m_p->pEventHover = m_p->pEventClick = m_p->pFocus = NULL;
        m_p->bMouseCapture = false;
        return;
    }
    if (it == g.managers.end()) g.managers.push_back(this);
    // Fonts are rebuilt for the window's DPI before any layout.
    SetDpi(QueryWindowDpi(hWnd));
    // A box opened from the keyboard shows where its keyboard is at once.
    HWND hOwner = ::GetWindow(hWnd, GW_OWNER);
    for (CPaintManagerUI* pm : g.managers) {
        // The owner counts only if it is a live manager's window; a skinned owner passes its shown
        // focus mark on.
        if (hOwner != NULL && pm->m_p->hWnd == hOwner && pm->m_p->bFocusMark) m_p->bFocusMark = true;
    }
}

HWND CPaintManagerUI::GetPaintWindow() const { return m_p->hWnd; }
HDC CPaintManagerUI::GetPaintDC() const { return m_p->hDcPaint; }
const RECT& CPaintManagerUI::GetPaintRect() const { return m_p->rcPaintWindow; }
POINT CPaintManagerUI::GetMousePos() const { return m_p->ptLastMouse; }

// Size in physical pixels. It is empty when there is no window, because GetClientRect fails and rc
// stays zero.
SIZE CPaintManagerUI::GetClientSize() const {
    RECT rc = {};
    ::GetClientRect(m_p->hWnd, &rc);
    SIZE sz = {rc.right - rc.left, rc.bottom - rc.top};
    return sz;
}

// ---------------------------------------------------------------- window attributes

SIZE CPaintManagerUI::GetInitSize() { return Scale(m_p->initSize); }

// Takes 96-DPI values. The window is resized at once only while no tree is attached; afterwards
// the call changes only what GetInitSize reports.
void CPaintManagerUI::SetInitSize(int cx, int cy) {
    m_p->initSize.cx = cx;
    m_p->initSize.cy = cy;
    if (m_p->pRoot == NULL && m_p->hWnd != NULL) {
        ::SetWindowPos(m_p->hWnd, NULL, 0, 0, Scale(cx), Scale(cy), SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
}

RECT CPaintManagerUI::GetSizeBox() { return Scale(m_p->sizeBox); }
// SetSizeBox and SetCaptionRect store 96-DPI rectangles, which are scaled on each Get.
void CPaintManagerUI::SetSizeBox(RECT& rcSizeBox) { m_p->sizeBox = rcSizeBox; }
RECT CPaintManagerUI::GetCaptionRect() { return Scale(m_p->caption); }
void CPaintManagerUI::SetCaptionRect(RECT& rcCaption) { m_p->caption = rcCaption; }
SIZE CPaintManagerUI::GetRoundCorner() const { return Scale(m_p->roundCorner); }

void CPaintManagerUI::SetRoundCorner(int cx, int cy) {
    m_p->roundCorner.cx = cx;
    m_p->roundCorner.cy = cy;
}

SIZE CPaintManagerUI::GetMinInfo() const { return Scale(m_p->minInfo); }

void CPaintManagerUI::SetMinInfo(int cx, int cy) {
    m_p->minInfo.cx = cx;
    m_p->minInfo.cy = cy;
}

SIZE CPaintManagerUI::GetMaxInfo() const { return Scale(m_p->maxInfo); }

void CPaintManagerUI::SetMaxInfo(int cx, int cy) {
    m_p->maxInfo.cx = cx;
    m_p->maxInfo.cy = cy;
}

bool CPaintManagerUI::IsLayered() const { return m_p->bLayered; }

// Switches WS_EX_LAYERED on the window. Painting then goes through PaintLayeredWindow and
// UpdateLayeredWindow instead of WM_PAINT.
void CPaintManagerUI::SetLayered(bool bLayered) {
    if (m_p->bLayered == bLayered) return;
    m_p->bLayered = bLayered;
    if (m_p->hWnd) {
        LONG_PTR ex = ::GetWindowLongPtrW(m_p->hWnd, GWL_EXSTYLE);
        ex = bLayered ? (ex | WS_EX_LAYERED) : (ex & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
        ::SetWindowLongPtrW(m_p->hWnd, GWL_EXSTYLE, ex);
    }
    Invalidate();
}

BYTE CPaintManagerUI::GetLayeredOpacity() const { return m_p->layeredOpacity; }

// Constant alpha applied on top of per-pixel alpha when the layered frame is shown: 255 keeps the
// drawn alpha, and 0 makes the window invisible.
void CPaintManagerUI::SetLayeredOpacity(BYTE nOpacity) {
    m_p->layeredOpacity = nOpacity;
    Invalidate();
}

LPCTSTR CPaintManagerUI::GetLayeredImage() const { return m_p->layeredImage; }

// Drawn under the tree on each layered paint, with the whole client area as its rectangle.
void CPaintManagerUI::SetLayeredImage(LPCTSTR pstrImage) {
    m_p->layeredImage = pstrImage;
    Invalidate();
}

// ---------------------------------------------------------------- process-wide

HINSTANCE CPaintManagerUI::GetInstance() { return G().hInstance; }

CDuiString CPaintManagerUI::GetInstancePath() {
    Globals& g = G();
    wchar_t szPath[MAX_PATH + 1] = {};
    // A path cut short names a folder above the program's own: no skins from there.
    const DWORD n = ::GetModuleFileNameW(g.hInstance, szPath, MAX_PATH);
    // Returns empty on failure, or when the result filled the buffer and may be truncated.
    if (n == 0 || n >= MAX_PATH) return CDuiString();
    wchar_t* p = wcsrchr(szPath, L'\\');
    // Cuts after the last backslash, so "x:\dir\prog.exe" gives "x:\dir\", ending with a
    // separator.
    if (p) p[1] = 0;
    return CDuiString(szPath);
}

CDuiString CPaintManagerUI::GetCurrentPath() {
    wchar_t szPath[MAX_PATH + 1] = {};
    ::GetCurrentDirectoryW(MAX_PATH, szPath);
    return CDuiString(szPath);
}

HINSTANCE CPaintManagerUI::GetResourceDll() {
    Globals& g = G();
    // Falls back to the program's instance when no resource DLL has been set.
    return g.hResourceInstance ? g.hResourceInstance : g.hInstance;
}

const CDuiString& CPaintManagerUI::GetResourcePath() { return G().resourcePath; }
const CDuiString& CPaintManagerUI::GetResourceZip() { return G().resourceZipName; }
bool CPaintManagerUI::IsCachedResourceZip() { return G().bCachedZip; }
void CPaintManagerUI::SetInstance(HINSTANCE hInst) {
    G().hInstance = hInst;
    // Before any window: the DPI the windows get depends on it.
    DeclareDpiAwareness();
}
void CPaintManagerUI::SetCurrentPath(LPCTSTR pStrPath) { ::SetCurrentDirectoryW(pStrPath); }
void CPaintManagerUI::SetResourceDll(HINSTANCE hInst) { G().hResourceInstance = hInst; }

// Appends a backslash unless the path already ends with either separator, so file names can be
// added directly. An empty path stays empty, and skin files are then opened relative to the
// current directory.
void CPaintManagerUI::SetResourcePath(LPCTSTR pStrPath) {
    CDuiString& s = G().resourcePath;
    s = pStrPath;
    if (s.IsEmpty()) return;
    TCHAR c = s[s.GetLength() - 1];
    if (c != L'\\' && c != L'/') s += L'\\';
}

// Frees every cached image, which invalidates every pointer GetSkinImage has returned. Called
// whenever the skin source changes, so names are loaded again from the new source.
static void ForgetImages() {
    Globals& g = G();
    for (auto& it : g.images) CRenderEngine::FreeImage(it.second);
    g.images.clear();
}

void CPaintManagerUI::SetResourceZip(LPVOID pVoid, unsigned int len, LPCTSTR pstrName) {
    Globals& g = G();
    // Every window of a program names the same resource: read it once.
    if (pVoid != NULL && g.zip.IsOpen() && pVoid == g.pZipSource && len == g.nZipSource) return;
    CStartupSpan span(STARTUP_SKIN_ARCHIVE);
    ForgetImages();
    g.pZipSource = pVoid;
    g.nZipSource = len;
    // A NULL buffer, or memory that does not open as an archive, closes any archive, so skins are
    // read from the resource folder again.
    if (pVoid != NULL && g.zip.OpenMemory(pVoid, len)) {
        g.resourceZipName = (pstrName && *pstrName) ? pstrName : L"membuffer";
        g.bCachedZip = true;
    } else {
        g.zip.Close();
        g.pZipSource = NULL;
        g.nZipSource = 0;
        g.resourceZipName.Empty();
        g.bCachedZip = false;
    }
}

// Always reopens, even for the same name. The name is taken relative to the resource path, so that
// path must be set first. On failure, skins are read from the folder.
void CPaintManagerUI::SetResourceZip(LPCTSTR pstrZip, bool bCachedResourceZip) {
    Globals& g = G();
    ForgetImages();
    g.zip.Close();
    g.pZipSource = NULL;
    g.nZipSource = 0;
    CDuiString sPath = g.resourcePath + pstrZip;
    if (pstrZip && g.zip.OpenFile(sPath)) {
        g.resourceZipName = pstrZip;
        g.bCachedZip = bCachedResourceZip;
    } else {
        g.resourceZipName.Empty();
        g.bCachedZip = false;
    }
}

// ---------------------------------------------------------------- fonts

CDuiString CPaintManagerUI::ResolveFontFace(LPCTSTR pStrFontName) {
    Globals& g = G();
    std::wstring key = Lower(pStrFontName);
    auto it = g.fontFaces.find(key);
    if (it != g.fontFaces.end()) return it->second;
    HDC hdc = ::CreateCompatibleDC(NULL);
    CDuiString sFace;
    // NULL or empty names go straight to the fallbacks.
    if (pStrFontName && *pStrFontName && FontFaceInstalled(hdc, pStrFontName)) {
        sFace = pStrFontName;
    } else {
        // Faces with Chinese glyphs, the closest to the requested look first.
        static const wchar_t* const kFallbacks[] = {
            L"Microsoft YaHei",
            L"微软雅黑",
            L"WenQuanYi Micro Hei",
            L"文泉驿微米黑",
            L"Noto Sans CJK SC",
            L"Source Han Sans SC",
            L"WenQuanYi Zen Hei",
            L"SimHei",
            L"黑体",
            L"SimSun",
            L"宋体",
            L"NSimSun",
            L"Droid Sans Fallback",
            L"AR PL UMing CN",
        };
        for (const wchar_t* f : kFallbacks) {
            if (FontFaceInstalled(hdc, f)) {
                sFace = f;
                break;
            }
        }
        if (sFace.IsEmpty()) {
            LOGFONTW lf = {};
            lf.lfCharSet = GB2312_CHARSET;
            std::wstring found;
            ::EnumFontFamiliesExW(hdc, &lf, ChineseFontProc, reinterpret_cast<LPARAM>(&found), 0);
            // When nothing is found, the request itself (or empty) is used, and GDI chooses a
            // substitute when the font is created.
            sFace = found.empty() ? (pStrFontName ? pStrFontName : L"") : found.c_str();
        }
    }
    ::DeleteDC(hdc);
    // Every result is cached, even the unchanged request, so the enumeration runs once per name.
    g.fontFaces[key] = sFace;
    return sFace;
}

// The font is made before anything is recorded, so a failed call keeps the id's previous font and
// spec. Replacing an id frees the old font, so an HFONT returned earlier for that id becomes
// invalid.
HFONT CPaintManagerUI::AddFont(int id, LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic) {
    TFontInfo* p = MakeScaledFont(pStrFontName, nSize, bBold, bUnderline, bItalic);
    if (p == NULL) return NULL;
    m_p->fontSpecs[id] = Data::FontSpec{pStrFontName, nSize, bBold, bUnderline, bItalic};
    auto it = m_p->fonts.find(id);
    if (it != m_p->fonts.end()) FreeFont(it->second);
    m_p->fonts[id] = p;
    return p->hFont;
}

// On failure, the previous default font and its spec stay as they were.
void CPaintManagerUI::SetDefaultFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic) {
    TFontInfo* p = MakeScaledFont(pStrFontName, nSize, bBold, bUnderline, bItalic);
    if (p == NULL) return;
    m_p->defaultFontSpec = Data::FontSpec{pStrFontName, nSize, bBold, bUnderline, bItalic};
    FreeFont(m_p->pDefaultFont);
    m_p->pDefaultFont = p;
}

TFontInfo* CPaintManagerUI::GetFontInfo(int id) {
    auto it = m_p->fonts.find(id);
    // Negative or unknown ids give the default font.
    if (id < 0 || it == m_p->fonts.end()) return m_p->pDefaultFont;
    return it->second;
}

HFONT CPaintManagerUI::GetFont(int id) {
    TFontInfo* p = GetFontInfo(id);
    return p ? p->hFont : NULL;
}

// Searches the fonts by handle one by one; an unknown handle gives the default font.
TFontInfo* CPaintManagerUI::GetFontInfo(HFONT hFont) {
    for (auto& f : m_p->fonts) {
        if (f.second->hFont == hFont) return f.second;
    }
    return m_p->pDefaultFont;
}

TFontInfo* CPaintManagerUI::GetDefaultFontInfo() { return m_p->pDefaultFont; }
DWORD CPaintManagerUI::GetDefaultFontColor() const { return m_p->defaultFontColor; }
void CPaintManagerUI::SetDefaultFontColor(DWORD dwColor) { m_p->defaultFontColor = dwColor; }
DWORD CPaintManagerUI::GetDefaultDisabledColor() const { return m_p->disabledColor; }
void CPaintManagerUI::SetDefaultDisabledColor(DWORD dwColor) { m_p->disabledColor = dwColor; }

const TImageInfo* CPaintManagerUI::GetImage(LPCTSTR bitmap) { return GetSkinImage(bitmap); }

// Picks the @150 or @200 variant for this window's DPI and reports the percentage used through
// pScalePercent.
const TImageInfo* CPaintManagerUI::GetScaledImage(LPCTSTR bitmap, int* pScalePercent) {
    return GetSkinImageForDpi(bitmap, m_p->dpi, pScalePercent);
}

// Prefers the DPI a live manager holds for the window, which matches its fonts and layout, and
// asks the system only for other windows.
UINT WindowDpiOf(HWND hWnd) {
    for (CPaintManagerUI* pm : G().managers) {
        if (pm->GetPaintWindow() == hWnd) return pm->GetDpi();
    }
    return CPaintManagerUI::QueryWindowDpi(hWnd);
}

// Control names match without regard to case; a second call for the same name replaces its list.
void CPaintManagerUI::AddDefaultAttributeList(LPCTSTR pStrControlName, LPCTSTR pStrControlAttrList) {
    m_p->defaultAttrs[Lower(pStrControlName)] = pStrControlAttrList;
}

// NULL when no list exists; the pointer stays valid until that name's list is replaced.
LPCTSTR CPaintManagerUI::GetDefaultAttributeList(LPCTSTR pStrControlName) const {
    auto it = m_p->defaultAttrs.find(Lower(pStrControlName));
    return it == m_p->defaultAttrs.end() ? NULL : static_cast<LPCTSTR>(it->second);
}

// ---------------------------------------------------------------- tree

bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
    // Installs pControl as the root. A different previous root is deleted after every pointer into
    // it is cleared; attaching the same root again keeps it. Layout and windowinit run again at
    // the next UpdateLayout.
    if (pControl == NULL) return false;
    if (m_p->pRoot != NULL && m_p->pRoot != pControl) {
        CControlUI* pOld = m_p->pRoot;
        // Cleared before the delete, so nothing reached from the manager during the deletion
        // points into the old tree.
        m_p->pRoot = NULL;
        m_p->pFocus = m_p->pEventHover = m_p->pEventClick = NULL;
        delete pOld;
    }
    m_p->pRoot = pControl;
    m_p->bUpdateNeeded = true;
    m_p->bFirstLayout = true;
    return InitControls(pControl);
}

// Hands the subtree to this manager; without an explicit parent, the control's current parent is
// kept.
bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
    if (pControl == NULL) return false;
    pControl->SetManager(this, pParent != NULL ? pParent : pControl->GetParent(), true);
    return true;
}

// For a control that is going away: drops every reference the manager holds to it. This covers
// hover, click and focus, its screen-reader slot (left NULL so other ids keep their numbers), its
// timers and its queued notifications.
void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
    if (pControl == m_p->pEventHover) m_p->pEventHover = NULL;
    if (pControl == m_p->pEventClick) m_p->pEventClick = NULL;
    if (pControl == m_p->pFocus) m_p->pFocus = NULL;
    for (CControlUI*& p : m_p->accIds) {
        if (p == pControl) p = NULL;
    }
    KillTimer(pControl);
    auto& q = m_p->asyncNotify;
    q.erase(std::remove_if(q.begin(), q.end(), [pControl](const TNotifyUI& n) { return n.pSender == pControl; }),
            q.end());
}

CControlUI* CPaintManagerUI::GetRoot() const { return m_p->pRoot; }

// Lays out first so positions are current. The flags limit hits to visible, enabled, hit-testable
// controls, with the topmost tried first.
CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
    if (m_p->pRoot == NULL) return NULL;
    const_cast<CPaintManagerUI*>(this)->UpdateLayout();
    return m_p->pRoot->FindControl(FindControlFromPoint, &pt,
                                   UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST | UIFIND_ENABLED);
}

CControlUI* CPaintManagerUI::FindControl(LPCTSTR pstrName) const {
    if (m_p->pRoot == NULL || pstrName == NULL) return NULL;
    // Searches the whole tree with UIFIND_ALL; returns NULL without a tree or a name.
    return m_p->pRoot->FindControl(FindControlFromName, const_cast<LPTSTR>(pstrName), UIFIND_ALL);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const {
    // A NULL parent means the root.
    if (pParent == NULL) pParent = m_p->pRoot;
    if (pParent == NULL || pstrName == NULL) return NULL;
    return pParent->FindControl(FindControlFromName, const_cast<LPTSTR>(pstrName), UIFIND_ALL);
}

// ---------------------------------------------------------------- focus, timers, capture

CControlUI* CPaintManagerUI::GetFocus() const { return m_p->pFocus; }

// Moves focus in two steps. The old control gets KILLFOCUS after pFocus is already cleared. The
// new one gets SETFOCUS only if it belongs to this manager and is visible and enabled; otherwise
// focus ends up NULL. Screen readers are told whenever anything changed.
void CPaintManagerUI::SetFocus(CControlUI* pControl) {
    if (pControl == m_p->pFocus) return;
    if (m_p->pFocus != NULL) {
        TEventUI event = MakeEvent(UIEVENT_KILLFOCUS, pControl, POINT{0, 0}, 0, 0);
        CControlUI* pOld = m_p->pFocus;
        m_p->pFocus = NULL;
        // The old control's frame area is invalidated, so the next paint removes its frame.
        InvalidateFocusMark(pOld);
        pOld->Event(event);
    }
    if (pControl != NULL && pControl->GetManager() == this && pControl->IsVisible() && pControl->IsEnabled()) {
        m_p->pFocus = pControl;
        InvalidateFocusMark(pControl);
        TEventUI event = MakeEvent(UIEVENT_SETFOCUS, pControl, POINT{0, 0}, 0, 0);
        pControl->Event(event);
    }
    NotifyAccessible(EVENT_OBJECT_FOCUS, m_p->pFocus);
}

// ---------------------------------------------------------------- screen readers

long CPaintManagerUI::GetAccessibleId(CControlUI* pControl) {
    // Hands out stable child ids: a control's id is its index in accIds plus one, given on first
    // request. Slots are only appended and never removed, so an id is never reused. The first
    // control asked for gets 1, the next 2.
    if (pControl == NULL) return CHILDID_SELF;
    std::vector<CControlUI*>& ids = m_p->accIds;
    auto it = std::find(ids.begin(), ids.end(), pControl);
    if (it == ids.end()) it = ids.insert(ids.end(), pControl);
    return static_cast<long>(it - ids.begin()) + 1;
}

CControlUI* CPaintManagerUI::GetAccessibleControl(long id) const {
    // Ids out of range, and the slots of deleted controls, give NULL.
    if (id < 1 || static_cast<size_t>(id) > m_p->accIds.size()) return NULL;
    return m_p->accIds[static_cast<size_t>(id) - 1];
}

void CPaintManagerUI::NotifyAccessible(DWORD dwEvent, CControlUI* pControl) { RaiseAccEvent(this, dwEvent, pControl); }

void CPaintManagerUI::PostAccessibleAction(CControlUI* pControl) {
    // The action runs later from the message queue, not inside the reader's call, and the id is
    // looked up again when it arrives.
    if (m_p->hWnd != NULL) ::PostMessageW(m_p->hWnd, G().msgAccAction, GetAccessibleId(pControl), 0);
}

// ---------------------------------------------------------------- keyboard

namespace {

bool AcceptTabStop(CControlUI* p) { return p->IsTabStop(); }

// A multi-line rich edit that takes Tab as text keeps it; Ctrl+Tab leaves it.
bool KeepsTab(CControlUI* p) {
    CRichEditUI* pEdit = p ? static_cast<CRichEditUI*>(p->GetInterface(DUI_CTR_RICHEDIT)) : NULL;
    // GetKeyState is negative while the key is down, so >= 0 means Ctrl is up.
    return pEdit != NULL && pEdit->IsMultiLine() && pEdit->IsWantTab() && ::GetKeyState(VK_CONTROL) >= 0;
}

// A native child can take keystrokes only while shown and enabled.
bool IsUsableWindow(HWND h) { return h != NULL && ::IsWindowVisible(h) && ::IsWindowEnabled(h); }

}  // namespace

CControlUI* CPaintManagerUI::GetFirstTabStop(CControlUI* pWithin) {
    // Lays out first so positions are current before the tab stops are collected.
    UpdateLayout();
    std::vector<CControlUI*> v;
    CollectInReadingOrder(pWithin ? pWithin : m_p->pRoot, AcceptTabStop, v);
    return v.empty() ? NULL : v.front();
}

// Wraps at both ends. From a control not in the list, or NULL, forward gives the first stop and
// backward gives the last.
CControlUI* CPaintManagerUI::GetNextTabStop(CControlUI* pFrom, bool bForward) {
    UpdateLayout();
    std::vector<CControlUI*> v;
    CollectInReadingOrder(m_p->pRoot, AcceptTabStop, v);
    if (v.empty()) return NULL;
    auto it = std::find(v.begin(), v.end(), pFrom);
    if (it == v.end()) return bForward ? v.front() : v.back();
    const size_t i = static_cast<size_t>(it - v.begin());
    const size_t n = v.size();
    // With three stops and pFrom at index 2, forward gives (2+1)%3 = 0; from index 0, backward
    // gives (0+3-1)%3 = 2.
    return v[bForward ? (i + 1) % n : (i + n - 1) % n];
}

void CPaintManagerUI::FocusFirstIn(CControlUI* pWithin) {
    // Does nothing without a window or a tree.
    if (m_p->hWnd == NULL || m_p->pRoot == NULL) return;
    TakeFocus(GetFirstTabStop(pWithin));
}

bool CPaintManagerUI::IsFocusMarkShown() const { return m_p->bFocusMark; }

// Only turns the mark on, and repaints the current focus's frame.
void CPaintManagerUI::ShowFocusMark() {
    if (m_p->bFocusMark) return;
    m_p->bFocusMark = true;
    InvalidateFocusMark(m_p->pFocus);
}

void CPaintManagerUI::TakeFocus(CControlUI* pControl) {
    // With the mark shown, a control backed by a native window takes the keyboard through its own
    // SetFocus.
    if (pControl != NULL && pControl->GetFocusWindow() != NULL && m_p->bFocusMark) {
        pControl->SetFocus();  // the edit takes the keyboard itself
        return;
    }
    SetFocus(pControl);
    // The keyboard leaves a native edit for this window (hidden with its
    // page, or the focus went to a skinned control): keys must not go on
    // into a window nobody sees or that no longer has the focus.
    HWND hFocus = ::GetFocus();
    if (hFocus != NULL && hFocus != m_p->hWnd && ::IsChild(m_p->hWnd, hFocus)) ::SetFocus(m_p->hWnd);
}

void CPaintManagerUI::OnMouseDownFocus(CControlUI* pControl) {
    // As a click on a system button: the pressed control gets the focus
    // (quietly until the keyboard is used). An edit takes it itself when
    // its window is clicked. Elsewhere an edit loses the focus.
    if (pControl != NULL && pControl->GetFocusWindow() != NULL) return;
    if (pControl != NULL && pControl->IsTabStop())
        SetFocus(pControl);
    else if (m_p->pFocus != NULL && m_p->pFocus->GetFocusWindow() != NULL)
        SetFocus(NULL);
    // After any click on the skinned surface, the window itself holds the keyboard.
    if (::GetFocus() != m_p->hWnd) ::SetFocus(m_p->hWnd);
}

// Keyboard navigation for WM_KEYDOWN before dispatch; true swallows the key. Tab cycles the tab
// stops, and Shift reverses. Keys typed at the window while an edit has the logical focus are
// passed to it. Space and Enter activate the focused control once the mark is shown.
bool CPaintManagerUI::TranslateKey(const MSG* pMsg) {
    if (pMsg->message != WM_KEYDOWN || m_p->pRoot == NULL) return false;
    const UINT vk = static_cast<UINT>(pMsg->wParam);
    // Bit 30 of lParam is the previous key state, which is set for auto-repeat.
    const bool bRepeat = (pMsg->lParam & (1 << 30)) != 0;
    CControlUI* pFocus = m_p->pFocus;
    const HWND hNative = pFocus ? pFocus->GetFocusWindow() : NULL;
    const bool bToWindow = pMsg->hwnd == m_p->hWnd;
    // The state before this key, because ShowFocusMark below changes it.
    const bool bShown = m_p->bFocusMark;
    if (vk == VK_TAB) {
        // Tab typed inside a multi-line edit that wants tabs stays text.
        if (!bToWindow && KeepsTab(pFocus)) return false;
        ShowFocusMark();
        if (!bShown && pFocus != NULL && pFocus->IsTabStop())
            TakeFocus(pFocus);  // the first Tab shows where the keyboard is
        else
            TakeFocus(GetNextTabStop(pFocus, ::GetKeyState(VK_SHIFT) >= 0));
        return true;
    }
    if (!bToWindow) return false;  // typed into an edit
    // Escape is never redirected to the edit.
    if (hNative != NULL && IsUsableWindow(hNative) && vk != VK_ESCAPE) {
        // The focus rests on an edit that does not have the keyboard yet
        // (quietly since the page showed): the key goes there.
        if (vk != VK_SPACE && vk != VK_RETURN) ::PostMessageW(hNative, pMsg->message, pMsg->wParam, pMsg->lParam);
        if (vk == VK_SPACE || vk == VK_RETURN) ShowFocusMark();
        pFocus->SetFocus();
        return true;
    }
    // Any other key at the window goes on to normal dispatch.
    if (vk != VK_SPACE && vk != VK_RETURN) return false;
    if (!bShown || pFocus == NULL || !pFocus->IsTabStop()) {
        // No default button: without a focus made visible the key only
        // shows where the keyboard is.
        ShowFocusMark();
        TakeFocus(pFocus != NULL && pFocus->IsTabStop() ? pFocus : GetFirstTabStop());
        return true;
    }
    // A held key does not activate again.
    if (bRepeat) return true;
    // Enter presses buttons; a box is ticked with Space only.
    if (vk == VK_RETURN && pFocus->GetInterface(DUI_CTR_OPTION) != NULL) return true;
    // The handler may close the window or change the tree: nothing of the
    // control is used after Activate.
    pFocus->Activate();
    return true;
}

RECT CPaintManagerUI::FocusMarkRect(CControlUI* pControl) const {
    // Around the control, two lines of its own outside it, kept inside the window.
    RECT rc = pControl->GetPos();
    // At least one pixel even at low DPI. At 144 DPI, Scale(1) is 2 (1.5 rounded), so the frame
    // reaches 4 pixels outside the control.
    const int line = std::max(1, Scale(1));
    ::InflateRect(&rc, 2 * line, 2 * line);
    RECT rcClient = {};
    ::GetClientRect(m_p->hWnd, &rcClient);
    ::IntersectRect(&rc, &rc, &rcClient);
    return rc;
}

// Nothing is drawn while the mark is hidden, so nothing needs repainting then.
void CPaintManagerUI::InvalidateFocusMark(CControlUI* pControl) {
    if (pControl == NULL || !m_p->bFocusMark || m_p->hWnd == NULL) return;
    RECT rc = pControl->GetPos();
    // Invalidates one line further out than FocusMarkRect (3 against 2), so the whole frame is
    // covered.
    const int line = std::max(1, Scale(1));
    ::InflateRect(&rc, 3 * line, 3 * line);
    Invalidate(rc);
}

// Drawn after the tree into the same canvas, so the frame lies above the controls.
void CPaintManagerUI::PaintFocusMark(HDC hDC, const RECT& rcPaint) {
    CControlUI* pFocus = m_p->pFocus;
    if (!m_p->bFocusMark || pFocus == NULL || !pFocus->IsVisible()) return;
    // White outside, near black inside: one of the two stands out on every
    // background of the skins, light or dark.
    RECT rc = FocusMarkRect(pFocus);
    const int line = std::max(1, Scale(1));
    CRenderEngine::DrawBorder(hDC, rc, rcPaint, line, 0xFFFFFFFF);
    ::InflateRect(&rc, -line, -line);
    CRenderEngine::DrawBorder(hDC, rc, rcPaint, line, 0xFF202020);
}

// Setting an existing (control, id) pair again restarts the same window timer with the new
// interval; a new pair gets a fresh window id. Fails without a window.
bool CPaintManagerUI::SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse) {
    if (pControl == NULL || m_p->hWnd == NULL) return false;
    for (auto& t : m_p->timers) {
        if (t.pSender == pControl && t.nLocalID == nTimerID) {
            return ::SetTimer(m_p->hWnd, t.uWinTimer, uElapse, NULL) != 0;
        }
    }
    UINT_PTR id = m_p->nextTimer++;
    if (::SetTimer(m_p->hWnd, id, uElapse, NULL) == 0) return false;
    m_p->timers.push_back(Data::Timer{pControl, nTimerID, id});
    return true;
}

// Returns false for an unknown pair.
bool CPaintManagerUI::KillTimer(CControlUI* pControl, UINT nTimerID) {
    auto& v = m_p->timers;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->pSender == pControl && it->nLocalID == nTimerID) {
            if (m_p->hWnd) ::KillTimer(m_p->hWnd, it->uWinTimer);
            v.erase(it);
            return true;
        }
    }
    return false;
}

// Removes every timer of one control; ReapObjects relies on it.
void CPaintManagerUI::KillTimer(CControlUI* pControl) {
    auto& v = m_p->timers;
    for (auto it = v.begin(); it != v.end();) {
        if (it->pSender == pControl) {
            if (m_p->hWnd) ::KillTimer(m_p->hWnd, it->uWinTimer);
            it = v.erase(it);
        } else {
            ++it;
        }
    }
}

void CPaintManagerUI::SetCapture() {
    ::SetCapture(m_p->hWnd);
    // Records that this manager took the capture, so ReleaseCapture releases only what it took;
    // WM_CAPTURECHANGED clears the flag when the capture goes elsewhere.
    m_p->bMouseCapture = true;
}

void CPaintManagerUI::ReleaseCapture() {
    if (m_p->bMouseCapture) ::ReleaseCapture();
    m_p->bMouseCapture = false;
}

bool CPaintManagerUI::IsCaptured() { return m_p->bMouseCapture; }

// ---------------------------------------------------------------- notifications and filters

bool CPaintManagerUI::AddNotifier(INotifyUI* pNotifier) { return AddOnce(m_p->notifiers, pNotifier); }

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pNotifier) { return RemoveFrom(m_p->notifiers, pNotifier); }

// Stamps the last mouse position and the current time. An async message is queued, and one
// delivery message is posted however many are queued. Without a window, queued messages wait until
// one is posted later.
void CPaintManagerUI::SendNotify(TNotifyUI& Msg, bool bAsync) {
    Msg.ptMouse = m_p->ptLastMouse;
    Msg.dwTimestamp = ::GetTickCount();
    if (bAsync) {
        m_p->asyncNotify.push_back(Msg);
        if (!m_p->bAsyncPosted && m_p->hWnd) {
            m_p->bAsyncPosted = true;
            ::PostMessageW(m_p->hWnd, G().msgAsyncNotify, 0, 0);
        }
        return;
    }
    NotifyAll(m_p->notifiers, Msg);
}

// The zero position and time are overwritten by SendNotify.
void CPaintManagerUI::SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam, LPARAM lParam, bool bAsync) {
    TNotifyUI Msg;
    Msg.pSender = pControl;
    Msg.sType = pstrMessage;
    Msg.wParam = wParam;
    Msg.lParam = lParam;
    Msg.ptMouse = POINT{0, 0};
    Msg.dwTimestamp = 0;
    SendNotify(Msg, bAsync);
}

// The flag is cleared first, so notifications queued during delivery post a new message. The loop
// takes one item at a time from the front, so listeners can queue more, and ReapObjects can remove
// entries, while it runs.
void CPaintManagerUI::DeliverAsyncNotifications() {
    m_p->bAsyncPosted = false;
    while (!m_p->asyncNotify.empty()) {
        TNotifyUI Msg = m_p->asyncNotify.front();
        // Copied and removed before delivery, so a listener that re-enters here does not get it
        // twice.
        m_p->asyncNotify.erase(m_p->asyncNotify.begin());
        NotifyAll(m_p->notifiers, Msg);
    }
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* pFilter) { return AddOnce(m_p->preFilters, pFilter); }

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* pFilter) { return RemoveFrom(m_p->preFilters, pFilter); }

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* pFilter) { return AddOnce(m_p->filters, pFilter); }

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* pFilter) { return RemoveFrom(m_p->filters, pFilter); }

// ---------------------------------------------------------------- message loop

void CPaintManagerUI::MessageLoop() {
    MSG msg = {};
    // Runs until WM_QUIT or an error, when GetMessageW returns 0 or -1. Messages the library
    // consumes skip translation and dispatch.
    while (::GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (msg.message == WM_QUIT) {
        // Leave the quit code where an outer loop (if any) finds it.
    }
}

// Finds the manager whose window is the message's window, or an ancestor of it reached through
// WS_CHILD windows only. The walk stops at the first window without WS_CHILD. That manager's
// pre-filters, then its keyboard handling, decide.
bool CPaintManagerUI::TranslateMessage(const LPMSG pMsg) {
    if (pMsg == NULL || pMsg->hwnd == NULL) return false;
    // Copied because filters or key handlers may create or destroy windows, which changes the
    // list.
    std::vector<CPaintManagerUI*> managers = G().managers;
    for (CPaintManagerUI* pm : managers) {
        HWND hPaint = pm->GetPaintWindow();
        if (hPaint == NULL) continue;
        // The window itself or one of its child windows (edits).
        for (HWND h = pMsg->hwnd; h != NULL; h = ::GetParent(h)) {
            if (h == hPaint) {
                LRESULT lRes = 0;
                if (pm->PreMessageHandler(pMsg->message, pMsg->wParam, pMsg->lParam, lRes)) return true;
                // Only the first matching manager is asked.
                return pm->TranslateKey(pMsg);
            }
            if ((::GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD) == 0) break;
        }
    }
    return false;
}

// Drops the process-wide skin source and the image cache. The resource path, the font-face cache
// and the managers stay.
void CPaintManagerUI::Term() {
    ForgetImages();
    G().zip.Close();
    G().pZipSource = NULL;
    G().nZipSource = 0;
    G().resourceZipName.Empty();
}

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    // Pre-filters see messages from TranslateMessage, before dispatch.
    return FirstToHandle(m_p->preFilters, uMsg, wParam, lParam, lRes);
}

// ---------------------------------------------------------------- layout and painting

void CPaintManagerUI::NeedUpdate() {
    m_p->bUpdateNeeded = true;
    Invalidate();
}

void CPaintManagerUI::Invalidate() {
    // Layered windows are repainted through a posted message handled by PaintLayered, with at most
    // one pending. Other windows invalidate the whole client area without erasing.
    if (m_p->hWnd == NULL) return;
    if (m_p->bLayered) {
        if (!m_p->bLayeredPending) {
            m_p->bLayeredPending = true;
            ::PostMessageW(m_p->hWnd, G().msgLayeredPaint, 0, 0);
        }
        return;
    }
    ::InvalidateRect(m_p->hWnd, NULL, FALSE);
}

void CPaintManagerUI::Invalidate(RECT& rcItem) {
    if (m_p->hWnd == NULL) return;
    // Layered windows always redraw in full, so the rectangle is not used.
    if (m_p->bLayered) {
        Invalidate();
        return;
    }
    ::InvalidateRect(m_p->hWnd, &rcItem, FALSE);
}

void CPaintManagerUI::UpdateLayout() {
    if (m_p->pRoot == NULL || m_p->hWnd == NULL) return;
    // Skipped unless the manager or the root asks for layout.
    if (!m_p->bUpdateNeeded && !m_p->pRoot->IsUpdateNeeded()) return;
    m_p->bUpdateNeeded = false;
    RECT rcClient = {};
    ::GetClientRect(m_p->hWnd, &rcClient);
    // A minimized or zero-sized window keeps its old positions, and the first layout waits for a
    // real size.
    if (::IsRectEmpty(&rcClient) || ::IsIconic(m_p->hWnd)) return;
    m_p->pRoot->SetPos(rcClient, false);
    if (m_p->bFirstLayout) {
        m_p->bFirstLayout = false;
        // Posted, so listeners get windowinit after the current paint or call finishes.
        SendNotify(m_p->pRoot, DUI_MSGTYPE_WINDOWINIT, 0, 0, true);
        // The keyboard starts at the first control.
        if (m_p->pFocus == NULL) TakeFocus(GetFirstTabStop());
    }
}

// Keeps one canvas the size of the client area, reused while the size holds. A new size makes a
// new bitmap and deletes the old one.
bool CPaintManagerUI::EnsureOffscreen(int cx, int cy) {
    if (cx <= 0 || cy <= 0) return false;
    if (m_p->hbmpOffscreen && m_p->offW == cx && m_p->offH == cy) return true;
    if (m_p->hDcOffscreen == NULL) m_p->hDcOffscreen = ::CreateCompatibleDC(NULL);
    void* pBits = NULL;
    HBITMAP hbm = CreateCanvasBitmap(m_p->hDcOffscreen, cx, cy, &pBits);
    // On failure, the previous canvas stays selected and valid.
    if (hbm == NULL) return false;
    HGDIOBJ hOld = ::SelectObject(m_p->hDcOffscreen, hbm);
    if (m_p->hbmpOffscreen) {
        ::DeleteObject(m_p->hbmpOffscreen);
    } else {
        // Only the first bitmap selected saves the DC's original object, for the destructor.
        m_p->hOldOffscreen = hOld;
    }
    m_p->hbmpOffscreen = hbm;
    m_p->offW = cx;
    m_p->offH = cy;
    return true;
}

void CPaintManagerUI::Paint() {
    PaintWindow();
    // After the paint's own time is counted.
    if (m_p->pRoot != NULL) StartupPainted();
}

// Double-buffered. Only the invalid rectangle, clipped to the client area, is cleared to opaque
// white, drawn by the tree and the focus frame into the canvas, then copied to the screen.
// BeginPaint and EndPaint always pair, so the region is validated even when nothing draws.
void CPaintManagerUI::PaintWindow() {
    CStartupSpan span(STARTUP_PAINT);
    PAINTSTRUCT ps = {};
    HDC hdc = ::BeginPaint(m_p->hWnd, &ps);
    UpdateLayout();
    SIZE sz = GetClientSize();
    if (m_p->pRoot != NULL && EnsureOffscreen(sz.cx, sz.cy)) {
        RECT rcPaint = ps.rcPaint;
        RECT rcClient = {0, 0, sz.cx, sz.cy};
        ::IntersectRect(&rcPaint, &rcPaint, &rcClient);
        CRenderEngine::DrawColor(m_p->hDcOffscreen, rcPaint, rcPaint, 0xFFFFFFFF);
        // Controls read this through GetPaintRect.
        m_p->rcPaintWindow = rcPaint;
        m_p->pRoot->DoPaint(m_p->hDcOffscreen, rcPaint);
        PaintFocusMark(m_p->hDcOffscreen, rcPaint);
        ::BitBlt(hdc, rcPaint.left, rcPaint.top, rcPaint.right - rcPaint.left, rcPaint.bottom - rcPaint.top,
                 m_p->hDcOffscreen, rcPaint.left, rcPaint.top, SRCCOPY);
    }
    ::EndPaint(m_p->hWnd, &ps);
}

void CPaintManagerUI::PaintLayered() {
    if (!PaintLayeredWindow()) return;
    // After the paint's own time is counted.
    StartupPainted();
}

// Redraws the whole client area into the canvas and hands it to UpdateLayeredWindow. Per-pixel
// alpha is combined with layeredOpacity.
bool CPaintManagerUI::PaintLayeredWindow() {
    CStartupSpan span(STARTUP_PAINT);
    // Cleared first, so an Invalidate during painting posts another pass.
    m_p->bLayeredPending = false;
    if (m_p->hWnd == NULL || m_p->pRoot == NULL) return false;
    UpdateLayout();
    SIZE sz = GetClientSize();
    if (!EnsureOffscreen(sz.cx, sz.cy)) return false;
    RECT rcClient = {0, 0, sz.cx, sz.cy};
    // Start fully transparent: only what is drawn shows.
    {
        DIBSECTION ds = {};
        ::GetObjectW(m_p->hbmpOffscreen, sizeof(ds), &ds);
        // Clears the whole bitmap through its bits; bmWidthBytes is the length of one row in
        // bytes.
        memset(ds.dsBm.bmBits, 0, static_cast<size_t>(ds.dsBm.bmWidthBytes) * sz.cy);
    }
    if (!m_p->layeredImage.IsEmpty()) {
        CRenderEngine::DrawImageString(m_p->hDcOffscreen, this, rcClient, rcClient, m_p->layeredImage);
    }
    m_p->rcPaintWindow = rcClient;
    m_p->pRoot->DoPaint(m_p->hDcOffscreen, rcClient);
    PaintFocusMark(m_p->hDcOffscreen, rcClient);
    BLENDFUNCTION bf = {AC_SRC_OVER, 0, m_p->layeredOpacity, AC_SRC_ALPHA};
    POINT ptSrc = {0, 0};
    ::UpdateLayeredWindow(m_p->hWnd, NULL, NULL, &sz, m_p->hDcOffscreen, &ptSrc, 0, &bf, ULW_ALPHA);
    return true;
}

// ---------------------------------------------------------------- messages

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    // Does nothing before Init or after Init(NULL). True means handled with lRes set; false lets
    // the window's own handling run.
    if (m_p->hWnd == NULL) return false;
    if (FirstToHandle(m_p->filters, uMsg, wParam, lParam, lRes)) return true;
    if (HandleLibraryMessage(uMsg, wParam, lRes)) return true;
    switch (uMsg) {
    case WM_ERASEBKGND:
    case WM_PAINT:
    case WM_SIZE:
    case WM_SHOWWINDOW:
        return HandlePaintMessage(uMsg, wParam, lRes);
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
    case WM_SETCURSOR:
        return HandleMouseMessage(uMsg, wParam, lParam, lRes);
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_NOTIFY:
        return RouteToNativeControl(uMsg, wParam, lParam, lRes);
    default:
        return HandleWindowMessage(uMsg, wParam, lParam, lRes);
    }
}

// The messages the library registers for itself.
bool CPaintManagerUI::HandleLibraryMessage(UINT uMsg, WPARAM wParam, LRESULT& lRes) {
    Globals& g = G();
    if (uMsg == g.msgAsyncNotify) {
        DeliverAsyncNotifications();
    } else if (uMsg == g.msgLayeredPaint) {
        if (m_p->bLayered) PaintLayered();
    } else if (uMsg == g.msgAccAction) {
        // A reader's default action: the control may have gone or changed since.
        CControlUI* pControl = GetAccessibleControl(static_cast<long>(wParam));
        // Checked again, because the control may have been hidden or disabled since the reader
        // asked.
        if (pControl != NULL && pControl->IsVisible() && pControl->IsEnabled()) pControl->Activate();
    } else {
        return false;
    }
    lRes = 0;
    return true;
}

bool CPaintManagerUI::HandlePaintMessage(UINT uMsg, WPARAM wParam, LRESULT& lRes) {
    switch (uMsg) {
    case WM_ERASEBKGND:
        // Reports the background as erased: the canvas covers every painted pixel.
        lRes = 1;
        return true;
    case WM_PAINT:
        if (m_p->bLayered) {
            ::ValidateRect(m_p->hWnd, NULL);
            PaintLayered();
        } else {
            Paint();
        }
        lRes = 0;
        return true;
    case WM_SIZE:
        m_p->bUpdateNeeded = true;
        Invalidate();
        // Returns false so the window's own WM_SIZE handling still runs; layout waits for the next
        // paint.
        return false;
    case WM_SHOWWINDOW:
        // A layered window being shown needs its first frame.
        if (wParam && m_p->bLayered) Invalidate();
        return false;
    default:
        return false;
    }
}

// The skinned controls see the mouse through events; the window's own
// handling goes on (false) except where a control set the cursor.
bool CPaintManagerUI::HandleMouseMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    switch (uMsg) {
    case WM_MOUSEMOVE:
        OnMouseMove(wParam, lParam);
        return false;
    case WM_MOUSELEAVE:
        OnMouseLeave(wParam, lParam);
        return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        OnButtonDown(uMsg, wParam, lParam);
        return false;
    case WM_LBUTTONUP:
        OnButtonUp(wParam, lParam);
        return false;
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(lParam) != m_p->hWnd) m_p->bMouseCapture = false;
        return false;
    case WM_SETCURSOR:
        return OnSetCursor(wParam, lParam, lRes);
    default:
        return false;
    }
}

void CPaintManagerUI::OnMouseMove(WPARAM wParam, LPARAM lParam) {
    // Asks for one WM_MOUSELEAVE; OnMouseLeave clears the flag, so the next move asks again.
    if (!m_p->bMouseTracking) {
        TRACKMOUSEEVENT tme = {sizeof(tme), TME_LEAVE, m_p->hWnd, 0};
        ::TrackMouseEvent(&tme);
        m_p->bMouseTracking = true;
    }
    // Signed 16-bit coordinates: they can be negative, for example while the mouse is captured
    // outside the window.
    POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    m_p->ptLastMouse = pt;
    CControlUI* pNew = FindControl(pt);
    if (pNew != m_p->pEventHover) MoveHover(pNew, pt, wParam, lParam);
    // While a button is held, moves go to the pressed control, even outside it.
    CControlUI* pTarget = m_p->pEventClick != NULL ? m_p->pEventClick : pNew;
    if (pTarget != NULL) {
        TEventUI e = MakeEvent(UIEVENT_MOUSEMOVE, pTarget, pt, wParam, lParam);
        pTarget->Event(e);
    }
}

// The hovered control leaves, pNew (if any) is entered.
void CPaintManagerUI::MoveHover(CControlUI* pNew, POINT pt, WPARAM wParam, LPARAM lParam) {
    if (m_p->pEventHover != NULL) {
        TEventUI e = MakeEvent(UIEVENT_MOUSELEAVE, m_p->pEventHover, pt, wParam, lParam);
        CControlUI* pOld = m_p->pEventHover;
        // Cleared before the event, so the handler sees no hovered control.
        m_p->pEventHover = NULL;
        pOld->Event(e);
    }
    if (pNew != NULL) {
        m_p->pEventHover = pNew;
        TEventUI e = MakeEvent(UIEVENT_MOUSEENTER, pNew, pt, wParam, lParam);
        pNew->Event(e);
    }
}

void CPaintManagerUI::OnMouseLeave(WPARAM wParam, LPARAM lParam) {
    m_p->bMouseTracking = false;
    // Hover is kept while a control is pressed; a later move or OnButtonUp path corrects it.
    if (m_p->pEventHover != NULL && m_p->pEventClick == NULL) {
        TEventUI e = MakeEvent(UIEVENT_MOUSELEAVE, m_p->pEventHover, m_p->ptLastMouse, wParam, lParam);
        CControlUI* pOld = m_p->pEventHover;
        m_p->pEventHover = NULL;
        pOld->Event(e);
    }
}

void CPaintManagerUI::OnButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    m_p->ptLastMouse = pt;
    CControlUI* pControl = FindControl(pt);
    // Clicking the skinned surface takes the focus from a native edit.
    OnMouseDownFocus(pControl);
    if (pControl == NULL) return;
    // The pressed control receives moves and the button-up through the capture, even outside the
    // window.
    m_p->pEventClick = pControl;
    SetCapture();
    TEventUI e =
        MakeEvent(uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK, pControl, pt, wParam, lParam);
    pControl->Event(e);
}

void CPaintManagerUI::OnButtonUp(WPARAM wParam, LPARAM lParam) {
    POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    m_p->ptLastMouse = pt;
    ReleaseCapture();
    // The button-up goes to the control that was pressed, not to the one under the pointer.
    CControlUI* pControl = m_p->pEventClick;
    m_p->pEventClick = NULL;
    if (pControl == NULL) return;
    TEventUI e = MakeEvent(UIEVENT_BUTTONUP, pControl, pt, wParam, lParam);
    pControl->Event(e);
}

bool CPaintManagerUI::OnSetCursor(WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    // Only client-area hits. Controls without that flag bit leave the cursor to the window's
    // default handling.
    if (LOWORD(lParam) != HTCLIENT) return false;
    POINT pt = {};
    ::GetCursorPos(&pt);
    ::ScreenToClient(m_p->hWnd, &pt);
    CControlUI* pControl = FindControl(pt);
    if (pControl == NULL || (pControl->GetControlFlags() & 0x02) == 0) return false;
    TEventUI e = MakeEvent(UIEVENT_SETCURSOR, pControl, pt, wParam, lParam);
    pControl->Event(e);
    lRes = TRUE;
    return true;
}

// A native child's command, colour question or notification goes to the
// control that made the child.
bool CPaintManagerUI::RouteToNativeControl(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    // WM_COMMAND and the WM_CTLCOLOR messages carry the child's handle in lParam; WM_NOTIFY
    // carries an NMHDR whose hwndFrom names it. The child's window property links it to its
    // control, and children without one go to default handling.
    HWND hChild = reinterpret_cast<HWND>(lParam);
    if (uMsg == WM_NOTIFY) {
        LPNMHDR pHdr = reinterpret_cast<LPNMHDR>(lParam);
        hChild = pHdr != NULL ? pHdr->hwndFrom : NULL;
    }
    if (hChild == NULL) return false;
    CControlUI* pControl = static_cast<CControlUI*>(::GetPropW(hChild, L"DuiLib.Control"));
    if (pControl == NULL) return false;
    return pControl->HandleNativeMessage(uMsg, wParam, lParam, lRes);
}

// Focus, timers, scaling, accessibility and the window's end.
bool CPaintManagerUI::HandleWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    switch (uMsg) {
    case WM_SETFOCUS: {
        // Back from another window (a closed message box): the keyboard
        // returns to the edit that had it.
        HWND hNative = m_p->pFocus ? m_p->pFocus->GetFocusWindow() : NULL;
        if (m_p->bFocusMark && IsUsableWindow(hNative)) ::SetFocus(hNative);
        return false;
    }
    case WM_TIMER:
        return OnTimer(wParam, lParam, lRes);
    case kWmDpiChanged:
        OnDpiChanged(wParam, lParam);
        lRes = 0;
        return true;
    case WM_GETOBJECT:
        return OnGetObject(wParam, lParam, lRes);
    case WM_DESTROY:
        OnDestroy();
        return false;
    default:
        return false;
    }
}

// Translates the window id back to the control and its own id, which arrives as the event's
// wParam. Timers this manager did not set are left to the window.
bool CPaintManagerUI::OnTimer(WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    for (auto& t : m_p->timers) {
        if (t.uWinTimer == wParam) {
            TEventUI e = MakeEvent(UIEVENT_TIMER, t.pSender, m_p->ptLastMouse, t.nLocalID, lParam);
            t.pSender->Event(e);
            lRes = 0;
            return true;
        }
    }
    return false;
}

bool CPaintManagerUI::OnGetObject(WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    // MSAA's client object; anything else (the window's frame, UI
    // Automation) the system answers from what this one says.
    if (static_cast<LONG>(lParam) != static_cast<LONG>(OBJID_CLIENT) || m_p->pRoot == NULL) return false;
    if (m_p->pAccessible == NULL) {
        // The object is handed out through COM on this thread; it stays
        // initialised for the window's life.
        ::CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
        m_p->pAccessible = new CAccessibleWindow(this);
    }
    // Zero means the request was not answered, and the window's default handling goes on.
    lRes = AnswerGetObject(m_p->pAccessible, wParam);
    return lRes != 0;
}

// Runs on WM_DESTROY while the handle is still valid, so the timers are killed here and the
// destructor finds none. The manager stays in the process list until Init(NULL) or the destructor.
void CPaintManagerUI::OnDestroy() {
    m_p->ReleaseAccessible();
    for (auto& t : m_p->timers) ::KillTimer(m_p->hWnd, t.uWinTimer);
    m_p->timers.clear();
    m_p->asyncNotify.clear();
    m_p->pEventHover = m_p->pEventClick = m_p->pFocus = NULL;
}

}  // namespace DuiLib
