/*
 * Renders in software into 32-bit DIB sections: colours, borders, nine-grid scaled images and text
 * are composited as premultiplied pixels directly into the bitmap selected in the target DC, so a
 * layered window's alpha survives. Images come from skin files and are decoded first by the
 * library's PNG decoder, then by WIC, into DIB sections described by TImageInfo. DrawImageString
 * parses a draw descriptor (a bare file name or key=value pairs), scales its rectangles to image
 * scale and window scale, and passes them to DrawBitmap, which cuts source and destination into
 * nine pieces drawn by StretchPiece. Each drawing call first obtains the canvas through GetCanvas
 * and silently draws nothing if the DC holds no 32-bit DIB section.
 */
#include "UIRender.h"

#include "UIInternal.h"
#include "UIManager.h"
#include "PngDecoder.h"
#include "StartupTrace.h"

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cwchar>
#include <vector>

namespace DuiLib {

namespace {

const GUID kClsidWICImagingFactory = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
const GUID kPixelFormat32bppPBGRA = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};

// The WIC factory of the UI thread. COM is started here because the
// library is the one that uses it; a thread that already runs COM in
// another mode keeps it (RPC_E_CHANGED_MODE).
IWICImagingFactory* GetWicFactory() {
    // Kept for the life of the process. If creation fails the pointer stays NULL, and the next
    // call tries again.
    static IWICImagingFactory* s_pFactory = NULL;
    if (s_pFactory == NULL) {
        ::CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
        ::CoCreateInstance(kClsidWICImagingFactory, NULL, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                           reinterpret_cast<void**>(&s_pFactory));
    }
    return s_pFactory;
}

struct Canvas {
    BYTE* bits;
    int w;
    int h;
    int stride;
    bool topDown;
    DWORD* Row(int y) const {
        // Maps a logical row to a memory row: top-down storage puts row 0 first, bottom-up puts it
        // last. For example, with h=10 and bottom-up storage, y=0 maps to memory row 9.
        return reinterpret_cast<DWORD*>(bits + static_cast<size_t>(topDown ? y : h - 1 - y) * stride);
    }
};

bool GetCanvas(HDC hDC, Canvas& c) {
    HGDIOBJ hbm = ::GetCurrentObject(hDC, OBJ_BITMAP);
    DIBSECTION ds = {};
    // GetObject fills a whole DIBSECTION only for a DIB section; for a device-dependent bitmap it
    // returns a smaller size, so that bitmap is refused.
    if (hbm == NULL || ::GetObjectW(hbm, sizeof(ds), &ds) != sizeof(ds)) return false;
    // Only 32-bit bitmaps with addressable bits qualify; any other DC gets nothing drawn.
    if (ds.dsBm.bmBitsPixel != 32 || ds.dsBm.bmBits == NULL) return false;
    c.bits = static_cast<BYTE*>(ds.dsBm.bmBits);
    c.w = ds.dsBm.bmWidth;
    c.h = ds.dsBm.bmHeight < 0 ? -ds.dsBm.bmHeight : ds.dsBm.bmHeight;
    c.stride = ds.dsBm.bmWidthBytes;
    // Every canvas of the library is created top-down; the sign of
    // dsBmih.biHeight is not reliable (Wine reports it positive).
    c.topDown = true;
    return true;
}

// Divides by 255 with rounding. For example, x=255*128=32640 gives (32768+128)>>8=128, which
// equals 32640/255.
inline DWORD Div255(DWORD x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// Source-over of a premultiplied pixel.
inline void Blend(DWORD* d, DWORD s) {
    DWORD a = s >> 24;
    // An opaque source replaces the destination pixel outright.
    if (a == 255) {
        *d = s;
        return;
    }
    // Only the all-zero pixel is skipped. A zero-alpha pixel with colour bits still has its
    // channels added to the destination.
    if (a == 0 && (s & 0xFFFFFF) == 0) return;
    DWORD inv = 255 - a;
    DWORD dv = *d;
    // Each channel is dst*(255-a)/255 plus the source channel. The sum is clamped below because it
    // exceeds 255 whenever a source channel is larger than its alpha.
    DWORD b = (s & 0xFF) + Div255((dv & 0xFF) * inv);
    DWORD g = ((s >> 8) & 0xFF) + Div255(((dv >> 8) & 0xFF) * inv);
    DWORD r = ((s >> 16) & 0xFF) + Div255(((dv >> 16) & 0xFF) * inv);
    DWORD da = a + Div255((dv >> 24) * inv);
    *d = (std::min<DWORD>(da, 255) << 24) | (std::min<DWORD>(r, 255) << 16) | (std::min<DWORD>(g, 255) << 8) |
         std::min<DWORD>(b, 255);
}

inline DWORD Premultiply(DWORD argb) {
    DWORD a = argb >> 24;
    // Opaque colours pass through unchanged. For example, 0x80FF0000 becomes red
    // Div255(255*128)=128, giving 0x80800000.
    if (a == 255) return argb;
    DWORD r = Div255(((argb >> 16) & 0xFF) * a);
    DWORD g = Div255(((argb >> 8) & 0xFF) * a);
    DWORD b = Div255((argb & 0xFF) * a);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

inline DWORD ScalePixel(DWORD s, DWORD f) {
    // Multiplies all four channels, alpha included, by f/255, which fades a premultiplied pixel
    // evenly; f=255 returns it untouched.
    if (f >= 255) return s;
    return (Div255((s >> 24) * f) << 24) | (Div255(((s >> 16) & 0xFF) * f) << 16) |
           (Div255(((s >> 8) & 0xFF) * f) << 8) | Div255((s & 0xFF) * f);
}

bool ClipTo(const Canvas& c, const RECT& rc, const RECT& rcClip, RECT& out) {
    RECT rcCanvas = {0, 0, c.w, c.h};
    RECT tmp;
    // The result is rc ∩ rcClip ∩ the canvas bounds; false means there is nothing to touch.
    return ::IntersectRect(&tmp, &rc, &rcClip) && ::IntersectRect(&out, &tmp, &rcCanvas);
}

void FillRectPremul(const Canvas& c, const RECT& rc, const RECT& rcClip, DWORD premul) {
    RECT r;
    if (!ClipTo(c, rc, rcClip, r)) return;
    // An opaque colour covers what is there: every window background is one.
    const bool bOpaque = (premul >> 24) == 255;
    for (int y = r.top; y < r.bottom; ++y) {
        DWORD* row = c.Row(y);
        if (bOpaque) {
            std::fill(row + r.left, row + r.right, premul);
            continue;
        }
        // A translucent colour is composited onto every pixel of the clipped area.
        for (int x = r.left; x < r.right; ++x) Blend(row + x, premul);
    }
}

// Where destination pixel d of a scaled piece samples the source (16.16
// fixed point step f, n source pixels): the two neighbouring source pixels
// and the weight (0..255) of the second.
struct SourceTap {
    int i0;
    int i1;
    DWORD w;
};

// Maps destination pixel centres to source centres: pos = d*f + f/2 - 0.5 in 16.16. For 2 source
// pixels onto 4 (f=32768): d=0 gives i0 0 with weight 0, d=1 gives i0 0 with weight 64, d=2 gives
// i0 0 with weight 192, and d=3 clamps to i0 1 with weight 0.
inline SourceTap TapAt(long long d, long long f, int n) {
    long long pos = (d * f) + (f >> 1) - 32768;
    // Centres before the first source pixel clamp to it.
    if (pos < 0) pos = 0;
    SourceTap t = {static_cast<int>(pos >> 16), 0, static_cast<DWORD>((pos >> 8) & 0xFF)};
    // At or past the last pixel, the weight drops to 0, so i1 never adds anything from beyond the
    // piece.
    if (t.i0 >= n - 1) {
        t.i0 = n - 1;
        t.w = 0;
    }
    t.i1 = std::min(t.i0 + 1, n - 1);
    return t;
}

// One piece of a 9-grid: rcSrc of the image scaled to rcDst (bilinear when sizes differ).
// One channel (the 8 bits from sh8) of two neighbouring pixels, the second
// with weight w of 256: 0..65280.
inline DWORD Mix(DWORD p0, DWORD p1, DWORD w, int sh8) {
    // The two weights sum to 256, so the result spans 0..255*256.
    return ((p0 >> sh8) & 0xFF) * (256 - w) + ((p1 >> sh8) & 0xFF) * w;
}

void StretchPiece(const Canvas& c, const RECT& rcDst, const RECT& rcClip, const TImageInfo* img, const RECT& rcSrc,
                  BYTE uFade) {
    int dw = rcDst.right - rcDst.left, dh = rcDst.bottom - rcDst.top;
    int sw = rcSrc.right - rcSrc.left, sh = rcSrc.bottom - rcSrc.top;
    // Zero-sized pieces, such as absent corners, are skipped.
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    RECT r;
    if (!ClipTo(c, rcDst, rcClip, r)) return;
    // Source rows are nX pixels long. rcSrc has to lie inside the image, which DrawBitmap ensures
    // by clamping it.
    const DWORD* src = reinterpret_cast<const DWORD*>(img->pBits);
    const int iw = img->nX;
    // An opaque picture drawn unfaded stays opaque: its alpha comes out 255
    // and each pixel replaces the canvas's (page backgrounds, every paint).
    const bool bOpaque = !img->bAlpha && uFade >= 255;
    // When the size is unchanged, no interpolation is needed; pixels are copied or blended one to
    // one.
    if (dw == sw && dh == sh) {
        for (int y = r.top; y < r.bottom; ++y) {
            DWORD* row = c.Row(y);
            // srow is offset so that srow[x] is indexed by destination x: source column =
            // rcSrc.left + (x - rcDst.left).
            const DWORD* srow = src + static_cast<size_t>(rcSrc.top + y - rcDst.top) * iw + rcSrc.left - rcDst.left;
            if (bOpaque) {
                std::copy(srow + r.left, srow + r.right, row + r.left);
                continue;
            }
            for (int x = r.left; x < r.right; ++x) Blend(row + x, ScalePixel(srow[x], uFade));
        }
        return;
    }
    // 16.16 fixed point source coordinates of pixel centres. The columns'
    // taps are the same on every row: worked out once, they keep the 64-bit
    // arithmetic out of the per-pixel loop.
    const long long fx = (static_cast<long long>(sw) << 16) / dw;
    const long long fy = (static_cast<long long>(sh) << 16) / dh;
    // Taps are computed only for the visible columns, which is also the range the inner loop
    // walks.
    std::vector<SourceTap> taps(static_cast<size_t>(r.right - r.left));
    for (int x = r.left; x < r.right; ++x) taps[static_cast<size_t>(x - r.left)] = TapAt(x - rcDst.left, fx, sw);
    // For an opaque image every source alpha is 255, so only the three colour channels are
    // interpolated and alpha is set directly to 0xFF.
    const int nChannelBits = bOpaque ? 24 : 32;
    const DWORD dwAlpha = bOpaque ? 0xFF000000 : 0;
    for (int y = r.top; y < r.bottom; ++y) {
        const SourceTap ty = TapAt(y - rcDst.top, fy, sh);
        const DWORD wy = ty.w;
        const DWORD* row0 = src + static_cast<size_t>(rcSrc.top + ty.i0) * iw + rcSrc.left;
        const DWORD* row1 = src + static_cast<size_t>(rcSrc.top + ty.i1) * iw + rcSrc.left;
        DWORD* drow = c.Row(y) + r.left;
        for (const SourceTap& tx : taps) {
            const DWORD wx = tx.w;
            const DWORD p00 = row0[tx.i0], p01 = row0[tx.i1];
            DWORD out = dwAlpha;
            // With a zero vertical weight, only one source row contributes and row1 is never read.
            if (wy == 0) {
                // On a source row (a height kept as it is): (256 * mix + 32768) >> 16.
                for (int sh8 = 0; sh8 < nChannelBits; sh8 += 8) out |= ((Mix(p00, p01, wx, sh8) + 128) >> 8) << sh8;
            } else {
                const DWORD p10 = row1[tx.i0], p11 = row1[tx.i1];
                for (int sh8 = 0; sh8 < nChannelBits; sh8 += 8) {
                    // Two horizontal mixes (each up to 65280) weighted by 256-wy and wy reach at
                    // most 65280*256. Adding 32768 and shifting by 16 rounds this back to 0..255.
                    const DWORD v = (Mix(p00, p01, wx, sh8) * (256 - wy) + Mix(p10, p11, wx, sh8) * wy + 32768) >> 16;
                    out |= std::min<DWORD>(v, 255) << sh8;
                }
            }
            // Opaque results overwrite the canvas; everything else is faded and then blended.
            if (bOpaque)
                *drow++ = out;
            else
                Blend(drow++, ScalePixel(out, uFade));
        }
    }
}

// Has no initialisers: DrawImageString sets every field before parsing. bDest and bSource record
// whether those rectangles were given at all.
struct TDrawInfo {
    CDuiString sFile;
    RECT rcSource;
    RECT rcDest;
    RECT rcCorner;
    BYTE uFade;
    bool bHole;
    bool bDest;
    bool bSource;
};

void ParseDrawInfo(LPCTSTR pstr, TDrawInfo& info) {
    if (pstr == NULL || *pstr == 0) return;
    // A string without '=' is taken whole as the file name.
    if (wcschr(pstr, L'=') == NULL) {
        info.sFile = pstr;
        return;
    }
    // Each pass skips separators, reads a key up to '=', trims trailing spaces from it and reads
    // the value through ReadQuoted. Unknown keys are ignored.
    while (*pstr) {
        while (*pstr == L' ' || *pstr == L'\t' || *pstr == L',') ++pstr;
        LPCTSTR pKey = pstr;
        while (*pstr && *pstr != L'=') ++pstr;
        // A key with no '=', or a value ReadQuoted rejects, ends the parse but keeps the fields
        // already read.
        if (*pstr != L'=') break;
        CDuiString sKey(pKey, static_cast<int>(pstr - pKey));
        while (sKey.GetLength() > 0 && sKey[sKey.GetLength() - 1] == L' ') sKey = sKey.Left(sKey.GetLength() - 1);
        ++pstr;
        while (*pstr == L' ') ++pstr;
        CDuiString sValue;
        if (!ReadQuoted(pstr, sValue)) break;
        // "res" is accepted as a synonym for "file".
        if (sKey.CompareNoCase(L"file") == 0 || sKey.CompareNoCase(L"res") == 0) {
            info.sFile = sValue;
        } else if (sKey.CompareNoCase(L"source") == 0) {
            info.rcSource = ParseRect(sValue);
            info.bSource = true;
        } else if (sKey.CompareNoCase(L"dest") == 0) {
            info.rcDest = ParseRect(sValue);
            info.bDest = true;
        } else if (sKey.CompareNoCase(L"corner") == 0) {
            info.rcCorner = ParseRect(sValue);
        } else if (sKey.CompareNoCase(L"fade") == 0) {
            // A fade of 0 later makes DrawBitmap draw nothing.
            info.uFade = static_cast<BYTE>(_wtoi(sValue));
        } else if (sKey.CompareNoCase(L"hole") == 0) {
            info.bHole = ParseBool(sValue);
        }
    }
}

HFONT FontOf(CPaintManagerUI* pManager, int iFont) {
    HFONT h = pManager ? pManager->GetFont(iFont) : NULL;
    // Falls back to the stock GUI font when there is no manager or the index has no font.
    return h ? h : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

}  // namespace

// ---------------------------------------------------------------- canvases

HBITMAP CreateCanvasBitmap(HDC hDC, int cx, int cy, void** ppBits) {
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = cx;
    // A negative height makes the DIB top-down, which is what GetCanvas assumes of every canvas.
    bmi.bmiHeader.biHeight = -cy;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    return ::CreateDIBSection(hDC, &bmi, DIB_RGB_COLORS, ppBits, NULL, 0);
}

CScratchCanvas::CScratchCanvas(HDC hRefDC, int cx, int cy)
    : m_hDC(::CreateCompatibleDC(hRefDC)), m_hBitmap(NULL), m_hOldBitmap(NULL), m_pBits(NULL) {
    m_hBitmap = CreateCanvasBitmap(m_hDC, cx, cy, &m_pBits);
    // If the bitmap cannot be made, the DC is deleted and cleared, leaving the object with neither
    // a DC nor a bitmap.
    if (m_hBitmap == NULL) {
        ::DeleteDC(m_hDC);
        m_hDC = NULL;
        return;
    }
    m_hOldBitmap = ::SelectObject(m_hDC, m_hBitmap);
}

CScratchCanvas::~CScratchCanvas() {
    // Nothing to release after a failed construction. Otherwise the old bitmap is selected back
    // before deletion, because a bitmap selected into a DC cannot be deleted.
    if (m_hBitmap == NULL) return;
    ::SelectObject(m_hDC, m_hOldBitmap);
    ::DeleteObject(m_hBitmap);
    ::DeleteDC(m_hDC);
}

// ---------------------------------------------------------------- files and images

LPBYTE CRenderEngine::LoadBuffer(LPCTSTR pstrFile, DWORD& dwSize) {
    dwSize = 0;
    std::vector<BYTE> data;
    if (!ReadSkinFile(pstrFile, data)) return NULL;
    // One extra zero byte terminates the data so it can be read as a string; dwSize excludes it.
    // Callers release it with FreeBuffer, which uses delete[].
    LPBYTE p = new BYTE[data.size() + 1];
    if (!data.empty()) memcpy(p, data.data(), data.size());
    p[data.size()] = 0;
    dwSize = static_cast<DWORD>(data.size());
    return p;
}

void CRenderEngine::FreeBuffer(LPBYTE pData) { delete[] pData; }

TImageInfo* CRenderEngine::LoadImage(LPCTSTR pstrFile) {
    std::vector<BYTE> data;
    // An empty file is rejected here rather than handed to the decoders.
    if (!ReadSkinFile(pstrFile, data) || data.empty()) return NULL;
    return LoadImageFromMemory(data.data(), static_cast<DWORD>(data.size()));
}

namespace {

// A top-down 32-bit DIB section of w x h pixels; NULL when it cannot be made.
HBITMAP CreateImageBitmap(UINT w, UINT h, void** ppBits) {
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = static_cast<LONG>(w);
    bmi.bmiHeader.biHeight = -static_cast<LONG>(h);
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    *ppBits = NULL;
    return ::CreateDIBSection(NULL, &bmi, DIB_RGB_COLORS, ppBits, NULL, 0);
}

// The skins' own PNG pictures, without COM; NULL for a file left to WIC.
HBITMAP DecodeOwnPng(const BYTE* pData, DWORD dwSize, UINT& w, UINT& h, void** ppBits) {
    CPngDecoder png;
    // If Open fails the data is left to WIC; the caller tries that next.
    if (!png.Open(pData, dwSize)) return NULL;
    w = png.Width();
    h = png.Height();
    HBITMAP hBitmap = CreateImageBitmap(w, h, ppBits);
    if (hBitmap == NULL) return NULL;
    // The pixels are decoded straight into the DIB bits. On failure the bitmap is deleted, so
    // nothing is returned or kept.
    if (!png.Decode(static_cast<BYTE*>(*ppBits))) {
        ::DeleteObject(hBitmap);
        return NULL;
    }
    return hBitmap;
}

// Any picture WIC can read, converted to premultiplied BGRA.
HBITMAP DecodeWithWic(const BYTE* pData, DWORD dwSize, UINT& w, UINT& h, void** ppBits) {
    IWICImagingFactory* pFactory = GetWicFactory();
    if (pFactory == NULL) return NULL;
    ComPtr<IWICStream> stream;
    if (FAILED(pFactory->CreateStream(&stream))) return NULL;
    // The stream reads the caller's buffer in place, which suffices because decoding finishes
    // before this function returns.
    if (FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(pData), dwSize))) return NULL;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(pFactory->CreateDecoderFromStream(stream.p, NULL, WICDecodeMetadataCacheOnLoad, &decoder))) return NULL;
    ComPtr<IWICBitmapFrameDecode> frame;
    // Only the first frame of a multi-frame picture is used.
    if (FAILED(decoder->GetFrame(0, &frame))) return NULL;
    ComPtr<IWICFormatConverter> conv;
    if (FAILED(pFactory->CreateFormatConverter(&conv))) return NULL;
    if (FAILED(conv->Initialize(frame.p, kPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, NULL, 0.0,
                                WICBitmapPaletteTypeCustom)))
        return NULL;
    // Refuses empty pictures and any side larger than the PNG decoder's own limit, before
    // allocating.
    if (FAILED(conv->GetSize(&w, &h)) || w == 0 || h == 0 || w > CPngDecoder::kMaxSide || h > CPngDecoder::kMaxSide)
        return NULL;
    HBITMAP hBitmap = CreateImageBitmap(w, h, ppBits);
    if (hBitmap == NULL) return NULL;
    if (FAILED(conv->CopyPixels(NULL, w * 4, w * h * 4, static_cast<BYTE*>(*ppBits)))) {
        ::DeleteObject(hBitmap);
        return NULL;
    }
    return hBitmap;
}

}  // namespace

