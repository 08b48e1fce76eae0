// A console reporter that also remembers each benchmark's time per iteration,
// so that a benchmark program can print the ratios its targets are set in.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    RatioReporter();
    void ReportRuns(const std::vector<Run>& runs) override;
    // Nanoseconds of real time per iteration (the median of the repetitions
    // when there were several); 0 when the benchmark did not run.
    double NanosPerIteration(const std::string& name) const;
    // Prints "name: a / b = ratio (target ...)" and returns whether it is met.
    bool PrintRatio(const std::string& what, const std::string& a, const std::string& b, double target) const;

private:
    std::map<std::string, double> nanos_;    // the last run of each benchmark
    std::map<std::string, double> medians_;
};

// Runs every registered benchmark with the reporter; returns it for the ratios.
RatioReporter& RunBenchmarks(int argc, char** argv);
