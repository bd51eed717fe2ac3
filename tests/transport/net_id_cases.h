// Net id texts and the ids they parse to, shared by the parse tests and the fuzz seeds.
#pragma once

#include <array>

namespace oxqel::test {

struct NetIdParseCase {
    const wchar_t* text;
    std::array<int, 6> expected;
    bool fitsInt;  // every number within int, so the C library's swscanf is defined for it
};

inline const NetIdParseCase kNetIdParseCases[] = {
    {L"", {0, 0, 0, 0, 0, 0}, true},
    {L"abc", {0, 0, 0, 0, 0, 0}, true},
    {L"172.16.17.5.1.1", {172, 16, 17, 5, 1, 1}, true},
    {L"1.2.3.4.5", {0, 0, 0, 0, 0, 0}, true},
    {L"1.2.3.4.5.6.7", {1, 2, 3, 4, 5, 6}, true},
    {L"1.2.3.4.5.6xyz", {1, 2, 3, 4, 5, 6}, true},
    {L"1.2.3.4.5.6 and more", {1, 2, 3, 4, 5, 6}, true},
    {L"300.1.1.1.1.1", {44, 1, 1, 1, 1, 1}, true},
    {L"256.0.0.0.0.0", {0, 0, 0, 0, 0, 0}, true},
    {L"-1.0.0.0.1.1", {255, 0, 0, 0, 1, 1}, true},
    {L"+1.+2.3.4.5.-0", {1, 2, 3, 4, 5, 0}, true},
    {L"-256.-255.-257.0.1.1", {0, 1, 255, 0, 1, 1}, true},
    {L" 1. 2.\t3.\n4.5. 6", {1, 2, 3, 4, 5, 6}, true},
    {L"1 .2.3.4.5.6", {0, 0, 0, 0, 0, 0}, true},  // a dot matches only right after the number
    {L"1..2.3.4.5.6", {0, 0, 0, 0, 0, 0}, true},
    {L"--1.2.3.4.5.6", {0, 0, 0, 0, 0, 0}, true},
    {L"-.2.3.4.5.6", {0, 0, 0, 0, 0, 0}, true},
    {L"1,2,3,4,5,6", {0, 0, 0, 0, 0, 0}, true},
    {L"0x10.2.3.4.5.6", {0, 0, 0, 0, 0, 0}, true},
    {L"010.2.3.4.5.6", {10, 2, 3, 4, 5, 6}, true},  // decimal, not octal
    {L"[10.1.2.3].1.1", {0, 0, 0, 0, 1, 1}, true},
    {L"0.0.0.0.1.1", {0, 0, 0, 0, 1, 1}, true},
    {L"[1.2.3.4].0.1", {0, 0, 0, 0, 0, 1}, true},
    {L"[1.2.3.4].300.-1", {0, 0, 0, 0, 44, 255}, true},
    {L"[ 1.2.3.4]. 5. 6", {0, 0, 0, 0, 5, 6}, true},
    {L"[1.2.3.4].5.6.7", {0, 0, 0, 0, 5, 6}, true},
    {L" [1.2.3.4].5.6", {0, 0, 0, 0, 0, 0}, true},  // '[' does not skip white space
    {L"[1.2.3.4] .5.6", {0, 0, 0, 0, 0, 0}, true},
    {L"[1.2.3.4].5", {0, 0, 0, 0, 0, 0}, true},
    {L"[1.2.3].4.5", {0, 0, 0, 0, 0, 0}, true},
    {L"(1.2.3.4).5.6", {0, 0, 0, 0, 0, 0}, true},
    {L"2147483647.-2147483648.2147483646.0.1.1", {255, 0, 254, 0, 1, 1}, true},
    // Beyond int: the low 8 bits of the number as written.
    {L"2147483903.1.1.1.1.1", {255, 1, 1, 1, 1, 1}, false},
    {L"4294967296.1.1.1.1.1", {0, 1, 1, 1, 1, 1}, false},
    {L"-4294967295.1.1.1.1.1", {1, 1, 1, 1, 1, 1}, false},
    {L"12345678901234567890123.1.1.1.1.1", {203, 1, 1, 1, 1, 1}, false},
    {L"[99999999999999999999.0.0.0].12345678901234567890123.1", {0, 0, 0, 0, 203, 1}, false},
};

}  // namespace oxqel::test