TImageInfo* CRenderEngine::LoadImageFromMemory(const BYTE* pData, DWORD dwSize) {
    CStartupSpan span(STARTUP_IMAGES);
    if (pData == NULL || dwSize == 0) return NULL;
    UINT w = 0, h = 0;
    void* pBits = NULL;
    // The library's PNG decoder is tried first; WIC is used only when it gives up.
    HBITMAP hBitmap = DecodeOwnPng(pData, dwSize, w, h, &pBits);
    if (hBitmap == NULL) hBitmap = DecodeWithWic(pData, dwSize, w, h, &pBits);
    if (hBitmap == NULL) return NULL;
    TImageInfo* pInfo = new TImageInfo;
    pInfo->hBitmap = hBitmap;
    pInfo->pBits = static_cast<LPBYTE>(pBits);
    pInfo->nX = static_cast<int>(w);
    pInfo->nY = static_cast<int>(h);
    // bAlpha becomes true as soon as one pixel has alpha below 255. StretchPiece copies pixels
    // straight onto the canvas only when it is false.
    pInfo->bAlpha = false;
    const DWORD* px = static_cast<const DWORD*>(pBits);
    for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
        if ((px[i] >> 24) != 255) {
            pInfo->bAlpha = true;
            break;
        }
    }
    return pInfo;
}

