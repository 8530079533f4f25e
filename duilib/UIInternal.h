// Helpers shared between the library's own files (not exported).
#pragma once

#include "UIString.h"

#include <vector>

namespace DuiLib {

struct TImageInfo;
class CControlUI;

// Reads a skin file from the resource archive or the resource path.
bool ReadSkinFile(LPCTSTR pstrFile, std::vector<BYTE>& out);
// Decoded images by file name, loaded once per process.
const TImageInfo* GetSkinImage(LPCTSTR pstrFile);
// The picture of a skin file for a DPI: the skin's version rendered for 100,
// 150 or 200 % ("name.png", "name@150.png", "name@200.png") that is the
// nearest at or above the DPI's scale (the largest above 200 %), else the
// file itself; *pScalePercent receives the version's scale.
const TImageInfo* GetSkinImageForDpi(LPCTSTR pstrFile, UINT dpi, int* pScalePercent);
// The DPI a window of the library is drawn for (its paint manager's), or
// the system's for another window.
UINT WindowDpiOf(HWND hWnd);

// Owns one COM interface pointer (XmlLite's reader, WIC's objects).
template <class T>
class ComPtr {
public:
    ComPtr() : p(NULL) {}
    ~ComPtr() {
        if (p) p->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    T* p;
};

// A top-down 32-bit DIB section of cx by cy pixels, the library's canvas
// format, made for hDC (may be NULL); *ppBits receives its pixels. NULL
// when it cannot be made.
HBITMAP CreateCanvasBitmap(HDC hDC, int cx, int cy, void** ppBits);

// A memory DC (compatible with hRefDC, may be NULL) with a canvas bitmap of
// cx by cy selected into it, for the length of one drawing. IsValid() is
// false when the bitmap could not be made; the destructor selects the old
// bitmap back, then deletes the bitmap and the DC.
class CScratchCanvas {
public:
    CScratchCanvas(HDC hRefDC, int cx, int cy);
    ~CScratchCanvas();
    CScratchCanvas(const CScratchCanvas&) = delete;
    CScratchCanvas& operator=(const CScratchCanvas&) = delete;

    bool IsValid() const { return m_hBitmap != NULL; }
    HDC GetDC() const { return m_hDC; }
    void* GetBits() const { return m_pBits; }

private:
    HDC m_hDC;
    HBITMAP m_hBitmap;
    HGDIOBJ m_hOldBitmap;
    void* m_pBits;
};

// The visible controls under pRoot (itself included) that pAccept takes, in
// the order a reader of the window meets them: a container's controls
// together, and among the children of one container rows from top to bottom
// (a row: the controls whose middle lies beside the first one's height), each
// row from left to right. Then the layout's "taborder" values, smaller
// first; equal ones keep that order.
typedef bool (*ACCEPTCONTROLPROC)(CControlUI* pControl);
void CollectInReadingOrder(CControlUI* pRoot, ACCEPTCONTROLPROC pAccept, std::vector<CControlUI*>& out);

// "l,t,r,b" / "x,y" / "#AARRGGBB" parsing used by the attribute setters.
RECT ParseRect(LPCTSTR pstrValue);
SIZE ParseSize(LPCTSTR pstrValue);
DWORD ParseColor(LPCTSTR pstrValue);
bool ParseBool(LPCTSTR pstrValue);
// A value in single or double quotes at p: into sValue, and p past the
// closing quote (or at the end when it is missing). False, with p
// unchanged, when p is at no quote.
bool ReadQuoted(LPCTSTR& p, CDuiString& sValue);

}  // namespace DuiLib
