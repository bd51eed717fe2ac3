// The soft PLC's symbol table, made with the builder from the layout of plc_memory.h.
#pragma once

#include <oxqel/symbol_builder.h>

#include <cstdint>
#include <string>

namespace softplc {

// The typeTag of the SPEED property of FB_MOTOR, as the property operations receive it.
inline constexpr uint32_t kSpeedProperty = 1;

// The largest number of extra values (--values N).
inline constexpr uint32_t kMaxExtraValues = 100000;

// The name of extra value i (1 to N): MAIN.VALUE_i.
std::string ExtraValueName(uint32_t i);

// The download block of the table, with extraValues more LREALs MAIN.VALUE_1 to MAIN.VALUE_N in
// index group 0x4022 at 8 * (i - 1); code 0 on success.
oxqel::SymbolTableBuilder::Result BuildSymbolTable(uint32_t extraValues);

}  // namespace softplc