void CRenderEngine::FreeImage(TImageInfo* pImage) {
    if (pImage == NULL) return;
    // pBits belongs to the DIB section and goes away with it.
    if (pImage->hBitmap) ::DeleteObject(pImage->hBitmap);
    delete pImage;
}

// ---------------------------------------------------------------- drawing

void CRenderEngine::DrawColor(HDC hDC, const RECT& rc, const RECT& rcClip, DWORD dwColor) {
    // A colour with zero alpha draws nothing.
    if ((dwColor >> 24) == 0) return;
    Canvas c;
    if (!GetCanvas(hDC, c)) return;
    FillRectPremul(c, rc, rcClip, Premultiply(dwColor));
}

void CRenderEngine::DrawBorder(HDC hDC, const RECT& rc, const RECT& rcClip, int nSize, DWORD dwColor) {
    if (nSize <= 0 || (dwColor >> 24) == 0) return;
    Canvas c;
    if (!GetCanvas(hDC, c)) return;
    DWORD p = Premultiply(dwColor);
    // Top and bottom strips span the full width, and the side strips fit between them, so no
    // corner pixel is blended twice in a translucent colour.
    RECT t = {rc.left, rc.top, rc.right, rc.top + nSize};
    RECT b = {rc.left, rc.bottom - nSize, rc.right, rc.bottom};
    RECT l = {rc.left, rc.top + nSize, rc.left + nSize, rc.bottom - nSize};
    RECT r = {rc.right - nSize, rc.top + nSize, rc.right, rc.bottom - nSize};
    FillRectPremul(c, t, rcClip, p);
    FillRectPremul(c, b, rcClip, p);
    FillRectPremul(c, l, rcClip, p);
    FillRectPremul(c, r, rcClip, p);
}

