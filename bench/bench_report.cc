/*
 * Turns the repeated measurements of a benchmark into the closing lines of its output. Samples in
 * nanoseconds are cut into runs, each run is reduced to two percentiles in microseconds, and these
 * are collected together with the machine's load. The report's methods turn such collections into
 * finished text at the moment they are called, so the runs must be complete by then. Judged
 * figures also raise one of three totals, while plain comparisons and figures add a line alone.
 * Printing comes last, since it writes the stored lines and reads the closing load.
 */
#include "bench_report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace oxqel::bench {

namespace {

// The format may hold up to three conversions, all for doubles; surplus arguments are ignored.
// Text beyond 159 characters is cut.
std::string Format(const char* format, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string RuleText(Report::Rule rule, double limit) {
    return Format(rule == Report::Rule::kAtMost ? "<= %.2f" : ">= %.2f", limit);
}

// The limit itself counts as met under both rules. Bound passes a median here instead of a ratio.
bool Holds(Report::Rule rule, double ratio, double limit) {
    return rule == Report::Rule::kAtMost ? ratio <= limit : ratio >= limit;
}

// Takes a copy, so sorting leaves the caller's runs in the order they came. An even count gives
// the mean of the middle two: 1, 2, 4, 10 gives 3.
double MedianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "12.3 us (11.9-13.0)": the median and the range of the runs.
std::string Value(const Runs& r, const std::string& unit) {
    std::string text = Format("%.1f", r.Median()) + " " + unit;
    if (r.Count() > 1) text += " (" + Format("%.1f-%.1f", r.Min(), r.Max()) + ")";
    return text;
}

// "; 5 runs, load 3.1-4.0"
std::string RunsText(const Runs& a, const Runs* b = nullptr) {
    double low = a.LoadMin(), high = a.LoadMax();
    // A baseline without runs reports a load of -1, which would pull the low end down, so it is
    // left out.
    if (b && b->Count()) {
        low = std::min(low, b->LoadMin());
        high = std::max(high, b->LoadMax());
    }
    return "; " + std::to_string(a.Count()) + (a.Count() == 1 ? " run" : " runs") + ", load " +
           Format("%.1f-%.1f", low, high);
}

// Why a comparison measures nothing, or empty when it measures.
std::string Unmeasured(const Runs& value, const Runs& baseline) {
    if (value.Count() < Report::kMinRuns || baseline.Count() < Report::kMinRuns) {
        return Format("%.0f and %.0f runs, at least %.0f needed",
                      static_cast<double>(value.Count()), static_cast<double>(baseline.Count()),
                      static_cast<double>(Report::kMinRuns));
    }
    // Must precede the spread check, which divides by the baseline's minimum; it also keeps the
    // baseline's median above zero for the ratio in Target.
    if (value.Min() <= 0 || baseline.Min() <= 0) return "a run measured nothing";
    // Runs of 10, 12 and 21 are rejected because 21 exceeds 2 x 10; a maximum of exactly 20 would
    // pass.
    if (baseline.Max() > Report::kWildRunsApart * baseline.Min()) {
        return Format("the baseline's runs are %.1f x apart", baseline.Max() / baseline.Min());
    }
    // Runs without tails, such as plain rates, give 0 here and pass.
    if (baseline.Tail() > Report::kWildTail) {
        return Format("the baseline's p99 is %.1f x its p50", baseline.Tail());
    }
    return {};
}

}  // namespace

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "load average: unknown";
    return "load average: " + one + ", " + five + ", " + fifteen;
}

double LoadNow() {
    std::ifstream in("/proc/loadavg");
    double one = -1;
    // A failed parse can store 0 in the variable, so failure returns -1 explicitly.
    return in >> one ? one : -1;
}

void Runs::Add(double value) {
    values_.push_back(value);
    loads_.push_back(LoadNow());
}

double Runs::Median() const { return MedianOf(values_); }
double Runs::Min() const {
    return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end());
}
double Runs::Max() const {
    return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end());
}
double Runs::Tail() const { return MedianOf(tails_); }
double Runs::LoadMin() const {
    return loads_.empty() ? -1 : *std::min_element(loads_.begin(), loads_.end());
}
double Runs::LoadMax() const {
    return loads_.empty() ? -1 : *std::max_element(loads_.begin(), loads_.end());
}

Percentiles Measure(std::vector<double>& ns) {
    std::sort(ns.begin(), ns.end());
    if (ns.empty()) return {};
    // With 100 samples these are elements 50 and 99. An even count takes the upper middle element,
    // not the mean that MedianOf gives.
    return {ns[ns.size() / 2], ns[std::min(ns.size() - 1, ns.size() * 99 / 100)]};
}

