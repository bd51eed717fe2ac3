// Samples as CSV, one row per plain value: "time,name,value", a structure or array as one row
// per member or element (MAIN.AXIS.POS, MAIN.MATRIX[2,3]). Times are ISO 8601 in UTC; texts
// are written without quotes of their own, control characters escaped, and quoted as CSV
// needs.
#pragma once

#include <oxqel/value.h>

#include <cstdint>
#include <string>

namespace oxqel::cli {

inline constexpr const char* kCsvHeader = "time,name,value";

// The rows of one sample, each ending in a newline.
std::string CsvRows(int64_t stamp100ns, const std::string& name, const Value& value);

}  // namespace oxqel::cli
