#pragma once
// What every bench prints for each figure it measures, so that bench/run-all can gather them into
// one table: one line
//
//   FIGURE<TAB>name<TAB>anchor<TAB>ours<TAB>anchor value<TAB>ratio<TAB>goal<TAB>met
//
// with the values in their unit ("12.3 ms"), the ratio a plain number and met "yes" or "no". The
// name says the size it was measured at; the anchor names the independent program or query it is
// measured against.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Three significant digits at most, in the given unit.
inline std::string value(double v, const char* unit)
{
    char b[64];
    const double a = std::fabs(v);
    std::snprintf(b, sizeof b, a >= 100 ? "%.0f %s" : a >= 10 ? "%.1f %s" : "%.2f %s", v, unit);
    return b;
}

inline void printFigure(const std::string& name, const std::string& anchor, const std::string& ours,
                        const std::string& anchorValue, double ratio, const std::string& goal, bool met)
{
    std::printf("FIGURE\t%s\t%s\t%s\t%s\t%.2f\t%s\t%s\n", name.c_str(), anchor.c_str(), ours.c_str(),
                anchorValue.c_str(), ratio, goal.c_str(), met ? "yes" : "no");
    std::fflush(stdout);
}

// A cost (time, memory) that may be at most `goal` times its anchor's. Returns whether it is.
inline bool atMost(const std::string& name, const std::string& anchor, double ours, double anchorValue,
                   const char* unit, double goal)
{
    const double ratio = ours / anchorValue;
    const bool met = ratio <= goal;
    char g[32];
    std::snprintf(g, sizeof g, "<= %.2f", goal);
    printFigure(name, anchor, value(ours, unit), value(anchorValue, unit), ratio, g, met);
    return met;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double lowest(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

inline double highest(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

} // namespace bench
