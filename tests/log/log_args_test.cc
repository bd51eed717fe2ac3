#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/log.h>

#include <cstring>
#include <string>

#include "log/log_format_cases.h"
#include "log/log_support.h"

namespace oxqel {
namespace {

using test::Args;
using test::CapturingLog;
using test::kAcceptedFormats;
using test::kRefusedFormats;
using Bytes = std::vector<uint8_t>;

struct Parsed {
    uint32_t result;
    std::string entries;
};

// The text comes by value because the parser may write into it, so callers can pass literals. The
// string is built from count after a refusal too, so the parser has to set count on both outcomes.
Parsed Parse(std::string text) {
    char types[kLogArgTypesMax];
    uint32_t count = 99;
    uint32_t result = CapturingLog::ParseFormatString(
        text.data(), static_cast<unsigned>(text.size()), types, count);
    return {result, std::string(types, count)};
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(ParseFormatString, AcceptedConversionsAndTheirEntries) {
    for (const auto& [text, entries] : kAcceptedFormats) {
        SCOPED_TRACE(text);
        Parsed p = Parse(text);
        EXPECT_EQ(p.result, kErrNoError);
        EXPECT_EQ(p.entries, entries);
    }
}

TEST(ParseFormatString, RefusedConversionsAndUnfinishedTexts) {
    for (const char* text : kRefusedFormats) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Parse(text).result, kQelErrInvalidParamValues);
    }
}

TEST(ParseFormatString, ReadsOnlyTheGivenLength) {
    std::string text = "%d%s%hd";
    char types[kLogArgTypesMax];
    uint32_t count = 0;
    // Four characters cover "%d%s", so the %hd behind them, which would be refused, is not seen.
    // One character leaves a bare percent sign.
    EXPECT_EQ(CapturingLog::ParseFormatString(text.data(), 4, types, count), kErrNoError);
    EXPECT_EQ(std::string(types, count), "ds");
    EXPECT_EQ(CapturingLog::ParseFormatString(text.data(), 1, types, count),
              kQelErrInvalidParamValues);
    EXPECT_EQ(CapturingLog::ParseFormatString(nullptr, 0, types, count), kErrNoError);
    EXPECT_EQ(count, 0u);
}

TEST(ParseFormatString, RewritesEachAConversionToS) {
    char text[] = "%a and %5a, %s";
    char types[kLogArgTypesMax];
    uint32_t count = 0;
    // The length leaves out the terminator. The text changes to %s, but the list keeps the letter
    // a.
    ASSERT_EQ(CapturingLog::ParseFormatString(text, sizeof text - 1, types, count), kErrNoError);
    EXPECT_STREQ(text, "%s and %5s, %s");
    EXPECT_EQ(std::string(types, count), "aas");

    char refused[] = "%lla";
    EXPECT_EQ(CapturingLog::ParseFormatString(refused, sizeof refused - 1, types, count),
              kQelErrInvalidParamValues);
    EXPECT_STREQ(refused, "%lla");
}

TEST(ParseFormatString, StopsAfterSeventeenEntries) {
    // Seventeen is one more than the sixteen tags a message can hold, so a text with too many
    // arguments still fails when its values are added.
    EXPECT_EQ(Parse(Repeat("%d", 20)).entries, std::string(17, 'd'));
    // The walk ends before a later conversion is looked at.
    EXPECT_EQ(Parse(Repeat("%d", 17) + "%n").result, kErrNoError);
    EXPECT_EQ(Parse(Repeat("%d", 16) + "%n").result, kQelErrInvalidParamValues);
    // The limit stops the walk between conversions, not inside one: after sixteen entries "%*.*d"
    // is still taken whole, giving 16 + 3 = 19, and the last %d is not reached.
    EXPECT_EQ(Parse(Repeat("%d", 16) + "%*.*d%d").entries, std::string(16, 'd') + "**d");
}

TEST(ParseFormatString, NeverWritesPastTwentyEntries) {
    // The guard lies directly behind the list, as char arrays need no padding, so a write past the
    // end changes a '#'.
    struct {
        char types[kLogArgTypesMax];
        char guard[8];
    } list;
    std::memset(&list, '#', sizeof list);
    // These ask for 16 + 5 + 1 = 22 and 25 + 1 = 26 entries, so the stars of a single conversion
    // need a bound of their own.
    for (const std::string& text :
         {Repeat("%d", 16) + "%*****d", "%" + std::string(25, '*') + "d"}) {
        SCOPED_TRACE(text);
        std::string writable = text;
        uint32_t count = 0;
        EXPECT_EQ(CapturingLog::ParseFormatString(
                      writable.data(), static_cast<unsigned>(writable.size()), list.types, count),
                  kQelErrInvalidParamValues);
        EXPECT_LE(count, kLogArgTypesMax);
        EXPECT_EQ(std::string(list.guard, sizeof list.guard), std::string(8, '#'));
    }
    // Twenty entries exactly still fit.
    std::string twenty = Repeat("%d", 16) + "%***d";
    uint32_t count = 0;
    EXPECT_EQ(CapturingLog::ParseFormatString(twenty.data(), static_cast<unsigned>(twenty.size()),
                                              list.types, count),
              kErrNoError);
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(std::string(list.guard, sizeof list.guard), std::string(8, '#'));
}

TEST(AddArgsToLogMsg, EachEntryTakesItsValueAndEncoding) {
    struct Case {
        const char* name;
        uint32_t (*add)(CQelLogMessage&);
        Bytes bytes;
        const char* tag;
    };
    // The letter decides how a value is read and sent. A char arrives promoted to int and takes
    // four bytes; q takes an int and puts the length 4 before it, so 258 becomes 04 02 01 00 00.
    const Case cases[] = {
        {"d",
         [](CQelLogMessage& m) { return CapturingLog::AddArgs("d", m, 1, -5); },
         {0xFB, 0xFF, 0xFF, 0xFF},
         "%d"},
        {"c",
         [](CQelLogMessage& m) { return CapturingLog::AddArgs("c", m, 1, 'A'); },
         {0x41, 0, 0, 0},
         "%d"},
        {"*Xiouxd",
         [](CQelLogMessage& m) { return CapturingLog::AddArgs("*Xioux", m, 6, 1, 2, 3, 4, 5, 6); },
         {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0},
         "%d%d%d%d%d%d"},
        {"p keeps the low 32 bits",
         [](CQelLogMessage& m) {
             // The upper half is dropped: 0x123456789ABCDEF0 becomes 0x9ABCDEF0, sent low byte
             // first as F0 DE BC 9A.
             return CapturingLog::AddArgs("pP", m, 2,
                                          reinterpret_cast<void*>(uintptr_t{0x123456789ABCDEF0}),
                                          reinterpret_cast<void*>(uintptr_t{0x11223344}));
         },
         {0xF0, 0xDE, 0xBC, 0x9A, 0x44, 0x33, 0x22, 0x11},
         "%d%d"},
        {"doubles",
         [](CQelLogMessage& m) {
             return CapturingLog::AddArgs("EGefg", m, 5, 1.0, 1.0, 1.0, 1.0, 1.0);
         },
         [] {
             Bytes b;
             for (int i = 0; i < 5; ++i) b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
             return b;
         }(),
         "%f%f%f%f%f"},
        {"L",
         [](CQelLogMessage& m) { return CapturingLog::AddArgs("L", m, 1, 0x0102030405060708LL); },
         {8, 7, 6, 5, 4, 3, 2, 1},
         "%p"},
        {"q",
         [](CQelLogMessage& m) { return CapturingLog::AddArgs("qQ", m, 2, 258, 0xDEADBEEFu); },
         {4, 0x02, 0x01, 0, 0, 4, 0xEF, 0xBE, 0xAD, 0xDE},
         "%q%q"},
        {"s",
         [](CQelLogMessage& m) { return CapturingLog::AddArgs("sa", m, 2, "abc", "de"); },
         {'a', 'b', 'c', 0, 'd', 'e', 0},
         "%s%s"},
        {"none", [](CQelLogMessage& m) { return CapturingLog::AddArgs("", m, 0); }, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQelLogMessage msg;
        ASSERT_EQ(c.add(msg), kErrNoError);
        EXPECT_EQ(Args(msg), c.bytes);
        EXPECT_STREQ(msg.GetFormatString(), c.tag);
    }
}

TEST(AddArgsToLogMsg, UnknownEntriesAndRefusedValues) {
    for (const char* types : {"z", "h", "l", ")", "!", "S", "C", "I", "n", "%", "y"}) {
        CQelLogMessage msg;
        EXPECT_EQ(CapturingLog::AddArgs(types, msg, 1, 1), kQelErrInvalidParamValues) << types;
        EXPECT_EQ(msg.GetDataSize(), 49u) << types;
    }
    {
        // Earlier values stay when a later entry is refused.
        CQelLogMessage msg;
        EXPECT_EQ(CapturingLog::AddArgs("dz", msg, 2, 7, 8), kQelErrInvalidParamValues);
        EXPECT_EQ(Args(msg), (Bytes{7, 0, 0, 0}));
    }
    {
        CQelLogMessage msg;
        // The letter itself is valid, so the null string is refused on adding and gets the same
        // code as a full message.
        EXPECT_EQ(CapturingLog::AddArgs("s", msg, 1, static_cast<const char*>(nullptr)),
                  kQelErrNoMemory);
    }
    {
        CQelLogMessage msg;
        // Sixteen ints go in, 16 * 4 = 64 bytes, before the seventeenth finds no room for its tag;
        // those already added stay.
        EXPECT_EQ(CapturingLog::AddArgs("ddddddddddddddddd", msg, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                        11, 12, 13, 14, 15, 16, 17),
                  kQelErrNoMemory);
        EXPECT_EQ(msg.GetQelLogHeader()->cbArgs, 64u);
    }
    {
        CQelLogMessage msg;
        // A count of 21 has to be refused before values are read, since just one is passed.
        EXPECT_EQ(CapturingLog::AddArgs("ddddddddddddddddddddd", msg, 21, 0),
                  kQelErrInvalidParamValues);
        EXPECT_EQ(msg.GetDataSize(), 49u);
    }
}

}  // namespace
}  // namespace oxqel
