// The soft PLC's symbol table, made with the builder from the layout of plc_memory.h.
#pragma once

#include <oxqel/symbol_builder.h>

#include <cstdint>

namespace softplc {

// The typeTag of the SPEED property of FB_MOTOR, as the property operations receive it.
inline constexpr uint32_t kSpeedProperty = 1;

// The download block of the table; code 0 on success.
oxqel::SymbolTableBuilder::Result BuildSymbolTable();

}  // namespace softplc
