// The updater's run against the extraction alone, in turns, under the same
// Wine prefix: for each run a fresh installation folder with the package in
// its "Update" folder, the updater copied into a folder of its own (as the
// application starts it) and started elevated with the installation folder;
// the time from its start to its exit, less the engine's fixed waits, is set
// against CZipManager unpacking the same package into a fresh folder.
//
// The updater's peak working set is sampled while it runs, for this package
// and for a small one of the same mix: it must not grow with the package.
//
// usage: update_bench.exe <package.zip> <small package.zip> <bin folder> <work folder> <runs> [earlier zip_bench.exe]
// With an earlier build's zip_bench.exe, its plain extraction of the same
// package (its memory mode: a process of its own, timed inside) takes its
// turn in every run as well.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "PackageFile.h"
#include "PathUtils.h"
#include "Product.h"
#include "RegSettings.h"
#include "StartupTraceFile.h"
#include "UpdateStage.h"

namespace {

using bench::Median;
using bench::Now;
using bench::RemoveTree;
using bench::TimeExtraction;

// The engine's fixed waits on a successful run: 1 s before ending the
// application, 3 s before its first report, 1 s before the extraction
// report and 2 s after it, 1 s before the final report.
const double kFixedWaits = 8.0;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Ends the application that the updater restarted.
void EndApplication() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe = {};
    pe.dwSize = sizeof(pe);
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        if (_wcsicmp(pe.szExeFile, L"KeloPdfReader.exe") != 0) continue;
        HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID);
        if (!h) continue;
        TerminateProcess(h, 0);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
    CloseHandle(snap);
}

// Waits for the process to end, sampling its peak working set meanwhile
// (the system keeps the peak; sampling only has to see it before the exit).
void WaitSamplingPeak(HANDLE process, SIZE_T* peak) {
    *peak = 0;
    for (;;) {
        PROCESS_MEMORY_COUNTERS pmc = {};
        pmc.cb = sizeof(pmc);
        if (GetProcessMemoryInfo(process, &pmc, sizeof(pmc))) *peak = std::max(*peak, pmc.PeakWorkingSetSize);
        if (WaitForSingleObject(process, 20) != WAIT_TIMEOUT) return;
    }
}

// Seconds since midnight of a local time.
double DaySeconds(const SYSTEMTIME& t) {
    return t.wHour * 3600.0 + t.wMinute * 60.0 + t.wSecond + t.wMilliseconds / 1000.0;
}

// The time of the last line of update.log that carries the marker, in
// seconds since midnight; -1 without one.
double LastLogLineTime(const char* marker) {
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    const std::string text = ReadFileBytes(std::wstring(temp) + Product::kLogFolderName + L"\\" + Product::kUpdateLog);
    const size_t at = text.rfind(marker);
    if (at == std::string::npos) return -1;
    const size_t lineStart = text.rfind('\n', at);
    SYSTEMTIME t = {};
    int y, mo, d, h, mi, sec, ms;
    if (sscanf(text.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1), "[%*d][%d-%d-%d %d:%d:%d.%d]", &y,
               &mo, &d, &h, &mi, &sec, &ms) != 7)
        return -1;
    t.wHour = (WORD)h;
    t.wMinute = (WORD)mi;
    t.wSecond = (WORD)sec;
    t.wMilliseconds = (WORD)ms;
    return DaySeconds(t);
}

