// What the table server of the typed client's tests serves (table_server.cc).
#pragma once

#include <cstdint>

namespace oxqel::test::tableserver {

inline constexpr uint32_t kIgMemory = 0x4020;
// A write (of any bytes) downloads the second table.
inline constexpr uint32_t kIgControl = 0xF0F2;

}  // namespace oxqel::test::tableserver
