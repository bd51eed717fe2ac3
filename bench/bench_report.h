// The closing lines of a benchmark program: each figure beside its baseline from the same run,
// the ratio, the target and whether it is met, and the machine's load (as uptime shows it) when
// the program began and ended, since other work on a shared machine moves every figure.
#pragma once

#include <string>
#include <vector>

namespace oxqel::bench {

// "load average: 1.05, 2.10, 3.00", from /proc/loadavg.
std::string LoadAverage();

class Report {
public:
    Report();

    // A figure beside its baseline: value / baseline is held to at most (kAtMost) or at least
    // (kAtLeast) limit. Figures of 0 (not measured) are reported as such.
    enum class Rule { kAtMost, kAtLeast };
    void Target(const std::string& what, double value, double baseline, const std::string& unit,
                Rule rule, double limit);
    // A figure against a fixed bound (an idle process's CPU share, bytes per port).
    void Bound(const std::string& what, double value, const std::string& unit, Rule rule,
               double limit);
    // A figure beside its baseline without a target.
    void Compare(const std::string& what, double value, double baseline, const std::string& unit);
    // A figure without a target, for the record.
    void Figure(const std::string& what, double value, const std::string& unit);
    // A line of its own.
    void Note(const std::string& text);

    // Prints every line, then "targets: N met, M missed" and the load at start and end.
    void Print() const;

private:
    std::string loadAtStart_;
    std::vector<std::string> lines_;
    int met_ = 0, missed_ = 0, unmeasured_ = 0;
};

}  // namespace oxqel::bench
