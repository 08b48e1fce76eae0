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
    enum class Clock { Wall, Cpu };
    // Nanoseconds per iteration on the wall clock or of CPU time (the median
    // of the repetitions when there were several); 0 when it did not run. CPU
    // time is the process's when the benchmark measures process CPU time.
    double NanosPerIteration(const std::string& name, Clock clock = Clock::Wall) const;
    // Prints "what: a / b = ratio (target ...): met" and returns whether it is met.
    bool PrintRatio(const std::string& what, const std::string& a, const std::string& b, double target,
                    Clock clock = Clock::Wall) const;

private:
    struct Times {
        double wall = 0;
        double cpu = 0;
    };
    std::map<std::string, Times> last_;  // the last run of each benchmark
    std::map<std::string, Times> medians_;
};

// Runs every registered benchmark with the reporter; returns it for the ratios.
RatioReporter& RunBenchmarks(int argc, char** argv);
