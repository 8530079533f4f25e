// A figure of a benchmark: the median of its runs and their spread, printed
// the same way by every driver so that the scripts can read and compare them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "median 1.234 s (min-max 1.100-1.400 s, 5 runs)"; ms with unit "ms".
inline std::string Spread(const std::vector<double>& v, const char* unit = "s") {
    if (v.empty()) return "no runs";
    const auto mm = std::minmax_element(v.begin(), v.end());
    const int decimals = std::string(unit) == "ms" ? 0 : 3;
    char text[160];
    snprintf(text, sizeof(text), "median %.*f %s (min-max %.*f-%.*f %s, %u runs)", decimals, Median(v), unit, decimals,
             *mm.first, decimals, *mm.second, unit, static_cast<unsigned>(v.size()));
    return text;
}

// One line the scripts read: "figure <name>: median ... (min-max ...)".
inline void PrintFigure(const char* name, const std::vector<double>& v, const char* unit = "s") {
    printf("figure %s: %s\n", name, Spread(v, unit).c_str());
}

}  // namespace bench
