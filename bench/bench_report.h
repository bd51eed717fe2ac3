// The closing lines of a benchmark program: each figure beside its baseline from the same run,
// the ratio, the target and whether it is met, and the machine's load (as uptime shows it) when
// the program began and ended, since other work on a shared machine moves every figure.
//
// A figure is taken as runs: repetitions measured in turn with its baseline's, each with the
// machine's load when it was taken. A line gives the median of the runs, their range and the
// load; a target needs at least kMinRuns runs on both sides, and a baseline whose own spread is
// wild (its runs more than 2 x apart, or its p99 more than 10 x its p50) measures nothing: the
// figure is "not measured, repeat", never met. scripts/bench counts the lines this file writes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace oxqel::bench {

// "load average: 1.05, 2.10, 3.00", from /proc/loadavg.
std::string LoadAverage();
// The one-minute load average, or -1.
double LoadNow();

// The repetitions of one figure.
class Runs {
public:
    // One run's value; the load is read as it is added.
    void Add(double value);
    // For the runs of a p50 or a p99: that run's p99 over its p50.
    void AddTail(double p99OverP50) { tails_.push_back(p99OverP50); }

    size_t Count() const { return values_.size(); }
    double Median() const;
    double Min() const;
    double Max() const;
    // The median of the tails added, 0 without any.
    double Tail() const;
    double LoadMin() const;
    double LoadMax() const;

private:
    std::vector<double> values_, loads_, tails_;
};

// The runs of a round trip: each run's p50 and p99, and its tail on both.
struct Latency {
    Runs p50, p99;
    // One run from its round trips in nanoseconds (sorted here), recorded in microseconds.
    void AddRun(std::vector<double>& ns);
    // Samples taken in turns with a baseline's, split into runs of consecutive samples.
    void AddRuns(const std::vector<double>& ns, size_t runs);
};

struct Percentiles {
    double p50 = 0, p99 = 0;
};
// Sorts ns and takes its median and 99th percentile.
Percentiles Measure(std::vector<double>& ns);

class Report {
public:
    static constexpr size_t kMinRuns = 3;
    static constexpr double kWildRunsApart = 2.0;
    static constexpr double kWildTail = 10.0;

    Report();

    // A figure beside its baseline: value / baseline (their medians) is held to at most (kAtMost)
    // or at least (kAtLeast) limit.
    enum class Rule { kAtMost, kAtLeast };
    void Target(const std::string& what, const Runs& value, const Runs& baseline,
                const std::string& unit, Rule rule, double limit);
    // A figure against a fixed bound (an idle process's CPU share, bytes per port).
    void Bound(const std::string& what, const Runs& value, const std::string& unit, Rule rule,
               double limit);
    // A figure beside its baseline without a target.
    void Compare(const std::string& what, const Runs& value, const Runs& baseline,
                 const std::string& unit);
    // A figure without a target, for the record.
    void Figure(const std::string& what, const Runs& value, const std::string& unit);
    // A line of its own.
    void Note(const std::string& text);

    // Prints every line, then "targets: N met, M missed, K not measured" and the load at start
    // and end.
    void Print() const;

private:
    std::string loadAtStart_;
    std::vector<std::string> lines_;
    int met_ = 0, missed_ = 0, unmeasured_ = 0;
};

// A Runs of one value per element, for figures measured as a list.
Runs RunsOf(const std::vector<double>& values);

// Shows a round trip's medians as the counters prefix + "p50_us" and prefix + "p99_us".
void ShowLatency(benchmark::State& state, const std::string& prefix, const Latency& latency);

// The main of a program that needs nothing before its benchmarks: runs them, then prints report.
int RunAndReport(int argc, char** argv, const Report& report);

}  // namespace oxqel::bench
