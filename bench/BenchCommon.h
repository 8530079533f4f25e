// What the benchmark drivers share: a clock, the figures of runs
// (BenchFigures.h), clearing a work folder and timing CZipManager unpacking a
// package.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "TestFiles.h"
#include "ZipManager.h"

namespace bench {

// Seconds on the performance counter.
inline double Now() {
    static LARGE_INTEGER freq = {};
    if (!freq.QuadPart) QueryPerformanceFrequency(&freq);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)freq.QuadPart;
}

// Deletes a folder with everything below it, read-only files included
// (the tests' own, TestFiles.h).
using ::RemoveTree;

// CZipManager unpacking package below root; seconds, *ok its result.
inline double TimeExtraction(const std::wstring& package, const std::wstring& root, BOOL* ok) {
    double t0 = Now();
    CZipManager zip;
    *ok = zip.Open(package.c_str()) && zip.SetExtractRoot(root.c_str()) && zip.ExtractAll();
    return Now() - t0;
}

}  // namespace bench