void Latency::AddRun(std::vector<double>& ns) {
    const Percentiles p = Measure(ns);
    // Such a run is dropped whole, which also lowers the count that Target checks, and the
    // divisions below need a positive p50.
    if (p.p50 <= 0) return;
    p50.Add(p.p50 / 1000);
    p99.Add(p.p99 / 1000);
    // The tail is a ratio without a unit, stored on both sides so that either can serve as a
    // baseline.
    p50.AddTail(p.p99 / p.p50);
    p99.AddTail(p.p99 / p.p50);
}

void Latency::AddRuns(const std::vector<double>& ns, size_t runs) {
    // The remainder is left out: 23 samples in 5 runs make 4 each, and the last 3 go unused. Fewer
    // samples than runs add nothing.
    const size_t per = runs ? ns.size() / runs : 0;
    for (size_t run = 0; run < runs && per > 0; ++run) {
        std::vector<double> part(ns.begin() + static_cast<long>(run * per),
                                 ns.begin() + static_cast<long>((run + 1) * per));
        AddRun(part);
    }
}

// The loads are read during this call, not when the values were measured.
Runs RunsOf(const std::vector<double>& values) {
    Runs r;
    for (double v : values) r.Add(v);
    return r;
}

void ShowLatency(benchmark::State& state, const std::string& prefix, const Latency& latency) {
    state.counters[prefix + "p50_us"] = latency.p50.Median();
    state.counters[prefix + "p99_us"] = latency.p99.Median();
}

// The result is 0 even when targets are missed; the outcome is in the printed text. The caller's
// report must have its lines by the time the benchmarks end.
int RunAndReport(int argc, char** argv, const Report& report) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report.Print();
    return 0;
}

Report::Report() : loadAtStart_(LoadAverage()) {}

void Report::Target(const std::string& what, const Runs& value, const Runs& baseline,
                    const std::string& unit, Rule rule, double limit) {
    if (const std::string why = Unmeasured(value, baseline); !why.empty()) {
        ++unmeasured_;
        lines_.push_back(what + ": not measured, repeat: " + why + " (target " +
                         RuleText(rule, limit) + " x baseline)" +
                         (value.Count() ? RunsText(value, &baseline) : std::string()));
        return;
    }
    const double ratio = value.Median() / baseline.Median();
    // Judged on the unrounded ratio: 1.104 against a limit of 1.1 prints as 1.10 and is missed.
    const bool ok = Holds(rule, ratio, limit);
    ++(ok ? met_ : missed_);
    lines_.push_back(what + ": " + Value(value, unit) + " beside " + Value(baseline, unit) +
                     ", ratio " + Format("%.2f", ratio) + " (target " + RuleText(rule, limit) +
                     ": " + (ok ? "met" : "missed") + ")" + RunsText(value, &baseline));
}

void Report::Bound(const std::string& what, const Runs& value, const std::string& unit, Rule rule,
                   double limit) {
    // A single run is enough here, and its spread is not checked, unlike in Target.
    if (value.Count() == 0) {
        ++unmeasured_;
        lines_.push_back(what + ": not measured, repeat: no run (target " + RuleText(rule, limit) +
                         " " + unit + ")");
        return;
    }
    const bool ok = Holds(rule, value.Median(), limit);
    ++(ok ? met_ : missed_);
    lines_.push_back(what + ": " + Value(value, unit) + " (target " + RuleText(rule, limit) + " " +
                     unit + ": " + (ok ? "met" : "missed") + ")" + RunsText(value));
}

void Report::Compare(const std::string& what, const Runs& value, const Runs& baseline,
                     const std::string& unit) {
    if (value.Count() == 0 || baseline.Count() == 0) {
        lines_.push_back(what + ": not measured");
        return;
    }
    // The ratio is left out when the baseline's median is not positive, which avoids dividing by
    // zero.
    lines_.push_back(what + ": " + Value(value, unit) + " beside " + Value(baseline, unit) +
                     (baseline.Median() > 0
                          ? ", ratio " + Format("%.2f", value.Median() / baseline.Median())
                          : std::string()) +
                     RunsText(value, &baseline));
}

void Report::Figure(const std::string& what, const Runs& value, const std::string& unit) {
    if (value.Count() == 0) {
        lines_.push_back(what + ": not measured");
        return;
    }
    lines_.push_back(what + ": " + Value(value, unit) + RunsText(value));
}

void Report::Note(const std::string& text) { lines_.push_back(text); }

void Report::Print() const {
    std::printf("\n");
    for (const std::string& line : lines_) std::printf("%s\n", line.c_str());
    std::printf("targets: %d met, %d missed, %d not measured\n", met_, missed_, unmeasured_);
    std::printf("%s at start, %s at end\n", loadAtStart_.c_str(), LoadAverage().c_str());
    std::fflush(stdout);
}

}  // namespace oxqel::bench