void CRenderEngine::DrawBitmap(HDC hDC, const RECT& rcDest, const RECT& rcClip, const TImageInfo* pImage,
                               const RECT& rcSource, const RECT& rcCorner, BYTE uFade, bool bHole) {
    DrawBitmap(hDC, rcDest, rcClip, pImage, rcSource, rcCorner, rcCorner, uFade, bHole);
}

void CRenderEngine::DrawBitmap(HDC hDC, const RECT& rcDest, const RECT& rcClip, const TImageInfo* pImage,
                               const RECT& rcSource, const RECT& rcCorner, const RECT& rcDestCorner, BYTE uFade,
                               bool bHole) {
    if (pImage == NULL || uFade == 0) return;
    Canvas c;
    if (!GetCanvas(hDC, c)) return;
    RECT src = rcSource;
    // An empty source means the whole image. Either way, the source is then clamped to the image
    // bounds.
    if (src.right <= src.left || src.bottom <= src.top) src = RECT{0, 0, pImage->nX, pImage->nY};
    src.left = std::max<LONG>(src.left, 0);
    src.top = std::max<LONG>(src.top, 0);
    src.right = std::min<LONG>(src.right, pImage->nX);
    src.bottom = std::min<LONG>(src.bottom, pImage->nY);
    if (src.right <= src.left || src.bottom <= src.top) return;

    RECT k = rcCorner;
    RECT kd = rcDestCorner;
    int sw = src.right - src.left, sh = src.bottom - src.top;
    int dw = rcDest.right - rcDest.left, dh = rcDest.bottom - rcDest.top;
    if (dw <= 0 || dh <= 0) return;
    // Corners that do not fit the source drop both corner sets, so the whole source is stretched
    // as a single piece.
    if (k.left + k.right > sw || k.top + k.bottom > sh) k = kd = RECT{0, 0, 0, 0};
    // Corners larger than the destination shrink proportionally.
    int kl = kd.left, kr = kd.right, kt = kd.top, kb = kd.bottom;
    // For example, dw=10, kl=8 and kr=4 give kl=10*8/12=6 and kr=4.
    if (kl + kr > dw) {
        kl = dw * kl / (kl + kr);
        kr = dw - kl;
    }
    if (kt + kb > dh) {
        kt = dh * kt / (kt + kb);
        kb = dh - kt;
    }
    // Four edges per axis give three bands (corner, middle, corner). The source corners map onto
    // the destination corners, and the middle band stretches.
    const int sx[4] = {static_cast<int>(src.left), static_cast<int>(src.left + k.left),
                       static_cast<int>(src.right - k.right), static_cast<int>(src.right)};
    const int sy[4] = {static_cast<int>(src.top), static_cast<int>(src.top + k.top),
                       static_cast<int>(src.bottom - k.bottom), static_cast<int>(src.bottom)};
    const int dx[4] = {static_cast<int>(rcDest.left), static_cast<int>(rcDest.left + kl),
                       static_cast<int>(rcDest.right - kr), static_cast<int>(rcDest.right)};
    const int dy[4] = {static_cast<int>(rcDest.top), static_cast<int>(rcDest.top + kt),
                       static_cast<int>(rcDest.bottom - kb), static_cast<int>(rcDest.bottom)};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            // bHole leaves out the centre piece, so only the frame is drawn.
            if (bHole && i == 1 && j == 1) continue;
            RECT rs = {sx[i], sy[j], sx[i + 1], sy[j + 1]};
            RECT rd = {dx[i], dy[j], dx[i + 1], dy[j + 1]};
            StretchPiece(c, rd, rcClip, pImage, rs, uFade);
        }
    }
}

