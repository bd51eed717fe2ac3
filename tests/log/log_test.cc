/*
 * Checks how the QelReportLog overloads turn a format and its values into the argument bytes,
 * header fields and format string of a log message. Except in the last test, reports go to a
 * CapturingLog, whose QelLogMessage keeps a copy, counts it and answers with a chosen code; Args
 * and Wire then cut out the bytes to compare. A report refused while it is built shows as an error
 * code with the delivery count unchanged.
 */
#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/log.h>

#include <cstring>
#include <string>

#include "log/log_support.h"

namespace oxqel {
namespace {

using test::Args;
using test::CapturingLog;
using test::Wire;
using Bytes = std::vector<uint8_t>;

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A string travels as its characters and a closing zero, and that zero counts as an argument byte:
// "x=%d" takes 5.
Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

TEST(ReportLog, ResourceMessageWithFormatArguments) {
    CapturingLog log;
    ASSERT_EQ(log.QelReportLog(0x14, 7, "%d %s", 5, "abc"), kErrNoError);
    ASSERT_TRUE(log.last);
    const CQelLogMessage& msg = *log.last;
    // The integer takes four bytes, lowest first, and the string its three letters and a zero, 8
    // in all.
    EXPECT_EQ(Args(msg), (Bytes{0x05, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00}));
    EXPECT_EQ(msg.GetQelLogHeader()->cbArgs, 8u);
    EXPECT_EQ(msg.GetQelLogHeader()->messageId, 7u);
    EXPECT_EQ(msg.GetQelLogHeader()->logFlags, 0x14u);
    // 48 bytes of header, 8 of arguments and 1 terminator make 57, so the terminator sits at index
    // 56.
    EXPECT_EQ(msg.GetDataSize(), 57u);
    const Bytes wire = Wire(msg);
    ASSERT_EQ(wire.size(), 57u);
    EXPECT_EQ(wire[56], 0);
    EXPECT_STREQ(msg.GetFormatString(), "%d%s");
}

TEST(ReportLog, FormatTextTravelsFirstWithIdZeroAndFlag40Cleared) {
    CapturingLog log;
    ASSERT_EQ(log.QelReportLog(0x14, "x=%d", 3), kErrNoError);
    const CQelLogMessage& msg = *log.last;
    // Without a message id the text itself becomes the first argument: 5 bytes with its zero, then
    // 4 for the integer, hence 9. It also puts a %s in front of the format string.
    EXPECT_EQ(Args(msg), Concat({Text("x=%d"), {3, 0, 0, 0}}));
    EXPECT_EQ(msg.GetQelLogHeader()->cbArgs, 9u);
    EXPECT_EQ(msg.GetQelLogHeader()->messageId, 0u);
    EXPECT_STREQ(msg.GetFormatString(), "%s%d");

    ASSERT_EQ(log.QelReportLog(0xFFFFFFFF, "plain"), kErrNoError);
    // 0xFFFFFFFF without bit 0x40 is 0xFFFFFFBF; the other bits pass unchanged.
    EXPECT_EQ(log.last->GetQelLogHeader()->logFlags, 0xFFFFFFBFu);
    EXPECT_EQ(Args(*log.last), Text("plain"));
}

TEST(ReportLog, CallersMessageReceivesTheArguments) {
    CapturingLog log;
    CQelLogMessage msg(0x12, 9);
    ASSERT_TRUE(msg.Add('!'));
    ASSERT_EQ(log.QelReportLog(msg, 111, 222, "%u", 4u), kErrNoError);
    EXPECT_EQ(Args(msg), (Bytes{'!', 4, 0, 0, 0}));
    EXPECT_EQ(msg.GetQelLogHeader()->messageId, 9u);  // the two numbers are not used
    EXPECT_EQ(msg.GetQelLogHeader()->logFlags, 0x12u);
    EXPECT_EQ(Wire(*log.last), Wire(msg));
}

TEST(ReportLog, StarsTakeIntegersBeforeTheirValue) {
    CapturingLog log;
    ASSERT_EQ(log.QelReportLog(1, 2, "%*.*f", 8, 3, 2.5), kErrNoError);
    // Width 8 and precision 3 come first as four-byte integers, then 2.5 as an eight-byte double
    // whose highest bytes are 0x40 and 0x04.
    EXPECT_EQ(Args(*log.last), (Bytes{8, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0x40}));
    EXPECT_STREQ(log.last->GetFormatString(), "%d%d%f");
}

TEST(ReportLog, LengthModifiers) {
    CapturingLog log;
    ASSERT_EQ(log.QelReportLog(1, 2, "%llu %ld %%", 0x1122334455667788ULL, 7), kErrNoError);
    // %llu carries eight bytes and %ld four; %% takes no value and leaves no trace in the format
    // string, where the eight-byte value shows as %p.
    EXPECT_EQ(Args(*log.last), (Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 7, 0, 0, 0}));
    EXPECT_STREQ(log.last->GetFormatString(), "%p%d");
    // %lld is refused although %llu passes, and so is a percent sign with no conversion after it.
    for (const char* refused : {"%hd", "%n", "%I64d", "%lld", "%", "%5", "end %"}) {
        EXPECT_EQ(log.QelReportLog(1, 2, refused, 1), kQelErrInvalidParamValues) << refused;
    }
    EXPECT_EQ(log.delivered, 1);
}

TEST(ReportLog, AConversionIsRewrittenInAWritableTextOnly) {
    CapturingLog log;
    char writable[] = "name %a";
    ASSERT_EQ(log.QelReportLog(1, 2, writable, "oem"), kErrNoError);
    EXPECT_STREQ(writable, "name %s");
    EXPECT_EQ(Args(*log.last), Text("oem"));
    EXPECT_STREQ(log.last->GetFormatString(), "%s");

    // The text sent as the first argument keeps the conversion as written.
    char first[] = "name %a";
    ASSERT_EQ(log.QelReportLog(1, first, "oem"), kErrNoError);
    EXPECT_STREQ(first, "name %s");
    EXPECT_EQ(Args(*log.last), Concat({Text("name %a"), Text("oem")}));

    // Through a pointer to const the text must stay as it is, since a literal may not be written
    // to.
    const char* constant = "name %a";
    ASSERT_EQ(log.QelReportLog(1, 2, constant, "oem"), kErrNoError);
    EXPECT_STREQ(constant, "name %a");
}

TEST(ReportLog, BlobConversionCarriesFourBytes) {
    CapturingLog log;
    ASSERT_EQ(log.QelReportLog(1, 2, "%q", 258), kErrNoError);
    // The first byte is the length, 4; 258 is 0x0102, so its bytes follow as 02 01 00 00.
    EXPECT_EQ(Args(*log.last), (Bytes{0x04, 0x02, 0x01, 0x00, 0x00}));
    EXPECT_STREQ(log.last->GetFormatString(), "%q");
}

TEST(ReportLog, PointerConversionSendsTheLow32Bits) {
    CapturingLog log;
    int local = 0;
    auto value = reinterpret_cast<uintptr_t>(&local);
    ASSERT_EQ(log.QelReportLog(1, 2, "%p", &local), kErrNoError);
    Bytes expected(4);
    // Shifts of 0, 8, 16 and 24 bits take the low four bytes, lowest first; what a 64-bit pointer
    // has above them is not sent.
    for (int i = 0; i < 4; ++i) expected[i] = static_cast<uint8_t>(value >> (8 * i));
    EXPECT_EQ(Args(*log.last), expected);
}

TEST(ReportLog, SixteenConversionsFitSeventeenDoNot) {
    CapturingLog log;
    const std::string sixteen = Repeat("%d", 16);
    const std::string seventeen = Repeat("%d", 17);
    EXPECT_EQ(log.QelReportLog(1, 2, sixteen.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                               15, 16),
              kErrNoError);
    // Sixteen integers take only 64 of the 254 possible bytes, so it is the number of conversions
    // that stops the seventeenth.
    EXPECT_EQ(log.last->GetQelLogHeader()->cbArgs, 64u);
    EXPECT_EQ(log.QelReportLog(1, 2, seventeen.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                               14, 15, 16, 17),
              kQelErrNoMemory);
    EXPECT_EQ(log.delivered, 1);

    // With the format text as the first tagged argument, fifteen conversions are the most.
    const std::string fifteen = Repeat("%d", 15);
    // The text takes one of the sixteen places. Bytes are not the limit: 31 for the text and 60
    // for the values here, 33 and 64 in the refused call.
    EXPECT_EQ(
        log.QelReportLog(1, fifteen.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
        kErrNoError);
    EXPECT_EQ(
        log.QelReportLog(1, sixteen.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
        kQelErrNoMemory);
    EXPECT_EQ(log.delivered, 2);
}

TEST(ReportLog, ArgumentsPast254BytesAreRefused) {
    CapturingLog log;
    const std::string fits(249, 's');  // 4 + 250 = 254 bytes
    const std::string overflows(250, 's');
    EXPECT_EQ(log.QelReportLog(1, 2, "%d%s", 1, fits.c_str()), kErrNoError);
    // 48 header bytes, 254 argument bytes and the terminator; one letter more would make 255
    // argument bytes.
    EXPECT_EQ(log.last->GetDataSize(), 303u);
    EXPECT_EQ(log.QelReportLog(1, 2, "%d%s", 1, overflows.c_str()), kQelErrNoMemory);
    EXPECT_EQ(log.delivered, 1);
}

TEST(ReportLog, FormatTextOfAtMost256Characters) {
    CapturingLog log;
    const std::string longest(256, '-');
    const std::string tooLong(257, '-');
    EXPECT_EQ(log.QelReportLog(1, 2, longest.c_str()), kErrNoError);

    CQelLogMessage msg;
    ASSERT_TRUE(msg.Add(1));
    EXPECT_EQ(log.QelReportLog(msg, 0, 0, tooLong.c_str()), kQelErrInvalidParamValues);
    EXPECT_EQ(Args(msg), (Bytes{1, 0, 0, 0}));  // nothing added
    EXPECT_EQ(log.QelReportLog(1, 2, tooLong.c_str()), kQelErrInvalidParamValues);
    EXPECT_EQ(log.QelReportLog(1, 2, static_cast<const char*>(nullptr)), kQelErrInvalidParamValues);
    EXPECT_EQ(log.QelReportLog(1, static_cast<char*>(nullptr)), kQelErrInvalidParamValues);

    // A 256-character text is accepted but cannot travel as the first argument.
    EXPECT_EQ(log.QelReportLog(1, longest.c_str()), kQelErrNoMemory);
    // With its zero the text would take 257 argument bytes, above the 254 a message holds, hence
    // the memory code and not the one for invalid values. Only the first report was delivered.
    EXPECT_EQ(log.delivered, 1);
}

TEST(ReportLog, FixedNumericForms) {
    CapturingLog log;
    ASSERT_EQ(log.QelReportLog(0x11, 5), kErrNoError);
    EXPECT_EQ(Args(*log.last), Bytes{});
    EXPECT_EQ(log.last->GetQelLogHeader()->messageId, 5u);

    ASSERT_EQ(log.QelReportLog(0x11, 5, 1, -1, 3), kErrNoError);
    EXPECT_EQ(Args(*log.last), (Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}));
    EXPECT_STREQ(log.last->GetFormatString(), "%d%d%d");
    ASSERT_EQ(log.QelReportLog(0x11, 5, 1, 2), kErrNoError);
    EXPECT_STREQ(log.last->GetFormatString(), "%d%d");
    // A literal 0 could also turn into a null pointer; it must be taken as an integer of four zero
    // bytes, not as a missing format.
    ASSERT_EQ(log.QelReportLog(0x11, 5, 0), kErrNoError);
    EXPECT_EQ(Args(*log.last), (Bytes{0, 0, 0, 0}));

    ASSERT_EQ(log.QelReportLog(0x12, 6, 2.0, 1.0, 0.5), kErrNoError);
    // The doubles end in their sign and exponent bytes: 0x4000 for 2.0, 0x3FF0 for 1.0 and 0x3FE0
    // for 0.5.
    EXPECT_EQ(Args(*log.last), (Bytes{0, 0, 0,    0,    0, 0, 0, 0x40, 0, 0, 0,    0,
                                      0, 0, 0xF0, 0x3F, 0, 0, 0, 0,    0, 0, 0xE0, 0x3F}));
    EXPECT_STREQ(log.last->GetFormatString(), "%f%f%f");
    ASSERT_EQ(log.QelReportLog(0x12, 6, 2.0, 1.0), kErrNoError);
    EXPECT_STREQ(log.last->GetFormatString(), "%f%f");
    ASSERT_EQ(log.QelReportLog(0x12, 6, 2.0), kErrNoError);
    EXPECT_STREQ(log.last->GetFormatString(), "%f");
    EXPECT_EQ(log.last->GetQelLogHeader()->logFlags, 0x12u);
}

// C++ long values pick the integer forms and travel as 32-bit integers.
TEST(ReportLog, LongValuesTakeTheIntegerForms) {
    CapturingLog log;
    // The third value does not fit in 32 bits: 0x100000003 loses its upper half and arrives as 3.
    long a = 7, b = -2, c = 0x1'0000'0003L;
    // A long converts equally well to int and to double, so the overloads must settle the choice
    // themselves.
    ASSERT_EQ(log.QelReportLog(0x11, 5, a), kErrNoError);
    EXPECT_EQ(Args(*log.last), (Bytes{7, 0, 0, 0}));
    EXPECT_STREQ(log.last->GetFormatString(), "%d");
    ASSERT_EQ(log.QelReportLog(0x11, 5, a, b), kErrNoError);
    EXPECT_EQ(Args(*log.last), (Bytes{7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_STREQ(log.last->GetFormatString(), "%d%d");
    ASSERT_EQ(log.QelReportLog(0x11, 5, a, b, c), kErrNoError);
    EXPECT_EQ(Args(*log.last), (Bytes{7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}));
    EXPECT_STREQ(log.last->GetFormatString(), "%d%d%d");
    EXPECT_EQ(log.last->GetQelLogHeader()->messageId, 5u);
}

TEST(ReportLog, ResultOfTheDeliveryIsReturned) {
    CapturingLog log;
    log.answer = kQelErrTimeout;
    EXPECT_EQ(log.QelReportLog(1, 2, "%d", 1), kQelErrTimeout);
    EXPECT_EQ(log.QelReportLog(1, 2), kQelErrTimeout);
}

TEST(ReportLog, BaseDeliversNothingAndAnswersServiceNotSupported) {
    class Quiet : public CQelLog {
    public:
        const char* Name() { return QelGetDeviceName(); }
    } log;
    // Each way of reporting gets as far as delivery, and the answer is that of CQelLog's own
    // QelLogMessage.
    EXPECT_EQ(log.QelReportLog(0x14, 7, "%d %s", 5, "abc"), kQelErrServiceNotSupported);
    EXPECT_EQ(log.QelReportLog(0x14, "x=%d", 3), kQelErrServiceNotSupported);
    EXPECT_EQ(log.QelReportLog(0x14, 7), kQelErrServiceNotSupported);
    EXPECT_EQ(log.QelReportLog(0x14, 7, 1, 2, 3), kQelErrServiceNotSupported);
    EXPECT_EQ(log.QelReportLog(0x14, 7, 1.0), kQelErrServiceNotSupported);
    CQelLogMessage msg;
    EXPECT_EQ(log.QelReportLog(msg, 0, 0, "%d", 1), kQelErrServiceNotSupported);
    // A report that fails before delivery keeps its own code.
    EXPECT_EQ(log.QelReportLog(0x14, 7, "%n", 1), kQelErrInvalidParamValues);
    EXPECT_STREQ(log.Name(), "Unknown Device");
}

}  // namespace
}  // namespace oxqel
