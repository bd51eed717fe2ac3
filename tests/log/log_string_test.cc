// CQelLogString::Format: format texts with encoded arguments, through the sized form (with the
// exact result) and the unsized form, whose text must come out the same. Argument bytes are
// handed over in buffers of exactly their length, so a read past them is caught by the address
// sanitizer build.
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/log_string.h>

#include <string>
#include <vector>

#include "log/log_string_support.h"

namespace {

using oxqel::test::ArgBytes;

constexpr const char* kBefore = "before";

struct FormatCase {
    const char* name;
    std::string format;
    ArgBytes args;
    uint32_t result;
    std::string text;  // kBefore: the text stays as it was
};

std::string Repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

ArgBytes Integers(int n) {
    ArgBytes a;
    for (int i = 0; i < n; ++i) a.I32(i);
    return a;
}

std::vector<FormatCase> FormatCases() {
    using A = ArgBytes;
    return {
        {"IntegerAndString", "%d items in %s", A().I32(3).Str("abc"), 0, "3 items in abc"},
        {"BlobOfFourBytes", "id=%q", A().Raw({4, 0xAB, 0, 0, 0}), 0, "id=000000ab"},
        {"BlobOfFourBytesInCapitals", "id=%Q", A().Raw({4, 0xAB, 0, 0, 0}), 0, "id=000000AB"},
        {"BlobOfEightBytes", "%q", A().Raw({8, 1, 2, 3, 4, 5, 6, 7, 0x8F}), 0, "8f07060504030201"},
        {"BlobOfEightBytesInCapitals", "%Q", A().Raw({8, 1, 2, 3, 4, 5, 6, 7, 0x8F}), 0,
         "8F07060504030201"},
        {"BlobOfOtherLengthIsEmpty", "[%q]%d", A().Raw({2, 0x11, 0x22}).I32(5), 0, "[]5"},
        {"EmptyBlob", "[%q]", A().Raw({0}), 0, "[]"},
        {"BlobWithWidthIsPadded", "[%5q]", A().Raw({2, 1, 2}), 0, "[     ]"},
        {"Doubles", "%f %.2e %g %G", A().F64(1.5).F64(1234.5).F64(0.25).F64(1e-10), 0,
         "1.500000 1.23e+03 0.25 1E-10"},
        {"SixtyFourBitConversions", "%lli %llu %llx %llX",
         A().I64(-5).I64(18446744073709551615ull).I64(0xABCDEF0123LL).I64(0xABCDEF0123LL), 0,
         "-5 18446744073709551615 abcdef0123 ABCDEF0123"},
        {"SingleLIsPlain", "%ld %lu %lx", A().I32(-1).I32(-1).I32(255), 0, "-1 4294967295 ff"},
        {"UnsignedOctalHex", "%u %o %x %X %#x", A().I32(-1).I32(8).I32(255).I32(255).I32(255), 0,
         "4294967295 10 ff FF 0xff"},
        {"PointersAsEightDigits", "%p %P", A().I32(0xABCD).I32(0xABCD), 0, "0000abcd 0000ABCD"},
        {"Character", "<%c>", A().I32('x'), 0, "<x>"},
        {"PercentTakesNothing", "100%% of %d", A().I32(7), 0, "100% of 7"},
        {"StarsTakeIntegers", "[%*.*f]", A().I32(8).I32(2).F64(3.14159), 0, "[    3.14]"},
        {"NegativeStarWidthLeftAligns", "[%*d]", A().I32(-4).I32(7), 0, "[7   ]"},
        {"NegativeStarPrecisionIsNone", "[%.*s]", A().I32(-1).Str("abc"), 0, "[abc]"},
        {"PrecisionCutsAString", "[%.2s]", A().Str("abcdef"), 0, "[ab]"},
        {"FlagsAndWidth", "[%-5d|%05d|%+d|% d]", A().I32(1).I32(2).I32(3).I32(4), 0,
         "[1    |00002|+3| 4]"},
        {"HugeWidthIsCapped", "%99999999d", A().I32(1), 0, std::string(511, ' ') + "1"},
        {"PositionalArgumentsAreNotTaken", "%1$d|%2$s", A().I32(1).Str("x"), 0, "1| x"},
        {"OemStringIsConverted", "%a", A().Str("\x84\x94\x81 \xe1"), 0,
         "\xc3\xa4\xc3\xb6\xc3\xbc \xc3\x9f"},
        {"NoConversions", "plain text", A(), 0, "plain text"},
        {"EmptyFormat", "", A(), 0, ""},
        {"ExtraBytesAreIgnored", "%d", A().I32(1).I32(2), 0, "1"},
        {"LonePercentIsRefused", "abc %", A(), oxqel::kQelErrInvalidParamValues, kBefore},
        {"WidthWithoutConversionIsRefused", "%5", A(), oxqel::kQelErrInvalidParamValues, kBefore},
        {"ShortIsRefused", "%hd", A().I32(1), oxqel::kQelErrInvalidParamValues, kBefore},
        {"CountIsRefused", "%n", A().I32(1), oxqel::kQelErrInvalidParamValues, kBefore},
        {"SixtyFourBitDIsRefused", "%lld", A().I64(1), oxqel::kQelErrInvalidParamValues, kBefore},
        {"IntegerPastTheBytes", "%d", A().Raw({1, 2, 3}), oxqel::kQelErrInvalidSize, kBefore},
        {"DoublePastTheBytes", "%f", A().I32(0), oxqel::kQelErrInvalidSize, kBefore},
        {"StringWithoutItsZero", "%s", A().Raw({'a', 'b'}), oxqel::kQelErrInvalidSize, kBefore},
        {"BlobLongerThanTheBytes", "%q", A().Raw({4, 1, 2}), oxqel::kQelErrInvalidSize, kBefore},
        {"BlobWithoutItsLength", "%d%q", A().I32(1), oxqel::kQelErrInvalidSize, kBefore},
        {"SeventeenNumbersAreTooMany", Repeat("%d", 17), Integers(17), oxqel::kQelErrNoMemory,
         kBefore},
        {"SixteenNumbersFit", Repeat("%d", 16), Integers(16), 0, "0123456789101112131415"},
    };
}

// The cases whose bytes hold what the format takes: those the unsized form is for.
std::vector<FormatCase> WholeArgumentCases() {
    std::vector<FormatCase> cases;
    for (FormatCase& c : FormatCases())
        if (c.result != oxqel::kQelErrInvalidSize) cases.push_back(std::move(c));
    return cases;
}

class Formats : public testing::TestWithParam<FormatCase> {};
class UnsizedFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(Formats, SizedFormGivesTheTextOrLeavesIt) {
    const FormatCase& c = GetParam();
    CQelLogString s;
    static_cast<CStringA&>(s) = kBefore;
    const std::vector<char> args = c.args.Bytes();
    // An exactly sized copy on the heap: a read past it is caught.
    std::vector<char> exact(args);
    EXPECT_EQ(s.Format(c.format.c_str(), exact.data(), static_cast<uint32_t>(exact.size())),
              c.result);
    EXPECT_EQ(std::string(s.GetString(), s.GetLength()), c.text);
}

TEST_P(UnsizedFormats, GiveTheTextOfTheSizedForm) {
    const FormatCase& c = GetParam();
    CQelLogString s;
    static_cast<CStringA&>(s) = kBefore;
    std::vector<char> args = c.args.Bytes();
    args.push_back(0);  // never an empty buffer
    s.Format(c.format.c_str(), args.data());
    EXPECT_EQ(std::string(s.GetString(), s.GetLength()), c.text);
}

INSTANTIATE_TEST_SUITE_P(LogString, Formats, testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(LogString, UnsizedFormats, testing::ValuesIn(WholeArgumentCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogStringFormat, FormatTextOfTwoHundredFiftySixCharactersIsRefused) {
    CQelLogString s;
    static_cast<CStringA&>(s) = kBefore;
    const std::string longest(255, 'x');
    EXPECT_EQ(s.Format(longest.c_str(), "", 0), 0u);
    EXPECT_EQ(std::string(s.GetString()), longest);
    const std::string tooLong(256, 'x');
    EXPECT_EQ(s.Format(tooLong.c_str(), "", 0), oxqel::kQelErrInvalidParamValues);
    EXPECT_EQ(std::string(s.GetString()), longest);
    EXPECT_EQ(s.Format(nullptr, "", 0), oxqel::kQelErrInvalidParamValues);
}

TEST(LogStringFormat, CallersFormatAndArgumentsAreNotWritten) {
    char format[] = "%a and %q";
    ArgBytes a;
    a.Str("\x84").Raw({4, 1, 0, 0, 0});
    std::vector<char> args = a.Bytes();
    const std::vector<char> before = args;
    CQelLogString s;
    ASSERT_EQ(s.Format(format, args.data(), static_cast<uint32_t>(args.size())), 0u);
    EXPECT_STREQ(format, "%a and %q");
    EXPECT_EQ(args, before);
    EXPECT_EQ(std::string(s.GetString()), "\xc3\xa4 and 00000001");
}

// The parser stops after 17 entries; what the text asks for beyond them is shown as written.
TEST(LogStringFormat, ConversionsBeyondTheParsedOnesStayAsWritten) {
    std::string format;
    ArgBytes a;
    for (int i = 0; i < 18; ++i) {
        format += "%s";
        a.Str(std::string(1, static_cast<char>('a' + i)));
    }
    format += "%n";
    std::vector<char> args = a.Bytes();
    CQelLogString s;
    ASSERT_EQ(s.Format(format.c_str(), args.data(), static_cast<uint32_t>(args.size())), 0u);
    EXPECT_EQ(std::string(s.GetString()), "abcdefghijklmnopq%s%n");
}

TEST(LogStringFormat, CopiesCarryTheText) {
    CQelLogString s;
    ArgBytes a;
    a.I32(42);
    std::vector<char> args = a.Bytes();
    ASSERT_EQ(s.Format("%d", args.data(), 4), 0u);
    CQelLogString copy(s);
    CQelLogString moved(std::move(copy));
    EXPECT_EQ(std::string(moved.GetString()), "42");
}

// Only a parser: reports through it are built and dropped.
class Reporting : public CQelLogString {
public:
    using CQelLogString::QelReportLog;
};

TEST(LogStringFormat, SendsNothing) {
    Reporting s;
    EXPECT_EQ(s.QelReportLog(0x11u, "x=%d", 1), oxqel::kQelErrServiceNotSupported);
}

}  // namespace
