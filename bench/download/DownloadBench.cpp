// bench_download <starter> <NSIS installer> <runs>
//
// For each run, in turn for both one-file installers, in the same Wine prefix:
//  - first window: from the process's start until the wizard is shown and
//    painted (the setup program's install button drawn, after the starter
//    unpacked the folder and started it; the NSIS dialog's face over half of
//    it), then closed;
//  - installation: from the process's start until the installation is done,
//    both silently as a deployment tool starts them (/S), until the process
//    ends (the starter after its setup program ended and the unpacked folder
//    is removed).
// Prints each run and the figures (medians) that run.sh turns into ratios.
//
// bench_download memory <starter> <label>: the starter's peak working set
// once the wizard it started is painted (the unpacking is done then).
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "Product.h"
#include "NsisPeer.h"
#include "SetupE2e.h"

using namespace e2e;
using namespace nsis_peer;

namespace {

std::wstring InstallFolder() { return ExpectedProgramFiles() + L"\\KeloPdfReader"; }

// Starts the starter, waits for the painted wizard (ms since the start).
bool StarterWindow(SetupRun& run, const std::wstring& starter, LARGE_INTEGER& t0, double& ms) {
    t0 = Now();
    if (!run.StartProgram(starter, L"", L"")) return false;
    if (!WaitFor([&] { return run.TealShareOf(L"btnInstall") > 0.5; }, 60000, 5)) return false;
    ms = Ms(t0, Now());
    return true;
}

bool StarterFirstWindow(const std::wstring& starter, double& ms) {
    ForgetInstallation();
    SetupRun run(L"");
    LARGE_INTEGER t0;
    if (!StarterWindow(run, starter, t0, ms)) return false;
    run.Click(L"closeBtn");
    return run.Launcher().WaitExit(30000) != STILL_ACTIVE;
}

// Counts only an installation that ended with 0 and left the reader in place.
bool StarterInstall(const std::wstring& starter, double& ms) {
    ForgetInstallation();
    RemoveTree(InstallFolder());
    Process p;
    const LARGE_INTEGER t0 = Now();
    if (!p.Start(starter, L"/S", L"")) return false;
    const DWORD code = p.WaitExit(600000);
    ms = Ms(t0, Now());
    if (code == STILL_ACTIVE) p.Kill();
    return code == 0 && FileExists(InstallFolder() + L"\\" + Product::kMainExe);
}

bool NsisFirstWindow(const std::wstring& exe, double& ms) {
    Process p;
    const LARGE_INTEGER t0 = Now();
    if (!p.Start(exe, L"", L"")) return false;
    HWND h = nullptr;
    if (!WaitFor([&] { return (h = NsisWindow(p.Pid())) != nullptr; }, 30000, 5)) return false;
    if (!WaitFor([&] { return FaceShare(h) > 0.5; }, 30000, 5)) return false;
    ms = Ms(t0, Now());
    p.Kill();
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && wcscmp(argv[1], L"memory") == 0) {
        ForgetInstallation();
        SetupRun run(L"");
        LARGE_INTEGER t0;
        double ms = 0;
        const bool ok = StarterWindow(run, argv[2], t0, ms);
        const unsigned long peak = ok ? PeakKiB(run.Launcher().Pid()) : 0;
        if (ok) {
            run.Click(L"closeBtn");
            run.Launcher().WaitExit(30000);
        }
        if (!ok || peak == 0) {
            fprintf(stderr, "bench: the starter %ls did not bring up the wizard\n", argv[2]);
            return 1;
        }
        printf("figure starter peak working set %ls: median %lu KiB (min-max %lu-%lu KiB, 1 runs)\n", argv[3], peak,
               peak, peak);
        return 0;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: bench_download <starter> <nsis installer> <runs>\n");
        return 2;
    }
    const std::wstring starter = argv[1], nsis = argv[2];
    const int runs = _wtoi(argv[3]);
    std::vector<double> sWin, sInst, nWin, nInst;
    for (int i = 0; i < runs; ++i) {
        double a = 0, b = 0, c = 0, d = 0;
        if (!StarterFirstWindow(starter, a) || !NsisFirstWindow(nsis, c) || !StarterInstall(starter, b) ||
            !NsisInstall(nsis, 300000, d)) {
            fprintf(stderr, "bench: run %d failed\n", i + 1);
            return 1;
        }
        printf("run %d: starter first window %.0f ms, installed %.0f ms; nsis first window %.0f ms, installed %.0f ms\n",
               i + 1, a, b, c, d);
        fflush(stdout);
        sWin.push_back(a);
        sInst.push_back(b);
        nWin.push_back(c);
        nInst.push_back(d);
    }
    ForgetInstallation();
    RemoveTree(InstallFolder());
    RemoveTree(L"C:\\kbench_nsis");
    bench::PrintFigure("starter first window", sWin, "ms");
    bench::PrintFigure("nsis first window", nWin, "ms");
    bench::PrintFigure("starter installation", sInst, "ms");
    bench::PrintFigure("nsis installation", nInst, "ms");
    return 0;
}