// One updater run; -1 when it could not be started or failed. With a trace
// file, the updater writes its start-up trace there.
double RunUpdater(const std::wstring& package, const std::wstring& bin, const std::wstring& inst,
                  const std::wstring& updaterDir, SIZE_T* peak, const std::wstring& trace = std::wstring(),
                  double* tailSeconds = nullptr) {
    CreateDirectoryW(inst.c_str(), nullptr);
    CreateDirectoryW((inst + L"\\Update").c_str(), nullptr);
    CreateDirectoryW(updaterDir.c_str(), nullptr);
    if (!CopyFileW((bin + L"\\KeloPdfReader.exe").c_str(), (inst + L"\\KeloPdfReader.exe").c_str(), FALSE) ||
        !CopyFileW(package.c_str(), (inst + L"\\Update\\Update.zip").c_str(), FALSE) ||
        !CopyFileW((bin + L"\\Update.exe").c_str(), (updaterDir + L"\\Update.exe").c_str(), FALSE) ||
        !CopyFileW((bin + L"\\DuiLib.dll").c_str(), (updaterDir + L"\\DuiLib.dll").c_str(), FALSE)) {
        fprintf(stderr, "cannot prepare the run (error %lu)\n", GetLastError());
        return -1;
    }
    // The updater acts only on the installation that the product key records.
    if (!WriteProductValue(Product::kValInstallDir, inst.c_str())) {
        fprintf(stderr, "cannot record the installation (error %lu)\n", GetLastError());
        return -1;
    }
    const std::wstring exe = updaterDir + L"\\Update.exe";
    const std::wstring args = L"\"" + inst + L"\"";
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof(sei);
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    sei.lpVerb = L"runas";
    sei.lpFile = exe.c_str();
    sei.lpParameters = args.c_str();
    sei.lpDirectory = updaterDir.c_str();
    sei.nShow = SW_SHOWNORMAL;
    if (!trace.empty()) {
        DeleteFileW(trace.c_str());
        SetEnvironmentVariableW(L"KELO_STARTUP_TRACE", trace.c_str());
    }
    double t0 = Now();
    const BOOL started = ShellExecuteExW(&sei);
    SetEnvironmentVariableW(L"KELO_STARTUP_TRACE", nullptr);
    if (!started || !sei.hProcess) {
        fprintf(stderr, "the updater could not be started (error %lu)\n", GetLastError());
        return -1;
    }
    WaitSamplingPeak(sei.hProcess, peak);
    double t = Now() - t0;
    SYSTEMTIME ended;
    GetLocalTime(&ended);
    // From the line the updater logs as it restarts the application to its exit.
    const double restartLogged = LastLogLineTime("CUpdateDlg::StartMainExe");
    if (tailSeconds != nullptr) *tailSeconds = restartLogged < 0 ? -1 : DaySeconds(ended) - restartLogged;
    DWORD code = 1;
    GetExitCodeProcess(sei.hProcess, &code);
    CloseHandle(sei.hProcess);
    EndApplication();
    // Done means unpacked and the package folder removed.
    if (code != 0 || Exists(inst + L"\\Update")) {
        fprintf(stderr, "the updater ended with %lu%s\n", code, Exists(inst + L"\\Update") ? ", package left" : "");
        return -1;
    }
    // Let the self-deletion finish before the next run measures anything.
    for (int i = 0; i < 100 && Exists(updaterDir); ++i) Sleep(100);
    return t;
}

// The updater started without an argument ends at once with -1: what
// starting an elevated program costs by itself.
double RunBareStart(const std::wstring& bin) {
    const std::wstring exe = bin + L"\\Update.exe";
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof(sei);
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    sei.lpVerb = L"runas";
    sei.lpFile = exe.c_str();
    sei.nShow = SW_SHOWNORMAL;
    double t0 = Now();
    if (!ShellExecuteExW(&sei) || !sei.hProcess) return -1;
    WaitForSingleObject(sei.hProcess, INFINITE);
    double t = Now() - t0;
    CloseHandle(sei.hProcess);
    return t;
}

// The engine's own steps on the same package, without the program around
// them: checks and unpacking beside a fresh installation, the switch, and
// the clean-up (backups, staging folder and the package folder).
struct StagePhases {
    double stage = -1, swap = 0, cleanup = 0;
};

