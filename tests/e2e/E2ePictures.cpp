/*
 * Takes pictures of the screen for the tests: raw pixels of a rectangle for comparisons, and PNG
 * files written into the artefacts folder. GrabScreen copies a rectangle of the screen into a
 * memory bitmap. SaveScreenshot, WaitPictureSettles and CapturePixels call it on a window's
 * rectangle, raising the window above the others around the grab where asked. SaveScreenshot hands
 * the pixels to a small PNG writer built on zlib. MakeBackdrop puts a black window behind a
 * window, so what shows through a translucent one is the same on each run.
 */
#include "E2ePictures.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "E2eFiles.h"
#include "E2eWindows.h"

namespace e2e {

std::vector<DWORD> GrabScreen(const RECT& rc) {
    // An empty or inverted rectangle gives no pixels and makes no GDI calls.
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    std::vector<DWORD> px;
    if (w <= 0 || h <= 0) return px;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    // A negative height makes the bitmap top-down, so the first row in memory is the top of the
    // rectangle.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp) {
        HGDIOBJ old = SelectObject(mem, bmp);
        // CAPTUREBLT takes layered windows too, such as translucent ones.
        BitBlt(mem, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY | CAPTUREBLT);
        // Drawing must be finished before the bits are read.
        GdiFlush();
        // w*h values, row by row: a 3 by 2 rectangle gives 6.
        px.assign(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + static_cast<size_t>(w) * h);
        // The top byte is not colour; clearing it lets two grabs of the same picture compare
        // equal.
        for (DWORD& p : px) p &= 0x00FFFFFF;
        SelectObject(mem, old);
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return px;
}

namespace {

// PNG numbers are big-endian, most significant byte first.
void PutBigEndian(std::string& out, uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
    // The length counts only the data, while the CRC covers the four type letters and the data.
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    PutBigEndian(out, static_cast<uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A PNG written here with zlib rather than through the imaging component:
// no COM in the test, and nothing loaded from a folder a test plants DLLs in.
std::string EncodePng(const std::vector<DWORD>& px, int w, int h) {
    std::string raw;
    // Each row is one filter byte plus three bytes per pixel, so 2 by 2 pixels take 2*(1+6) = 14
    // bytes.
    raw.reserve(static_cast<size_t>(h) * (1 + 3 * w));
    for (int y = 0; y < h; ++y) {
        // Filter type 0: the row is stored as it is.
        raw += '\0';
        for (int x = 0; x < w; ++x) {
            const DWORD p = px[static_cast<size_t>(y) * w + x];
            // 0x00RRGGBB gives red, green and blue bytes in that order.
            raw += static_cast<char>((p >> 16) & 0xFF);
            raw += static_cast<char>((p >> 8) & 0xFF);
            raw += static_cast<char>(p & 0xFF);
        }
    }
    // compressBound is the worst case. The string is cut to the real length after compress2, which
    // runs at level 6.
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    std::string z(zlen, '\0');
    compress2(reinterpret_cast<Bytef*>(&z[0]), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    z.resize(zlen);
    std::string ihdr;
    PutBigEndian(ihdr, static_cast<uint32_t>(w));
    PutBigEndian(ihdr, static_cast<uint32_t>(h));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", ihdr);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", std::string());
    return png;
}

void SetTopmost(HWND hWnd, bool bTopmost) {
    SetWindowPos(hWnd, bTopmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

}  // namespace

bool SaveScreenshot(HWND hWnd, const std::wstring& name, int margin, DWORD settleMs, Raise raise) {
    const std::wstring dir = ArtifactsDir();
    // Without an artefacts folder nothing is taken and the call fails.
    if (dir.empty() || !IsWindow(hWnd)) return false;
    if (raise == Raise::OnTop) SetTopmost(hWnd, true);
    // Let the window finish painting what the last input changed.
    PumpFor(settleMs);
    RECT rc = {};
    GetWindowRect(hWnd, &rc);
    // The rectangle grows by margin on every side, so the picture is 2*margin wider and taller
    // than the window.
    InflateRect(&rc, margin, margin);
    const std::vector<DWORD> px = GrabScreen(rc);
    // Topmost is taken off right after the grab, before the file is written.
    if (raise == Raise::OnTop) SetTopmost(hWnd, false);
    if (px.empty()) return false;
    return WriteFileBytes(dir + L"\\" + name + L".png", EncodePng(px, rc.right - rc.left, rc.bottom - rc.top));
}

bool WaitPictureSettles(HWND hWnd, DWORD timeoutMs) {
    // The same timeoutMs bounds this wait and the one below, so the whole call can take up to
    // twice it.
    if (!WaitAnswers(hWnd, timeoutMs)) return false;
    std::vector<DWORD> last;
    return WaitFor(
        [&] {
            RECT rc = {};
            GetWindowRect(hWnd, &rc);
            std::vector<DWORD> now = GrabScreen(rc);
            // The first look can never match and an empty grab never counts, so at least two grabs
            // 100 ms apart must agree.
            const bool bSame = !last.empty() && now == last;
            last.swap(now);
            return bSame;
        },
        timeoutMs, 100);
}

std::vector<DWORD> CapturePixels(HWND hWnd) {
    // Other test programs may show their windows on the same screen.
    SetTopmost(hWnd, true);
    // Time for the raised window to repaint.
    PumpFor(300);
    RECT rc = {};
    GetWindowRect(hWnd, &rc);
    std::vector<DWORD> px = GrabScreen(rc);
    SetTopmost(hWnd, false);
    return px;
}

HWND MakeBackdrop(HWND hAbove, int margin) {
    RECT rc = {};
    GetWindowRect(hAbove, &rc);
    InflateRect(&rc, margin, margin);
    // Without activation the backdrop does not take the focus from the window under test.
    HWND h = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"STATIC", L"",
                             WS_POPUP | WS_VISIBLE | SS_BLACKRECT, rc.left, rc.top, rc.right - rc.left,
                             rc.bottom - rc.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The window is made topmost after the backdrop, so it lands above it among the topmost
    // windows.
    SetTopmost(hAbove, true);
    PumpFor(300);
    return h;
}

}  // namespace e2e
