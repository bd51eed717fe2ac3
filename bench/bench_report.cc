#include "bench_report.h"

#include <cstdio>
#include <fstream>

namespace oxqel::bench {

namespace {

std::string Format(const char* format, double a, double b = 0, double c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string RuleText(Report::Rule rule, double limit) {
    return Format(rule == Report::Rule::kAtMost ? "<= %.2f" : ">= %.2f", limit);
}

bool Holds(Report::Rule rule, double ratio, double limit) {
    return rule == Report::Rule::kAtMost ? ratio <= limit : ratio >= limit;
}

}  // namespace

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "load average: unknown";
    return "load average: " + one + ", " + five + ", " + fifteen;
}

Report::Report() : loadAtStart_(LoadAverage()) {}

void Report::Target(const std::string& what, double value, double baseline,
                    const std::string& unit, Rule rule, double limit) {
    if (value <= 0 || baseline <= 0) {
        ++unmeasured_;
        lines_.push_back(what + ": not measured (target " + RuleText(rule, limit) + " x baseline)");
        return;
    }
    const double ratio = value / baseline;
    const bool ok = Holds(rule, ratio, limit);
    ++(ok ? met_ : missed_);
    lines_.push_back(what + ": " + Format("%.1f", value) + " " + unit + " beside " +
                     Format("%.1f", baseline) + " " + unit + ", ratio " + Format("%.2f", ratio) +
                     " (target " + RuleText(rule, limit) + ": " + (ok ? "met" : "missed") + ")");
}

void Report::Bound(const std::string& what, double value, const std::string& unit, Rule rule,
                   double limit) {
    const bool ok = Holds(rule, value, limit);
    ++(ok ? met_ : missed_);
    lines_.push_back(what + ": " + Format("%.2f", value) + " " + unit + " (target " +
                     RuleText(rule, limit) + " " + unit + ": " + (ok ? "met" : "missed") + ")");
}

void Report::Compare(const std::string& what, double value, double baseline,
                     const std::string& unit) {
    lines_.push_back(what + ": " + Format("%.1f", value) + " " + unit + " beside " +
                     Format("%.1f", baseline) + " " + unit +
                     (baseline > 0 ? ", ratio " + Format("%.2f", value / baseline) : std::string()));
}

void Report::Figure(const std::string& what, double value, const std::string& unit) {
    lines_.push_back(what + ": " + Format("%.1f", value) + " " + unit);
}

void Report::Note(const std::string& text) { lines_.push_back(text); }

void Report::Print() const {
    std::printf("\n");
    for (const std::string& line : lines_) std::printf("%s\n", line.c_str());
    std::printf("targets: %d met, %d missed", met_, missed_);
    if (unmeasured_) std::printf(", %d not measured", unmeasured_);
    std::printf("\n%s at start, %s at end\n", loadAtStart_.c_str(), LoadAverage().c_str());
    std::fflush(stdout);
}

}  // namespace oxqel::bench
