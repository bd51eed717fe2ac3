/*
 * Turns the server's time stamps into datetime objects and reads the system clock in the same
 * units. DateTimeOf splits a stamp into whole days and a rest of the day, has CivilFromDays turn
 * the days into a date, and builds the object through the datetime C interface. LoadDateTime must
 * run before that: it sets PyDateTimeAPI, a pointer static to this file, which is null until then.
 */
#include "py_time.h"

#include <datetime.h>

#include <chrono>

namespace oxqel::python {

namespace {

constexpr int64_t k100nsPerUs = 10;
constexpr int64_t kUsPerDay = 86400LL * 1000 * 1000;
// Days from 1 January 1601 to 1 January 1970.
constexpr int64_t kDays1601To1970 = 134774;
constexpr int64_t k100nsTo1970 = kDays1601To1970 * 86400LL * 10000000LL;

struct Civil {
    int64_t year;
    int month, day;
};

// The proleptic Gregorian date of a day counted from 1 January 1970 (H. Hinnant's algorithm).
Civil CivilFromDays(int64_t z) {
    // Moves day 0 to 1 March of year 0, so that a leap day ends its computed year. z = 0 gives era
    // 4, yoe 369, doy 306 and mp 10: 1 January of the year 369 + 1600 + 1 = 1970.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, day};
}

}  // namespace

void LoadDateTime() {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
}

int64_t NowStamp() {
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    return k100nsTo1970 +
           std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100;
}

py::object DateTimeOf(int64_t stamp) {
    // Floor division, so that a stamp before 1601 counts back from its day's start.
    int64_t us = stamp / k100nsPerUs - (stamp % k100nsPerUs < 0 ? 1 : 0);
    int64_t days = us / kUsPerDay;
    int64_t inDay = us % kUsPerDay;
    // Stamp -1 gives us = -1, so inDay becomes 86399999999 on day -1: 31 December 1600,
    // 23:59:59.999999.
    if (inDay < 0) {
        inDay += kUsPerDay;
        --days;
    }
    Civil c = CivilFromDays(days - kDays1601To1970);
    int hour = static_cast<int>(inDay / 3600000000LL);
    int minute = static_cast<int>(inDay / 60000000LL % 60);
    int second = static_cast<int>(inDay / 1000000 % 60);
    int micro = static_cast<int>(inDay % 1000000);
    // An int64_t stamp reaches some 29000 years either side of 1601, and DateTime_FromDateAndTime
    // fails on a year outside 1 to 9999.
    if (c.year < 1) {
        c = {1, 1, 1};
        hour = minute = second = micro = 0;
    } else if (c.year > 9999) {
        c = {9999, 12, 31};
        hour = 23, minute = 59, second = 59, micro = 999999;
    }
    PyObject* t = PyDateTimeAPI->DateTime_FromDateAndTime(
        static_cast<int>(c.year), c.month, c.day, hour, minute, second, micro,
        PyDateTime_TimeZone_UTC, PyDateTimeAPI->DateTimeType);
    if (t == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(t);
}

}  // namespace oxqel::python
