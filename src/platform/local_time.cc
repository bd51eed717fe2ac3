// Local time by the time-zone rules and the user's date and time formats.
#include "oxqel/internal/local_time.h"

#include <locale.h>
#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "oxqel/internal/clock.h"
#include "platform/zone_rule.h"

namespace oxqel {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kUnitsPerMs = 10000;
constexpr size_t kFieldMax = 80;

// The user's time formats, owned for the length of one call.
class UserTimeLocale {
public:
    UserTimeLocale() {
        locale_ = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        if (!locale_) locale_ = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }
    ~UserTimeLocale() {
        if (locale_) freelocale(locale_);
    }
    UserTimeLocale(const UserTimeLocale&) = delete;
    UserTimeLocale& operator=(const UserTimeLocale&) = delete;

    std::string Format(const char* format, const tm& when) const {
        char text[kFieldMax + 1];
        const size_t n = locale_ ? strftime_l(text, sizeof text, format, &when, locale_)
                                 : strftime(text, sizeof text, format, &when);
        return std::string(text, n);
    }

private:
    locale_t locale_;
};

// Division that rounds towards minus infinity, so times before 1970 keep their milliseconds.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Seconds since the Unix epoch and the milliseconds of a time stamp; false when it overflows.
bool UnixSeconds(int64_t time, int64_t* seconds, int* milliseconds) {
    int64_t sinceUnix = 0;
    if (__builtin_sub_overflow(time, kUnixEpoch100ns, &sinceUnix)) return false;
    *seconds = FloorDiv(sinceUnix, kUnitsPerSecond);
    *milliseconds = static_cast<int>((sinceUnix - *seconds * kUnitsPerSecond) / kUnitsPerMs);
    return true;
}

// Broken-down local time by the C library's conversion, with the offset it applied.
bool SystemLocalTime(int64_t time, tm* local, int* milliseconds) {
    int64_t seconds = 0;
    if (!UnixSeconds(time, &seconds, milliseconds)) return false;
    const auto t = static_cast<time_t>(seconds);
    tzset();  // the rules as TZ says now, not as at the first call
    return localtime_r(&t, local) != nullptr;
}

std::string Number(int64_t time) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, time);
    return text;
}

// "2027-01-03<separator>14:03:07.250"
std::string DateAndTime(const tm& when, int milliseconds, char separator) {
    char text[64];
    char format[] = "%Y-%m-%d %H:%M:%S";
    format[8] = separator;
    const size_t n = strftime(text, sizeof text, format, &when);
    std::snprintf(text + n, sizeof text - n, ".%03d", milliseconds);
    return text;
}

}  // namespace

bool ToLocalDateTime(int64_t time, LocalDateTime& out) {
    int64_t seconds = 0;
    int milliseconds = 0;
    if (!UnixSeconds(time, &seconds, &milliseconds)) return false;
    tm local{};
    if (const std::optional<ZoneRule> rule = CurrentZoneRule()) {
        const auto t = static_cast<time_t>(seconds + ZoneOffsetAt(*rule, seconds));
        if (!gmtime_r(&t, &local)) return false;
    } else if (!SystemLocalTime(time, &local, &milliseconds)) {
        return false;
    }
    const UserTimeLocale user;
    out.date = user.Format("%x", local);
    out.time = user.Format("%X", local);
    out.milliseconds = milliseconds;
    return true;
}

std::string LocalTimeStampText(int64_t time) {
    tm local{};
    int milliseconds = 0;
    if (!SystemLocalTime(time, &local, &milliseconds)) return Number(time);
    return DateAndTime(local, milliseconds, ' ');
}

std::string IsoTimeStampText(int64_t time) {
    tm local{};
    int milliseconds = 0;
    if (!SystemLocalTime(time, &local, &milliseconds)) return Number(time);
    const long east = local.tm_gmtoff;
    const long offset = east < 0 ? -east : east;
    char zone[48];
    if (offset % 60 == 0) {
        std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", east < 0 ? '-' : '+', offset / 3600,
                      offset / 60 % 60);
    } else {
        std::snprintf(zone, sizeof zone, "%c%02ld:%02ld:%02ld", east < 0 ? '-' : '+', offset / 3600,
                      offset / 60 % 60, offset % 60);
    }
    return DateAndTime(local, milliseconds, 'T') + zone;
}

}  // namespace oxqel