bool CRenderEngine::DrawImageString(HDC hDC, CPaintManagerUI* pManager, const RECT& rcItem, const RECT& rcClip,
                                    LPCTSTR pStrImage, LPCTSTR pStrModify) {
    if (pStrImage == NULL || *pStrImage == 0) return false;
    TDrawInfo info;
    info.rcSource = RECT{0, 0, 0, 0};
    info.rcDest = RECT{0, 0, 0, 0};
    info.rcCorner = RECT{0, 0, 0, 0};
    info.uFade = 255;
    info.bHole = false;
    info.bDest = false;
    info.bSource = false;
    ParseDrawInfo(pStrImage, info);
    // The modify string is parsed second, so its keys override those of the image string.
    if (pStrModify) ParseDrawInfo(pStrModify, info);
    int imageScale = 100;
    // The manager may hand back a scaled copy of the image and report its scale in percent.
    // Without a manager, the plain skin image is used at 100.
    const TImageInfo* pImage = pManager ? pManager->GetScaledImage(info.sFile, &imageScale) : GetSkinImage(info.sFile);
    if (pImage == NULL) return false;
    // Rectangles in the descriptor are in unscaled image pixels. For example, a source of
    // 0,0,20,10 at scale 150 becomes 0,0,30,15.
    const auto toImage = [imageScale](RECT rc) {
        if (imageScale == 100) return rc;
        return RECT{::MulDiv(rc.left, imageScale, 100), ::MulDiv(rc.top, imageScale, 100),
                    ::MulDiv(rc.right, imageScale, 100), ::MulDiv(rc.bottom, imageScale, 100)};
    };
    const auto toWindow = [pManager](RECT rc) { return pManager ? pManager->Scale(rc) : rc; };
    RECT rcDest = rcItem;
    // A dest rectangle is an offset from the item's top-left corner, scaled to the window.
    if (info.bDest) {
        const RECT d = toWindow(info.rcDest);
        rcDest.left = rcItem.left + d.left;
        rcDest.top = rcItem.top + d.top;
        rcDest.right = rcItem.left + d.right;
        rcDest.bottom = rcItem.top + d.bottom;
    }
    RECT rcSrc = info.bSource ? toImage(info.rcSource) : RECT{0, 0, pImage->nX, pImage->nY};
    // The source corner is scaled to the image and the destination corner to the window, which is
    // why DrawBitmap takes both.
    DrawBitmap(hDC, rcDest, rcClip, pImage, rcSrc, toImage(info.rcCorner), toWindow(info.rcCorner), info.uFade,
               info.bHole);
    return true;
}

