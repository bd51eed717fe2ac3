// Reading a zone's present rule: from the POSIX TZ text at the end of its zone file, or from
// TZ itself, and applying it to a date.
#include "platform/zone_rule.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace oxqel {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDefaultChangeTime = 7200;  // 02:00 local time
constexpr size_t kMaxZoneFile = 1 << 20;      // zone files are a few kilobytes

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t YearOfDays(int64_t days) {
    days += 719468;
    const int64_t era = FloorDiv(days, 146097);
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    return yoe + era * 400 + (mp >= 10 ? 1 : 0);
}

int DaysInMonth(int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of the day a change falls on in year y.
int64_t ChangeDay(const ZoneRule::Change& c, int64_t y) {
    const int64_t first = DaysFromCivil(y, 1, 1);
    switch (c.form) {
        case ZoneRule::Change::Form::kJulian:
            return first + c.day - 1 + (IsLeap(y) && c.day >= 60 ? 1 : 0);
        case ZoneRule::Change::Form::kZeroBased:
            return first + c.day;
        case ZoneRule::Change::Form::kMonthWeekDay:
            break;
    }
    const int64_t monthStart = DaysFromCivil(y, c.month, 1);
    const int64_t firstWeekday = ((monthStart + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
    int64_t offset = ((c.weekday - firstWeekday) % 7 + 7) % 7 + 7 * (c.week - 1);
    while (offset >= DaysInMonth(y, c.month)) offset -= 7;
    return monthStart + offset;
}

// Reads POSIX TZ text from the front of a view.
class RuleReader {
public:
    explicit RuleReader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ == text_.size(); }
    bool Take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    // A zone abbreviation: three or more letters, or anything but '>' between '<' and '>'.
    bool Name() {
        if (Take('<')) {
            const size_t start = pos_;
            while (pos_ < text_.size() && text_[pos_] != '>') ++pos_;
            const size_t length = pos_ - start;
            return Take('>') && length >= 3;
        }
        const size_t start = pos_;
        while (pos_ < text_.size() && ((text_[pos_] >= 'A' && text_[pos_] <= 'Z') ||
                                       (text_[pos_] >= 'a' && text_[pos_] <= 'z'))) {
            ++pos_;
        }
        return pos_ - start >= 3;
    }

    // [+-]hh[:mm[:ss]] in seconds, hours at most maxHours.
    bool Time(int maxHours, int64_t* seconds) {
        int sign = 1;
        if (Take('-'))
            sign = -1;
        else
            (void)Take('+');
        int64_t hours = 0, minutes = 0, secs = 0;
        if (!Number(0, maxHours, &hours)) return false;
        if (Take(':')) {
            if (!Number(0, 59, &minutes)) return false;
            if (Take(':') && !Number(0, 59, &secs)) return false;
        }
        *seconds = sign * (hours * 3600 + minutes * 60 + secs);
        return true;
    }

    // Jn, n or Mm.w.d, then an optional /time.
    bool Change(ZoneRule::Change* c) {
        int64_t a = 0, b = 0, d = 0;
        if (Take('J')) {
            if (!Number(1, 365, &a)) return false;
            *c = {ZoneRule::Change::Form::kJulian, static_cast<int>(a)};
        } else if (Take('M')) {
            if (!Number(1, 12, &a) || !Take('.') || !Number(1, 5, &b) || !Take('.') ||
                !Number(0, 6, &d))
                return false;
            *c = {ZoneRule::Change::Form::kMonthWeekDay, 0, static_cast<int>(a),
                  static_cast<int>(b), static_cast<int>(d)};
        } else {
            if (!Number(0, 365, &a)) return false;
            *c = {ZoneRule::Change::Form::kZeroBased, static_cast<int>(a)};
        }
        c->time = kDefaultChangeTime;
        return !Take('/') || Time(167, &c->time);
    }

private:
    bool Number(int64_t min, int64_t max, int64_t* v) {
        const size_t start = pos_;
        int64_t n = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' &&
               pos_ - start < 4) {
            n = n * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        if (pos_ == start || n < min || n > max) return false;
        *v = n;
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// The zone file TZ names; empty when TZ is no file name (a rule, or unset).
std::string ZoneFileOf(const char* tz) {
    if (!tz) return "/etc/localtime";
    std::string name = tz;
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    if (name.empty()) return {};
    if (name[0] == '/') return name;
    const char* dir = std::getenv("TZDIR");
    return std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
}

}  // namespace

std::optional<ZoneRule> ParseZoneRule(std::string_view text) {
    RuleReader in(text);
    ZoneRule rule;
    int64_t offset = 0;
    if (!in.Name() || !in.Time(24, &offset)) return std::nullopt;
    rule.standardOffset = -offset;  // the text counts west of UTC
    if (in.AtEnd()) return rule;
    if (!in.Name()) return std::nullopt;
    rule.daylightSaving = true;
    rule.daylightOffset = rule.standardOffset + 3600;
    if (!in.AtEnd() && !in.Peek(',')) {
        if (!in.Time(24, &offset)) return std::nullopt;
        rule.daylightOffset = -offset;
    }
    if (in.AtEnd()) {
        rule.begins = {ZoneRule::Change::Form::kMonthWeekDay, 0, 3, 2, 0, kDefaultChangeTime};
        rule.ends = {ZoneRule::Change::Form::kMonthWeekDay, 0, 11, 1, 0, kDefaultChangeTime};
        return rule;
    }
    if (!in.Take(',') || !in.Change(&rule.begins) || !in.Take(',') || !in.Change(&rule.ends) ||
        !in.AtEnd()) {
        return std::nullopt;
    }
    return rule;
}

std::optional<ZoneRule> ZoneFileRule(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    bytes.resize(kMaxZoneFile + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    // The rule of version 2 and later is the last line, between the file's last two newlines.
    if (bytes.size() > kMaxZoneFile || bytes.size() < 5 || bytes.compare(0, 4, "TZif") != 0 ||
        bytes[4] < '2' || bytes.back() != '\n') {
        return std::nullopt;
    }
    const size_t start = bytes.rfind('\n', bytes.size() - 2);
    if (start == std::string::npos) return std::nullopt;
    return ParseZoneRule(std::string_view(bytes).substr(start + 1, bytes.size() - start - 2));
}

std::optional<ZoneRule> CurrentZoneRule() {
    // The rule last read, kept while TZ and the zone file stay as they were.
    struct Cached {
        bool valid = false;
        bool tzSet = false;
        std::string tz;
        ino_t inode = 0;
        dev_t device = 0;
        int64_t modified = 0;
        off_t size = 0;
        std::optional<ZoneRule> rule;
    };
    static std::mutex mutex;
    static Cached cached;

    const char* tz = std::getenv("TZ");
    if (tz && (*tz == '\0' || (tz[0] == ':' && tz[1] == '\0'))) return ZoneRule{};  // UTC
    const std::string file = ZoneFileOf(tz);
    struct stat st {};
    const bool isFile = !file.empty() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::lock_guard<std::mutex> lock(mutex);
    const bool same = cached.valid && cached.tzSet == (tz != nullptr) && (!tz || cached.tz == tz) &&
                      cached.inode == (isFile ? st.st_ino : 0) &&
                      cached.device == (isFile ? st.st_dev : 0) &&
                      cached.modified == (isFile ? static_cast<int64_t>(st.st_mtime) : 0) &&
                      cached.size == (isFile ? st.st_size : 0);
    if (!same) {
        cached = Cached{true, tz != nullptr, tz ? tz : ""};
        if (isFile) {
            cached.inode = st.st_ino;
            cached.device = st.st_dev;
            cached.modified = static_cast<int64_t>(st.st_mtime);
            cached.size = st.st_size;
            cached.rule = ZoneFileRule(file);
        } else if (tz) {
            cached.rule = ParseZoneRule(tz[0] == ':' ? tz + 1 : tz);
        }
    }
    return cached.rule;
}

int64_t ZoneOffsetAt(const ZoneRule& rule, int64_t unixSeconds) {
    if (!rule.daylightSaving) return rule.standardOffset;
    const int64_t year = YearOfDays(FloorDiv(unixSeconds + rule.standardOffset, kSecondsPerDay));
    const int64_t begins =
        ChangeDay(rule.begins, year) * kSecondsPerDay + rule.begins.time - rule.standardOffset;
    const int64_t ends =
        ChangeDay(rule.ends, year) * kSecondsPerDay + rule.ends.time - rule.daylightOffset;
    // South of the equator the daylight-saving months span the turn of the year.
    const bool daylight = begins < ends ? unixSeconds >= begins && unixSeconds < ends
                                        : !(unixSeconds >= ends && unixSeconds < begins);
    return daylight ? rule.daylightOffset : rule.standardOffset;
}

}  // namespace oxqel
