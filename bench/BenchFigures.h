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

// The value below which a share p (0..1) of the runs lie, read between the
// two runs around it.
inline double Quantile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const size_t low = static_cast<size_t>(at);
    const size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// How far the runs stray, in per cent of the median: the middle half of the
// runs (between the quarter and three quarters) against the median. One slow
// run of seven does not move it; a machine that is busy half of the time does.
inline double SpreadPercent(const std::vector<double>& v) {
    const double m = Median(v);
    if (v.size() < 2 || m <= 0) return 0;
    return 100.0 * (Quantile(v, 0.75) - Quantile(v, 0.25)) / m;
}

// "median 1.234 s (min-max 1.100-1.400 s, 7 runs, spread 6 %)"; ms with unit
// "ms".
inline std::string Spread(const std::vector<double>& v, const char* unit = "s") {
    if (v.empty()) return "no runs";
    const auto mm = std::minmax_element(v.begin(), v.end());
    const int decimals = std::string(unit) == "ms" ? 0 : 3;
    char text[192];
    snprintf(text, sizeof(text), "median %.*f %s (min-max %.*f-%.*f %s, %u runs, spread %.0f %%)", decimals,
             Median(v), unit, decimals, *mm.first, decimals, *mm.second, unit, static_cast<unsigned>(v.size()),
             SpreadPercent(v));
    return text;
}

// One line the scripts read: "figure <name>: median ... (min-max ..., spread ...)".
inline void PrintFigure(const char* name, const std::vector<double>& v, const char* unit = "s") {
    printf("figure %s: %s\n", name, Spread(v, unit).c_str());
}

}  // namespace bench
