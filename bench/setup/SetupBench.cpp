// bench_setup <delivered setup folder> <NSIS installer> <runs>
//
// For each run, in turn for both installers, in the same Wine prefix:
//  - first window: from the process's start until its window is shown and
//    painted (the setup program's install button drawn; the NSIS dialog
//    visible), then the program is closed;
//  - installation: the setup program through its window ("立即安装" until
//    the finish page; nothing of the product runs, so the engine makes no
//    pause), the NSIS installer silently (/S) until it ends.
// Prints each run and the medians and ratios (setup / NSIS), where the
// setup program's first window spends its time (from its start-up trace,
// KELO_STARTUP_TRACE) and the peak working set of both programs.
//
// bench_setup <setup folder> <NSIS installer> <runs> window: the first
// windows only (no installations), for quicker repeated start-up figures.
//
// bench_setup memory <setup folder> <label>: one installation through the
// window; prints the setup program's peak working set.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "Product.h"
#include "NsisPeer.h"
#include "SetupE2e.h"
#include "StartupTraceFile.h"

using namespace e2e;
using namespace nsis_peer;

namespace {

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::wstring InstallFolder() { return ExpectedProgramFiles() + L"\\KeloPdfReader"; }

// Peak working set of a running process in KiB; 0 when it cannot be read.
std::wstring TraceFile() {
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"kelo_startup_trace.txt";
}

// Time from a process's creation to its entry function, in tenths of ms: a
// program that loads no library of its own (this one) shows what starting any
// process costs.
int SinceCreatedTenthsMs() {
    FILETIME created, exited, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    GetSystemTimeAsFileTime(&now);
    const auto v = [](const FILETIME& ft) {
        return static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    };
    return static_cast<int>((v(now) - v(created)) / 1000);
}

// The bare window: one plain window of the setup window's size, shown and
// painted, nothing else. Its first paint ends the process with the time
// since its creation.
int g_nBarePaintedTenthsMs = -1;

LRESULT CALLBACK BareWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hWnd, &ps);
        FillRect(hdc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        EndPaint(hWnd, &ps);
        if (g_nBarePaintedTenthsMs < 0) {
            g_nBarePaintedTenthsMs = SinceCreatedTenthsMs();
            PostQuitMessage(0);
        }
        return 0;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

int BareWindowTenthsMs() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = BareWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"KeloBenchBareWindow";
    if (!RegisterClassW(&wc)) return 0;
    HWND hWnd = CreateWindowExW(0, wc.lpszClassName, L"bare", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                                CW_USEDEFAULT, 710, 470, nullptr, nullptr, wc.hInstance, nullptr);
    if (hWnd == nullptr) return 0;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return g_nBarePaintedTenthsMs > 0 ? g_nBarePaintedTenthsMs : 0;
}

// Runs this program with one argument; its exit code is a time in tenths of ms.
bool SelfTimedMs(const wchar_t* mode, double& ms) {
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    Process p;
    if (!p.Start(self, mode, L"")) return false;
    const DWORD code = p.WaitExit(30000);
    if (code == STILL_ACTIVE) return false;
    ms = code / 10.0;
    return code > 0;
}

bool ProcessStartMs(double& ms) { return SelfTimedMs(L"--since-created", ms); }

bool BareWindowMs(double& ms) { return SelfTimedMs(L"--bare-window", ms); }

bool SetupFirstWindow(const std::wstring& folder, double& ms, std::map<std::string, double>& trace,
                      unsigned long& peakKiB) {
    ForgetInstallation();
    DeleteFileW(TraceFile().c_str());
    SetEnvironmentVariableW(L"KELO_STARTUP_TRACE", TraceFile().c_str());
    SetupRun run(folder);
    const LARGE_INTEGER t0 = Now();
    const bool started = run.Start();
    SetEnvironmentVariableW(L"KELO_STARTUP_TRACE", nullptr);
    if (!started) return false;
    if (!WaitFor([&] { return run.TealShareOf(L"btnInstall") > 0.5; }, 30000, 5)) return false;
    ms = Ms(t0, Now());
    peakKiB = PeakKiB(run.Proc().Pid());
    trace = bench::ReadStartupTrace(TraceFile());
    run.Click(L"closeBtn");
    return run.WaitExit(20000);
}

bool SetupInstall(const std::wstring& folder, double& ms, unsigned long* pPeakKiB = nullptr) {
    ForgetInstallation();
    RemoveTree(InstallFolder());
    SetupRun run(folder);
    if (!run.Start() || !run.WaitPage(Page::Folder, 30000)) return false;
    const LARGE_INTEGER t0 = Now();
    run.Click(L"btnInstall");
    if (!WaitFor([&] { return run.CurrentPage() == Page::Finish; }, 600000, 5)) return false;
    ms = Ms(t0, Now());
    if (pPeakKiB != nullptr) *pPeakKiB = PeakKiB(run.Proc().Pid());
    run.Click(L"closeBtn");
    return run.WaitExit(20000);
}

