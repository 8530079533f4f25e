// What the drivers that time a window against an NSIS installer share: a
// millisecond clock, a process's peak working set, and the NSIS installer
// itself (its window, whether that is painted, its silent installation).
#pragma once

#include <windows.h>
#include <psapi.h>

#include <string>

#include "SetupE2e.h"

namespace nsis_peer {

inline LARGE_INTEGER Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

inline double Ms(const LARGE_INTEGER& a, const LARGE_INTEGER& b) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1000.0 * static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

inline unsigned long PeakKiB(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (h == nullptr) return 0;
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof(pmc);
    const BOOL ok = GetProcessMemoryInfo(h, &pmc, sizeof(pmc));
    CloseHandle(h);
    return ok ? static_cast<unsigned long>(pmc.PeakWorkingSetSize / 1024) : 0;
}

// The installer's visible dialog, or null.
inline HWND NsisWindow(DWORD pid) {
    HWND h = e2e::FindTopWindow(L"#32770", nullptr, pid);
    return h && IsWindowVisible(h) ? h : nullptr;
}

// Share of a window's client pixels in the dialog face colour.
inline double FaceShare(HWND h) {
    const e2e::Pixels px = e2e::Pixels::Grab(h);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const DWORD rgb = (static_cast<DWORD>(GetRValue(face)) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    long total = 0, same = 0;
    for (int y = 0; y < px.Height(); ++y)
        for (int x = 0; x < px.Width(); ++x, ++total)
            if ((px.At(x, y) & 0xFFFFFF) == rgb) ++same;
    return total > 0 ? static_cast<double>(same) / total : 0;
}

// The installer run silently into its own folder; ms until it ended.
inline bool NsisInstall(const std::wstring& exe, DWORD timeoutMs, double& ms) {
    e2e::RemoveTree(L"C:\\kbench_nsis");
    e2e::Process p;
    const LARGE_INTEGER t0 = Now();
    if (!p.Start(exe, L"/S", L"")) return false;
    if (p.WaitExit(timeoutMs) == STILL_ACTIVE) return false;
    ms = Ms(t0, Now());
    return true;
}

}  // namespace nsis_peer
