// Local time by the time-zone rules and the user's date and time formats.
#include "platform/local_time.h"

#include <locale.h>
#include <time.h>

#include "platform/clock.h"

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

}  // namespace

bool ToLocalDateTime(int64_t time, LocalDateTime& out) {
    int64_t sinceUnix = 0;
    if (__builtin_sub_overflow(time, kUnixEpoch100ns, &sinceUnix)) return false;
    const int64_t seconds = FloorDiv(sinceUnix, kUnitsPerSecond);
    const int64_t rest = sinceUnix - seconds * kUnitsPerSecond;
    const auto t = static_cast<time_t>(seconds);
    tzset();  // the rules as TZ says now, not as at the first call
    tm local{};
    if (!localtime_r(&t, &local)) return false;
    const UserTimeLocale user;
    out.date = user.Format("%x", local);
    out.time = user.Format("%X", local);
    out.milliseconds = static_cast<int>(rest / kUnitsPerMs);
    return true;
}

}  // namespace oxqel
