/*
 * Stores benchmark times while passing every run on to the console output, then compares two
 * stored times with a target ratio. ReportRuns fills one map with the latest iteration run and one
 * with the medians, and PrintRatio reads both through NanosPerIteration. RunBenchmarks must
 * therefore return before ratios are asked for.
 */
#include "bench/RatioReporter.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define FX_STDOUT_IS_TERMINAL (_isatty(_fileno(stdout)) != 0)
#else
#include <unistd.h>
#define FX_STDOUT_IS_TERMINAL (isatty(STDOUT_FILENO) != 0)
#endif

RatioReporter::RatioReporter() : ConsoleReporter(FX_STDOUT_IS_TERMINAL ? OO_Defaults : OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.iterations == 0 || run.error_occurred) continue;
        // Adjusted times come in the run's own unit; a run of 2.5 in microseconds is stored as
        // 2500.
        const double unit = run.time_unit == benchmark::kNanosecond    ? 1.0
                            : run.time_unit == benchmark::kMicrosecond ? 1e3
                            : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                       : 1e9;
        const Times times{run.GetAdjustedRealTime() * unit, run.GetAdjustedCPUTime() * unit};
        if (run.run_type == Run::RT_Iteration)
            last_[run.run_name.str()] = times;
        else if (run.aggregate_name == "median")
            medians_[run.run_name.str()] = times;
    }
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::NanosPerIteration(const std::string& name, Clock clock) const {
    // Medians win over single runs. The slash lets "BM_X" match "BM_X/real_time" but not
    // "BM_XAfterIdle"; with several matches, the first in name order is taken.
    for (const auto* map : {&medians_, &last_})
        for (const auto& [key, value] : *map)
            if (key == name || key.rfind(name + "/", 0) == 0) return clock == Clock::Wall ? value.wall : value.cpu;
    return 0;
}

bool RatioReporter::PrintRatio(const std::string& what, const std::string& a, const std::string& b, double target,
                               Clock clock) const {
    const double x = NanosPerIteration(a, clock), y = NanosPerIteration(b, clock);
    // Zero means no stored time, so this also keeps the division below defined.
    if (x == 0 || y == 0) {
        std::printf("%s: not measured\n", what.c_str());
        return false;
    }
    const double ratio = x / y;
    const bool met = ratio <= target;
    std::printf("%s, %s: %.0f ns / %.0f ns = %.2fx (target at most %.2fx): %s\n", what.c_str(),
                clock == Clock::Wall ? "wall" : "CPU", x, y, ratio, target, met ? "met" : "not met");
    return met;
}

RatioReporter& RunBenchmarks(int argc, char** argv) {
    static RatioReporter reporter;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter;
}
