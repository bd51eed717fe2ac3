#include "plc_symbols.h"

#include <cstddef>

#include "plc_memory.h"

namespace softplc {

std::string ExtraValueName(uint32_t i) { return "MAIN.VALUE_" + std::to_string(i); }

oxqel::SymbolTableBuilder::Result BuildSymbolTable(uint32_t extraValues) {
    oxqel::SymbolTableBuilder b;
    b.Struct("ST_LIMITS")
        .MemberAt("LOW", "LREAL", offsetof(Limits, low))
        .MemberAt("HIGH", "LREAL", offsetof(Limits, high))
        .Size(sizeof(Limits));
    b.Struct("ST_AXIS")
        .Comment("an axis that moves between its limits")
        .MemberAt("POS", "LREAL", offsetof(Axis, position))
        .Comment("position in mm")
        .MemberAt("VELO", "LREAL", offsetof(Axis, velocity))
        .Comment("velocity in mm/s")
        .MemberAt("LIMITS", "ST_LIMITS", offsetof(Axis, limits))
        .Bit("ENABLED", offsetof(Axis, status) * 8 + 0)
        .Bit("AT_LIMIT", offsetof(Axis, status) * 8 + 1)
        .MemberAt("NAME", "STRING(20)", offsetof(Axis, name))
        .Size(sizeof(Axis));
    b.Struct("FB_MOTOR")
        .MemberAt("ON", "BOOL", offsetof(Motor, on))
        .MemberAt("SETPOINT", "DINT", offsetof(Motor, setpoint))
        .Comment("0.1 rpm")
        .Property("SPEED", "LREAL")
        .Tag(kSpeedProperty)
        .Comment("the setpoint in rpm")
        .Size(sizeof(Motor));
    b.Array("T_LAMPS", "BOOL", {{0, 7}});
    b.Array("T_MATRIX", "INT", {{1, 3}, {1, 4}});

    struct Plain {
        const char* name;
        const char* type;
        size_t offset;
    };
    const Plain base[] = {
        {"BASE.SINT", "SINT", offsetof(Variables, sint)},
        {"BASE.USINT", "USINT", offsetof(Variables, usint)},
        {"BASE.BYTE", "BYTE", offsetof(Variables, byte)},
        {"BASE.INT", "INT", offsetof(Variables, int16)},
        {"BASE.UINT", "UINT", offsetof(Variables, uint16)},
        {"BASE.WORD", "WORD", offsetof(Variables, word)},
        {"BASE.DINT", "DINT", offsetof(Variables, dint)},
        {"BASE.UDINT", "UDINT", offsetof(Variables, udint)},
        {"BASE.DWORD", "DWORD", offsetof(Variables, dword)},
        {"BASE.LINT", "LINT", offsetof(Variables, lint)},
        {"BASE.ULINT", "ULINT", offsetof(Variables, ulint)},
        {"BASE.LWORD", "LWORD", offsetof(Variables, lword)},
        {"BASE.REAL", "REAL", offsetof(Variables, real)},
    };
    for (const Plain& p : base)
        b.Symbol(p.name, p.type, kIgMemory, static_cast<uint32_t>(p.offset));

    b.Symbol("MAIN.SINE", "LREAL", kIgMemory, offsetof(Variables, sine))
        .Comment("sine wave, period 2 s");
    b.Symbol("MAIN.COUNTER", "UDINT", kIgMemory, offsetof(Variables, counter))
        .Comment("task cycles");
    b.Symbol("MAIN.LAMPS", "T_LAMPS", kIgMemory, offsetof(Variables, lamps))
        .Comment("running light");
    b.BitSymbol("MAIN.BLINK", kIgBits, offsetof(Variables, bits) * 8 + 0).Comment("every 500 ms");
    b.BitSymbol("MAIN.TOGGLE", kIgBits, offsetof(Variables, bits) * 8 + 1).Comment("every cycle");
    b.Symbol("MAIN.AXIS", "ST_AXIS", kIgMemory, offsetof(Variables, axis));
    b.Symbol("MAIN.MATRIX", "T_MATRIX", kIgMemory, offsetof(Variables, matrix));
    b.Symbol("MAIN.MESSAGE", "STRING(20)", kIgMemory, offsetof(Variables, message));
    b.Symbol("MAIN.P_COUNTER", "POINTER TO UDINT", kIgMemory, offsetof(Variables, counterPointer))
        .Comment("MAIN.P_COUNTER^ is the counter");
    b.Symbol("MAIN.SERIAL", "UDINT", kIgMemory, offsetof(Variables, serial))
        .ReadOnly()
        .Comment("read-only");
    b.Symbol("MAIN.MOTOR", "FB_MOTOR", kIgMemory, offsetof(Variables, motor));
    for (uint32_t i = 1; i <= extraValues; ++i) {
        b.Symbol(ExtraValueName(i), "LREAL", kIgValues, 8 * (i - 1));
    }
    b.SetMaxDynSymbols(1000);
    return b.Build();
}

}  // namespace softplc