StagePhases TimeStagePhases(const std::wstring& package, const std::wstring& inst) {
    StagePhases p;
    CreateDirectoryW(inst.c_str(), nullptr);
    const std::wstring updateFolder = inst + L"\\Update";
    CreateDirectoryW(updateFolder.c_str(), nullptr);
    const std::wstring zip = updateFolder + L"\\Update.zip";
    if (!CopyFileW(package.c_str(), zip.c_str(), FALSE)) return p;
    CUpdateStage stage(inst);
    const double t0 = Now();
    CPackageFile held(zip);
    if (!stage.OpenPackage(held) || !stage.Stage(held)) return p;
    const double t1 = Now();
    if (!stage.Switch()) return p;
    const double t2 = Now();
    held.Close();
    stage.Finish();
    RemoveDirTree(updateFolder);
    const double t3 = Now();
    p.stage = t1 - t0;
    p.swap = t2 - t1;
    p.cleanup = t3 - t2;
    return p;
}

// An earlier build's extraction of the package into folder, in a process of
// its own: the seconds it reports (extraction_s=), -1 when it failed.
double RunEarlierExtraction(const std::wstring& zipBench, const std::wstring& package, const std::wstring& folder) {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::wstring cmd = L"\"" + zipBench + L"\" memory \"" + package + L"\" \"" + folder + L"\"";
    const BOOL started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    std::string out;
    char chunk[512];
    DWORD got = 0;
    while (started && ReadFile(readEnd, chunk, sizeof(chunk), &got, nullptr) && got) out.append(chunk, got);
    CloseHandle(readEnd);
    if (!started) return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    const size_t at = out.find("extraction_s=");
    if (code != 0 || at == std::string::npos) return -1;
    return atof(out.c_str() + at + 13);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6 && argc != 7) {
        fprintf(stderr,
                "usage: update_bench.exe <package.zip> <small package.zip> <bin folder> <work folder> <runs> "
                "[earlier zip_bench.exe]\n");
        return 2;
    }
    const std::wstring earlierZipBench = argc == 7 ? argv[6] : L"";
    const std::wstring package = argv[1], small = argv[2], bin = argv[3], work = argv[4];
    const int runs = _wtoi(argv[5]);
    CreateDirectoryW(work.c_str(), nullptr);
    const std::wstring inst = work + L"\\inst", updaterDir = work + L"\\KeloUpdate_bench", alone = work + L"\\alone";
    std::vector<SIZE_T> peaks;

    std::vector<double> earlier;
    std::vector<double> updater, extraction, bare, staged, swapped, cleaned, window, tail;
    const std::wstring traceFile = work + L"\\startup_trace.txt";
    for (int r = 0; r < runs; ++r) {
        RemoveTree(inst);
        RemoveTree(alone);
        BOOL ok = FALSE;
        double tUpdater, tAlone;
        SIZE_T peak = 0;
        // Alternate which goes first, so that neither always finds a warm cache.
        double tTail = -1;
        if (r % 2 == 0) {
            tUpdater = RunUpdater(package, bin, inst, updaterDir, &peak, traceFile, &tTail);
            tAlone = TimeExtraction(package, alone, &ok);
        } else {
            tAlone = TimeExtraction(package, alone, &ok);
            tUpdater = RunUpdater(package, bin, inst, updaterDir, &peak, traceFile, &tTail);
        }
        if (tTail >= 0) tail.push_back(tTail);
        if (!earlierZipBench.empty()) {
            const std::wstring old = work + L"\\old";
            const double tEarlier = RunEarlierExtraction(earlierZipBench, package, old);
            RemoveTree(old);
            if (tEarlier < 0) {
                fprintf(stderr, "run %d failed: the earlier build's extraction\n", r + 1);
                return 1;
            }
            earlier.push_back(tEarlier);
        }
        if (tUpdater < 0 || !ok) {
            fprintf(stderr, "run %d failed: updater %s, extraction %d (0x%08lx)\n", r + 1,
                    tUpdater < 0 ? "failed" : "ok", ok, (unsigned long)GetZipLastResult());
            return 1;
        }
        const double tBare = RunBareStart(bin);
        RemoveTree(inst);
        const StagePhases phases = TimeStagePhases(package, inst);
        if (phases.stage < 0) {
            fprintf(stderr, "run %d failed: the engine's steps alone\n", r + 1);
            return 1;
        }
        // From the entry function to the worker's start (ms in the trace): the
        // part of the window's making that the engine waits for; what comes
        // before the entry is part of the bare start, the first paint comes
        // while the worker waits.
        std::map<std::string, double> trace = bench::ReadStartupTrace(traceFile);
        if (trace.count("mark entry") && trace.count("mark worker"))
            window.push_back((trace["mark worker"] - trace["mark entry"]) / 1000.0);
        staged.push_back(phases.stage);
        swapped.push_back(phases.swap);
        cleaned.push_back(phases.cleanup);
        printf("run %d: updater %.3f s (%.3f s without its fixed waits), extraction alone %.3f s, bare start %.3f s\n",
               r + 1, tUpdater, tUpdater - kFixedWaits, tAlone, tBare);
        fflush(stdout);
        updater.push_back(tUpdater - kFixedWaits);
        extraction.push_back(tAlone);
        bare.push_back(tBare);
        peaks.push_back(peak);
    }
    bench::PrintFigure("updater without its fixed waits", updater);
    bench::PrintFigure("extraction alone", extraction);
    if (!earlier.empty()) bench::PrintFigure("earlier build's plain extraction", earlier);
    bench::PrintFigure("bare start", bare);
    bench::PrintFigure("checks and unpacking beside the installation", staged);
    bench::PrintFigure("switch", swapped);
    bench::PrintFigure("clean-up", cleaned);
    bench::PrintFigure("window to the worker's start", window);
    bench::PrintFigure("restart of the application to the exit", tail);
    const double mu = Median(updater), me = Median(extraction);
    printf("median updater without its fixed waits %.3f s, median extraction alone %.3f s\n", mu, me);
    printf("updater time relative to the extraction alone: %.2fx; the rest of the update costs %.3f s\n", mu / me,
           mu - me);
    // Where the time goes: the engine's steps timed alone, medians.
    const double tBare = Median(bare), tStage = Median(staged), tSwap = Median(swapped), tClean = Median(cleaned);
    const double tWindow = window.empty() ? 0 : Median(window);
    printf("the updater's time, by the engine's steps timed alone on the same package (medians):\n");
    printf("  starting an elevated program and letting it end (bare start)          %.3f s\n", tBare);
    printf(
        "  checks and unpacking beside the installation                          %.3f s"
        " (the extraction alone: %.3f s)\n",
        tStage, me);
    printf("  the switch into the installation                                      %.3f s\n", tSwap);
    printf("  removing the staging, backup and package folders                      %.3f s\n", tClean);
    printf("  the window, from the entry function to the worker's start (start-up trace) %.3f s\n", tWindow);
    const double tTail = tail.empty() ? 0 : Median(tail);
    printf("  from the application's restart to the exit (update.log to the exit)  %.3f s\n", tTail);
    printf("  the rest: reports, version, ending the application, fixed waits' slack %.3f s\n",
           mu - tBare - tStage - tSwap - tClean - tWindow - tTail);

    // The same mix, 20 entries: the updater's memory must not follow the package.
    RemoveTree(inst);
    SIZE_T smallPeak = 0;
    if (RunUpdater(small, bin, inst, updaterDir, &smallPeak) < 0) {
        fprintf(stderr, "the small package's run failed\n");
        return 1;
    }
    std::sort(peaks.begin(), peaks.end());
    const SIZE_T largePeak = peaks[peaks.size() / 2];
    printf(
        "updater peak working set: %.1f MB with the large package (median), %.1f MB with the small one; "
        "ratio %.2f\n",
        largePeak / 1048576.0, smallPeak / 1048576.0, smallPeak ? (double)largePeak / smallPeak : 0.0);
    RemoveTree(work);
    return 0;
}
