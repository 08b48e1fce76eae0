#include "bench/RatioReporter.h"

#include <cstdio>

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.iterations == 0 || run.error_occurred) continue;
        nanos_[run.benchmark_name()] = run.GetAdjustedRealTime() *
                                       (run.time_unit == benchmark::kNanosecond    ? 1.0
                                        : run.time_unit == benchmark::kMicrosecond ? 1e3
                                        : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                   : 1e9);
    }
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::NanosPerIteration(const std::string& name) const {
    for (const auto& [key, value] : nanos_)
        if (key == name || key.rfind(name + "/", 0) == 0) return value;
    return 0;
}

bool RatioReporter::PrintRatio(const std::string& what, const std::string& a, const std::string& b,
                               double target) const {
    const double x = NanosPerIteration(a), y = NanosPerIteration(b);
    if (x == 0 || y == 0) {
        std::printf("%s: not measured\n", what.c_str());
        return false;
    }
    const double ratio = x / y;
    const bool met = ratio <= target;
    std::printf("%s: %.0f ns / %.0f ns = %.2fx (target at most %.2fx): %s\n", what.c_str(), x, y, ratio, target,
                met ? "met" : "NOT met");
    return met;
}

RatioReporter& RunBenchmarks(int argc, char** argv) {
    static RatioReporter reporter;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter;
}
