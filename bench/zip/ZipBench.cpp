// Extraction of one package by CZipManager, by minizip's miniunz and by
// Info-ZIP's unzip.exe, in turns, in the same Wine prefix and process tree;
// medians of the runs and their spread.
//
// usage: zip_bench.exe <package.zip> <checks-only.zip> <miniunz.exe> <work folder> <runs> <unzip.exe>
//        zip_bench.exe memory <package.zip> <folder>  (one extraction: peak working set, processor time)
//        zip_bench.exe marked <package.zip> <folder>  (one extraction between two marks)
//        zip_bench.exe marked-floor <tree folder> <folder>  (the tree written from memory between two marks)
// The marks are calls of SwitchToThread (NtYieldExecution), which nothing
// else in these runs makes: a trace of the calls into the system (Wine's
// relay channel for ntdll) counts those between them.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "Owners.h"

namespace {

using bench::Median;
using bench::Now;
using bench::RemoveTree;
using bench::TimeExtraction;

// Files and total bytes below a folder.
void Count(const std::wstring& path, long long* files, long long* bytes) {
    WIN32_FIND_DATAW fd;
    ScopedFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &fd));
    if (!find) return;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            Count(path + L"\\" + name, files, bytes);
        } else {
            ++*files;
            *bytes += ((long long)fd.nFileSizeHigh << 32) | fd.nFileSizeLow;
        }
    } while (FindNextFileW(find.Get(), &fd));
}

// Runs a console program with its output thrown away; seconds from its
// creation to its exit, *code its exit code.
double RunTool(std::wstring cmd, DWORD* code) {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = nul;
    si.hStdError = nul;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi = {};
    double t0 = Now();
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(nul);
        *code = (DWORD)-1;
        return 0;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    double t = Now() - t0;
    GetExitCodeProcess(pi.hProcess, code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(nul);
    return t;
}

double RunMiniunz(const std::wstring& miniunz, const std::wstring& package, const std::wstring& root, DWORD* code) {
    return RunTool(L"\"" + miniunz + L"\" -x -o \"" + package + L"\" -d \"" + root + L"\"", code);
}

// Info-ZIP's unzip: quietly, overwriting, below root (which it creates).
double RunInfoZip(const std::wstring& unzip, const std::wstring& package, const std::wstring& root, DWORD* code) {
    return RunTool(L"\"" + unzip + L"\" -qq -o \"" + package + L"\" -d \"" + root + L"\"", code);
}

// One file of an unpacked tree, relative to its root.
struct TreeFile {
    std::wstring strPath;
    unsigned long long ullSize;
};

void ListFiles(const std::wstring& root, const std::wstring& rel, std::vector<TreeFile>* out) {
    WIN32_FIND_DATAW fd;
    ScopedFindHandle find(FindFirstFileW((root + L"\\" + rel + L"*").c_str(), &fd));
    if (!find) return;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ListFiles(root, rel + name + L"\\", out);
        else
            out->push_back({rel + name, ((unsigned long long)fd.nFileSizeHigh << 32) | fd.nFileSizeLow});
    } while (FindNextFileW(find.Get(), &fd));
}