void CRenderEngine::DrawText(HDC hDC, CPaintManagerUI* pManager, RECT& rc, const RECT& rcClip, LPCTSTR pstrText,
                             DWORD dwTextColor, int iFont, UINT uStyle) {
    if (pstrText == NULL) return;
    HFONT hFont = FontOf(pManager, iFont);
    // With DT_CALCRECT the call only measures: rc is updated and nothing is drawn.
    if (uStyle & DT_CALCRECT) {
        HGDIOBJ hOld = ::SelectObject(hDC, hFont);
        ::DrawTextW(hDC, pstrText, -1, &rc, uStyle | DT_NOPREFIX);
        ::SelectObject(hDC, hOld);
        return;
    }
    // Empty text or a colour with zero alpha leaves the canvas untouched.
    if (*pstrText == 0 || (dwTextColor >> 24) == 0) return;
    Canvas c;
    if (!GetCanvas(hDC, c)) return;
    RECT rcVisible;
    if (!ClipTo(c, rc, rcClip, rcVisible)) return;
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (w <= 0 || h <= 0) return;

    // The text is drawn white on black into a scratch bitmap; its grey
    // levels are the coverage with which the colour goes onto the canvas.
    // GDI would otherwise wipe the alpha of a layered window's canvas.
    CScratchCanvas scratch(hDC, w, h);
    // If no scratch bitmap could be made, the text is not drawn.
    if (!scratch.IsValid()) return;
    HDC hScratch = scratch.GetDC();
    HGDIOBJ hOldFont = ::SelectObject(hScratch, hFont);
    ::SetBkMode(hScratch, TRANSPARENT);
    ::SetTextColor(hScratch, RGB(255, 255, 255));
    // Text is laid out at the scratch origin, because the scratch bitmap is exactly the size of
    // rc.
    RECT rcLocal = {0, 0, w, h};
    ::DrawTextW(hScratch, pstrText, -1, &rcLocal, (uStyle & ~DT_CALCRECT) | DT_NOPREFIX);
    ::GdiFlush();
    const DWORD a = dwTextColor >> 24;
    const DWORD cr = (dwTextColor >> 16) & 0xFF, cg = (dwTextColor >> 8) & 0xFF, cb = dwTextColor & 0xFF;
    const DWORD* pCoverage = static_cast<const DWORD*>(scratch.GetBits());
    for (int y = rcVisible.top; y < rcVisible.bottom; ++y) {
        DWORD* row = c.Row(y);
        // Offset so that srow[x] reads scratch column x - rc.left on scratch row y - rc.top.
        const DWORD* srow = pCoverage + static_cast<size_t>(y - rc.top) * w - rc.left;
        for (int x = rcVisible.left; x < rcVisible.right; ++x) {
            DWORD s = srow[x];
            // The three channels can differ under subpixel antialiasing, so the largest one is
            // taken as the coverage.
            DWORD cov = std::max(std::max(s & 0xFF, (s >> 8) & 0xFF), (s >> 16) & 0xFF);
            if (cov == 0) continue;
            // Coverage scales the colour's alpha, and the colour is premultiplied by the result.
            // For example, coverage 128 with alpha 255 gives pa=128.
            DWORD pa = Div255(cov * a);
            DWORD px = (pa << 24) | (Div255(cr * pa) << 16) | (Div255(cg * pa) << 8) | Div255(cb * pa);
            Blend(row + x, px);
        }
    }
    ::SelectObject(hScratch, hOldFont);
}

}  // namespace DuiLib