// ms: until the window answers once its first messages are done (its paint
// may still follow); paintedMs: until its pixels show it painted (the face
// colour over half its client area), as the setup program's are awaited.
bool NsisFirstWindow(const std::wstring& exe, double& ms, double& paintedMs, unsigned long& peakKiB) {
    Process p;
    const LARGE_INTEGER t0 = Now();
    if (!p.Start(exe, L"", L"")) return false;
    HWND h = nullptr;
    if (!WaitFor([&] { return (h = NsisWindow(p.Pid())) != nullptr; }, 30000, 5)) return false;
    DWORD_PTR r = 0;
    SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &r);
    ms = Ms(t0, Now());
    if (!WaitFor([&] { return FaceShare(h) > 0.5; }, 30000, 5)) return false;
    paintedMs = Ms(t0, Now());
    peakKiB = PeakKiB(p.Pid());
    p.Kill();
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && wcscmp(argv[1], L"--since-created") == 0) return SinceCreatedTenthsMs();
    if (argc == 2 && wcscmp(argv[1], L"--bare-window") == 0) return BareWindowTenthsMs();
    if (argc == 4 && wcscmp(argv[1], L"memory") == 0) {
        double ms = 0;
        unsigned long peak = 0;
        const bool ok = SetupInstall(argv[2], ms, &peak);
        ForgetInstallation();
        RemoveTree(InstallFolder());
        if (!ok) {
            fprintf(stderr, "bench: installation from %ls failed\n", argv[2]);
            return 1;
        }
        printf("setup peak working set, installing %ls files: %lu KiB (installation %.0f ms)\n", argv[3], peak, ms);
        return 0;
    }
    if (argc < 4) {
        fprintf(stderr, "usage: bench_setup <setup folder> <nsis installer> <runs>\n");
        return 2;
    }
    const std::wstring folder = argv[1];
    const std::wstring nsis = argv[2];
    const int runs = _wtoi(argv[3]);
    const bool windowOnly = argc > 4 && wcscmp(argv[4], L"window") == 0;
    std::vector<double> kWin, kInst, nWin, nPainted, nInst, procStart, bare;
    std::map<std::string, std::vector<double>> traces;
    unsigned long kPeak = 0, nPeak = 0;
    for (int i = 0; i < runs; ++i) {
        double a = 0, b = 0, c = 0, c2 = 0, d = 0, e = 0, f = 0;
        std::map<std::string, double> trace;
        if (!SetupFirstWindow(folder, a, trace, kPeak) || (!windowOnly && !SetupInstall(folder, b)) ||
            !NsisFirstWindow(nsis, c, c2, nPeak) || (!windowOnly && !NsisInstall(nsis, 120000, d)) || !ProcessStartMs(e) ||
            !BareWindowMs(f)) {
            fprintf(stderr, "bench: run %d failed\n", i + 1);
            return 1;
        }
        printf(
            "run %d: setup first window %.0f ms, install %.0f ms; nsis first window %.0f ms (painted %.0f ms), "
            "install %.0f ms\n",
            i + 1, a, b, c, c2, d);
        fflush(stdout);
        for (const auto& t : trace) traces[t.first].push_back(t.second);
        procStart.push_back(e);
        bare.push_back(f);
        kWin.push_back(a);
        kInst.push_back(b);
        nWin.push_back(c);
        nPainted.push_back(c2);
        nInst.push_back(d);
    }
    ForgetInstallation();
    RemoveTree(InstallFolder());
    bench::PrintFigure("setup first window", kWin, "ms");
    bench::PrintFigure("nsis first window", nWin, "ms");
    bench::PrintFigure("bare window", bare, "ms");
    bench::PrintFigure("setup installation", kInst, "ms");
    bench::PrintFigure("nsis installation", nInst, "ms");
    printf("median first window: setup %.0f ms, nsis %.0f ms, ratio %.2f\n", Median(kWin), Median(nWin),
           Median(kWin) / Median(nWin));
    printf("median first window with nsis's pixels awaited as the setup program's: nsis %.0f ms, ratio %.2f\n",
           Median(nPainted), Median(kWin) / Median(nPainted));
    printf(
        "median bare window (a program showing and painting one plain window, nothing else): %.0f ms = %.2fx "
        "nsis, %.2fx setup\n",
        Median(bare), Median(bare) / Median(nWin), Median(bare) / Median(kWin));
    // Where the setup program's first window goes, medians over the runs.
    const auto med = [&](const char* key) { return Median(traces[key]); };
    const double start = Median(procStart);
    const double entry = med("mark entry");
    const double painted = med("mark painted");
    const double phases =
        med("phase archive") + med("phase xml") + med("phase images") + med("phase shadow") + med("phase paint");
    printf("setup first window, from its start-up trace (median ms since the process was created):\n");
    printf("  process start (a program without libraries of its own) %6.1f\n", start);
    printf("  DLL loading and static initialisation               %6.1f\n", entry - start);
    printf("  skin archive                                        %6.1f\n", med("phase archive"));
    printf("  XML layout and its controls                         %6.1f\n", med("phase xml"));
    printf("  images                                              %6.1f\n", med("phase images"));
    printf("  shadow                                              %6.1f\n", med("phase shadow"));
    printf("  first paint                                         %6.1f\n", med("phase paint"));
    printf("  other work in WinMain before the paint              %6.1f\n", painted - entry - phases);
    printf("  = painted                                           %6.1f (window created %.1f, shown %.1f)\n", painted,
           med("mark created"), med("mark shown"));
    // Every named moment in the order reached, with the time since the one before.
    std::vector<std::pair<double, std::string>> marks;
    for (const auto& t : traces)
        if (t.first.compare(0, 5, "mark ") == 0) marks.emplace_back(Median(t.second), t.first.substr(5));
    std::sort(marks.begin(), marks.end());
    printf("  moments (median ms since the process was created, +ms since the moment before):\n");
    double before = start;
    for (const auto& m : marks) {
        printf("    %-20s %6.1f  +%6.1f\n", m.second.c_str(), m.first, m.first - before);
        before = m.first;
    }
    printf("peak working set at the first window: setup %lu KiB, nsis %lu KiB\n", kPeak, nPeak);
    if (!windowOnly)
        printf("median installation: setup %.0f ms, nsis %.0f ms, ratio %.2f\n", Median(kInst), Median(nInst),
               Median(kInst) / Median(nInst));
    return 0;
}
