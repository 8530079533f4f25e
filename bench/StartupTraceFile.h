// The start-up trace a program of the suite writes when KELO_STARTUP_TRACE
// names a file: one line per named moment ("mark <name> <ms>") and per phase
// ("phase <name> <ms>"), in ms since the process was created.
#pragma once

#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

namespace bench {

// The trace's marks and phases by "<kind> <name>"; empty when there is none.
inline std::map<std::string, double> ReadStartupTrace(const std::wstring& file) {
    std::map<std::string, double> values;
    FILE* f = _wfopen(file.c_str(), L"r");
    if (f == nullptr) return values;
    char kind[16], name[64];
    double ms = 0;
    while (fscanf(f, "%15s %63s %lf", kind, name, &ms) == 3) values[std::string(kind) + " " + name] = ms;
    fclose(f);
    return values;
}

}  // namespace bench