// What writing the same tree costs in this Wine prefix with nothing read or
// inflated: the calls the extraction makes per file (folder, create, 64 KB
// writes, times, close), with bytes from memory. No extractor running here
// can be faster than this.
double WriteTree(const std::vector<TreeFile>& files, const std::wstring& root) {
    static char piece[65536];
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    double t0 = Now();
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring lastFolder;
    for (const TreeFile& f : files) {
        std::wstring path = root + L"\\" + f.strPath;
        std::wstring folder = path.substr(0, path.rfind(L'\\'));
        if (folder != lastFolder) {
            for (size_t at = root.size() + 1; (at = folder.find(L'\\', at)) != std::wstring::npos; ++at)
                CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
            CreateDirectoryW(folder.c_str(), nullptr);
            lastFolder = folder;
        }
        AutoCloseHandle file(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid()) return -1;
        for (unsigned long long left = f.ullSize; left;) {
            DWORD n = left < sizeof(piece) ? (DWORD)left : (DWORD)sizeof(piece), written = 0;
            if (!WriteFile(file.Get(), piece, n, &written, nullptr) || written != n) return -1;
            left -= n;
        }
        SetFileTime(file.Get(), &ft, &ft, &ft);
    }
    return Now() - t0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && wcscmp(argv[1], L"marked") == 0) {
        BOOL ok = FALSE;
        SwitchToThread();
        TimeExtraction(argv[2], argv[3], &ok);
        SwitchToThread();
        RemoveTree(argv[3]);
        return ok ? 0 : 1;
    }
    if (argc == 4 && wcscmp(argv[1], L"marked-floor") == 0) {
        std::vector<TreeFile> tree;
        ListFiles(argv[2], L"", &tree);
        SwitchToThread();
        const double t = WriteTree(tree, argv[3]);
        SwitchToThread();
        RemoveTree(argv[3]);
        return tree.empty() || t < 0 ? 1 : 0;
    }
    // memory <package.zip> <folder>: one extraction in a process of its own,
    // whose peak working set is CZipManager's.
    if (argc == 4 && wcscmp(argv[1], L"memory") == 0) {
        BOOL ok = FALSE;
        const double t = TimeExtraction(argv[2], argv[3], &ok);
        PROCESS_MEMORY_COUNTERS pmc = {};
        pmc.cb = sizeof(pmc);
        GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
        RemoveTree(argv[3]);
        if (!ok) {
            fprintf(stderr, "the extraction failed (0x%08lx)\n", (unsigned long)GetZipLastResult());
            return 1;
        }
        // The process's own processor time: inflating, checksums, checks.
        FILETIME created, exited, kernel, user;
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        const auto secs = [](const FILETIME& ft) {
            return (double)((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 1e7;
        };
        printf("peak_ws_kb=%lu extraction_s=%.3f user_s=%.3f kernel_s=%.3f\n",
               (unsigned long)(pmc.PeakWorkingSetSize / 1024), t, secs(user), secs(kernel));
        return 0;
    }
    if (argc != 7) {
        fprintf(stderr,
                "usage: zip_bench.exe <package.zip> <checks-only.zip> <miniunz.exe> <work folder> <runs> "
                "<unzip.exe>\n"
                "       zip_bench.exe memory <package.zip> <folder>\n");
        return 2;
    }
    std::wstring package = argv[1], checksOnly = argv[2], miniunz = argv[3], work = argv[4], infoZip = argv[6];
    int runs = _wtoi(argv[5]);
    CreateDirectoryW(work.c_str(), nullptr);

    std::vector<double> ours, theirs, infoZips, checks, floor;
    std::vector<TreeFile> tree;
    for (int r = 0; r < runs; ++r) {
        std::wstring a = work + L"\\ours", b = work + L"\\miniunz", c = work + L"\\checks", d = work + L"\\floor",
                     e = work + L"\\infozip";
        for (const std::wstring& folder : {a, b, c, d, e}) RemoveTree(folder);
        CreateDirectoryW(b.c_str(), nullptr);  // miniunz changes into it

        BOOL ok = FALSE;
        // Rotate which tool goes first, so that none always finds a warm cache.
        double tOurs = 0, tTheirs = 0, tInfoZip = 0;
        DWORD code = 0, infoZipCode = 0;
        for (int k = 0; k < 3; ++k) {
            switch ((r + k) % 3) {
            case 0:
                tOurs = TimeExtraction(package, a, &ok);
                break;
            case 1:
                tTheirs = RunMiniunz(miniunz, package, b, &code);
                break;
            default:
                tInfoZip = RunInfoZip(infoZip, package, e, &infoZipCode);
                break;
            }
        }
        BOOL refused = TRUE;
        double tChecks = TimeExtraction(checksOnly, c, &refused);
        if (!ok || code != 0 || infoZipCode != 0 || refused) {
            fprintf(stderr,
                    "run %d failed: ours %d (0x%08lx), miniunz exit %lu, unzip.exe exit %lu, checks-only result %d\n",
                    r, ok, (unsigned long)GetZipLastResult(), (unsigned long)code, (unsigned long)infoZipCode, refused);
            return 1;
        }
        if (r == 0) {
            long long fa = 0, ba = 0, fb = 0, bb = 0, fe = 0, be = 0;
            Count(a, &fa, &ba);
            Count(b, &fb, &bb);
            Count(e, &fe, &be);
            printf(
                "extracted: ours %lld files %lld bytes, miniunz %lld files %lld bytes, unzip.exe %lld files %lld "
                "bytes\n",
                fa, ba, fb, bb, fe, be);
            if (fa != fb || ba != bb || fa != fe || ba != be) {
                fprintf(stderr, "the extractions differ\n");
                return 1;
            }
            ListFiles(a, L"", &tree);
        }
        double tFloor = WriteTree(tree, d);
        if (tFloor < 0) {
            fprintf(stderr, "run %d: writing the tree from memory failed (%lu)\n", r, GetLastError());
            return 1;
        }
        printf(
            "run %d: CZipManager %.3f s, miniunz %.3f s, unzip.exe %.3f s, first pass only %.3f s, writing alone %.3f "
            "s\n",
            r + 1, tOurs, tTheirs, tInfoZip, tChecks, tFloor);
        fflush(stdout);
        ours.push_back(tOurs);
        theirs.push_back(tTheirs);
        infoZips.push_back(tInfoZip);
        checks.push_back(tChecks);
        floor.push_back(tFloor);
    }
    bench::PrintFigure("CZipManager", ours);
    bench::PrintFigure("miniunz", theirs);
    bench::PrintFigure("unzip.exe", infoZips);
    bench::PrintFigure("first pass only", checks);
    bench::PrintFigure("writing from memory", floor);
    double mo = Median(ours), mt = Median(theirs), mc = Median(checks), mf = Median(floor);
    printf("median CZipManager %.3f s, median miniunz %.3f s, speed ratio (miniunz time / CZipManager time) %.2f\n", mo,
           mt, mt / mo);
    printf(
        "median first pass over all entries (lookups and path checks, nothing written) %.3f s = %.1f%% of the "
        "CZipManager run\n",
        mc, 100.0 * mc / mo);
    printf(
        "median writing the same files from memory (nothing read or inflated) %.3f s = %.1f%% of the CZipManager "
        "run\n",
        mf, 100.0 * mf / mo);
    RemoveTree(work);
    return 0;
}
