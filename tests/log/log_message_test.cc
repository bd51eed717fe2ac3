/*
 * Pins the byte layout and the limits of CQelLogMessage. A message is a 48-byte header, the
 * argument bytes and a zero terminator, so an empty one measures 49. Add appends encoded bytes
 * and, for typed values, a two-character tag to a separate format string; bytes and tags run out
 * independently, at 254 and 16. The tests fill a message, then read it back through Wire, Args,
 * the header fields and the format string.
 */
#include <gtest/gtest.h>
#include <oxqel/log.h>

#include <cstring>
#include <string>

#include "log/log_support.h"

namespace oxqel {
namespace {

using test::Args;
using test::Wire;
using Bytes = std::vector<uint8_t>;

// Puts four bytes together, low byte first: 8, 7, 6, 5 give 0x05060708. The top byte is widened
// first, because as a promoted int a value of 0x80 or more would be shifted into the sign bit.
uint32_t Load32At(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

TEST(LogMessage, NewMessageIsZeroedWithFlagsAndIdInPlace) {
    CQelLogMessage msg(0x14, 7);
    Bytes wire = Wire(msg);
    ASSERT_EQ(wire.size(), 49u);
    Bytes expected(49, 0);
    // The flags start at offset 24 and the id at 44, both low byte first, so these small values
    // touch one byte each. Comparing all 49 bytes also catches stray writes.
    expected[24] = 0x14;
    expected[44] = 7;
    EXPECT_EQ(wire, expected);
    EXPECT_STREQ(msg.GetFormatString(), "");

    auto* base = reinterpret_cast<uint8_t*>(msg.GetQelLogHeader());
    EXPECT_EQ(msg.GetDataAddr(), base + 48);
    EXPECT_EQ(msg.GetDataPtr(), base + 48);
    // Both conversions have to yield the start of the header, so that a receiver of the stream
    // type sees the message from its first byte.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(static_cast<QelNotificationStream*>(msg)), base);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&static_cast<QelNotificationStream&>(msg)), base);

    CQelLogMessage plain;
    EXPECT_EQ(plain.GetQelLogHeader()->logFlags, 0u);
    EXPECT_EQ(plain.GetQelLogHeader()->messageId, 0u);
}

TEST(LogMessage, EachAddAppendsItsEncodingAndTag) {
    struct Case {
        const char* name;
        bool (*add)(CQelLogMessage&);
        Bytes bytes;
        const char* tag;
    };
    // Static, because the lambdas below become plain function pointers and so cannot capture.
    static const uint8_t blob[3] = {0xAA, 0xBB, 0xCC};
    static const char raw[3] = {'r', 0, 'w'};
    // Here a char keeps its single byte and gets %c, unlike a variadic one, which is promoted to
    // int. 64-bit integers are tagged %p. Raw bytes and raw pointers add no tag, so the format
    // string does not show them.
    const Case cases[] = {
        {"char", [](CQelLogMessage& m) { return m.Add('A'); }, {0x41}, "%c"},
        {"int", [](CQelLogMessage& m) { return m.Add(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}, "%d"},
        {"int64",
         [](CQelLogMessage& m) { return m.Add(int64_t{0x0102030405060708}); },
         {8, 7, 6, 5, 4, 3, 2, 1},
         "%p"},
        {"long long", [](CQelLogMessage& m) { return m.Add(-1LL); }, Bytes(8, 0xFF), "%p"},
        {"double",
         [](CQelLogMessage& m) { return m.Add(1.0); },
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         "%f"},
        {"string", [](CQelLogMessage& m) { return m.Add("abc"); }, {'a', 'b', 'c', 0}, "%s"},
        {"empty string", [](CQelLogMessage& m) { return m.Add(""); }, {0}, "%s"},
        {"blob",
         [](CQelLogMessage& m) { return m.Add(static_cast<unsigned char>(3), blob); },
         {3, 0xAA, 0xBB, 0xCC},
         "%q"},
        {"empty blob",
         [](CQelLogMessage& m) { return m.Add(static_cast<unsigned char>(0), nullptr); },
         {0},
         "%q"},
        {"raw bytes",
         [](CQelLogMessage& m) { return m.Add(static_cast<const void*>(raw), 3u); },
         {'r', 0, 'w'},
         ""},
        {"raw pointer",
         [](CQelLogMessage& m) {
             // The address itself is the data; it points nowhere valid, so Add must not read
             // through it.
             return m.Add(reinterpret_cast<const void*>(uintptr_t{0x1122334455667788}));
         },
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQelLogMessage msg(1, 2);
        ASSERT_TRUE(c.add(msg));
        EXPECT_EQ(Args(msg), c.bytes);
        EXPECT_EQ(msg.GetQelLogHeader()->cbArgs, c.bytes.size());
        EXPECT_EQ(msg.GetDataSize(), 48 + c.bytes.size() + 1);
        EXPECT_STREQ(msg.GetFormatString(), c.tag);
        EXPECT_EQ(Wire(msg).back(), 0);
    }
}

TEST(LogMessage, NullPointersAreRefusedWhereDataIsNeeded) {
    CQelLogMessage msg;
    EXPECT_FALSE(msg.Add(static_cast<const char*>(nullptr)));
    // A blob of length 1 needs its data, while the table above accepts null with length 0. Raw
    // bytes are refused on null even with length 0.
    EXPECT_FALSE(msg.Add(static_cast<unsigned char>(1), nullptr));
    EXPECT_FALSE(msg.Add(static_cast<const void*>(nullptr)));
    EXPECT_FALSE(msg.Add(static_cast<const void*>(nullptr), 0u));
    EXPECT_EQ(msg.GetDataSize(), 49u);
    EXPECT_STREQ(msg.GetFormatString(), "");
}

TEST(LogMessage, ArgumentsTakeAtMost254Bytes) {
    const Bytes fill(300, 0x5A);
    {
        CQelLogMessage msg;
        EXPECT_FALSE(msg.Add(fill.data(), 255u));
        EXPECT_TRUE(msg.Add(fill.data(), 254u));
        // 48 + 254 + 1 = 303, the largest message.
        EXPECT_EQ(msg.GetDataSize(), 303u);
        EXPECT_EQ(msg.GetQelLogHeader()->cbArgs, 254u);
        // Nothing more fits, not even one byte, and a refusal changes nothing.
        EXPECT_FALSE(msg.Add('x'));
        EXPECT_FALSE(msg.Add(""));
        EXPECT_FALSE(msg.Add(static_cast<unsigned char>(0), nullptr));
        EXPECT_FALSE(msg.Add(fill.data(), 1u));
        EXPECT_EQ(msg.GetDataSize(), 303u);
        EXPECT_EQ(msg.GetQelLogHeader()->cbArgs, 254u);
        EXPECT_STREQ(msg.GetFormatString(), "");
        EXPECT_EQ(Wire(msg).back(), 0);
    }
    {
        // The boundary for each encoding: with 250 bytes used, 4 more fit and 5 do not.
        CQelLogMessage msg;
        ASSERT_TRUE(msg.Add(fill.data(), 250u));
        // The trials run on a copy so that msg stays at 250 bytes. "abcd" takes 5 bytes with its
        // terminator and a blob of four takes 5 with its length byte; "abc" and a blob of three
        // take exactly 4. After each success the copy is reset.
        CQelLogMessage copy = msg;
        EXPECT_FALSE(copy.Add(1.0));
        EXPECT_FALSE(copy.Add(int64_t{1}));
        EXPECT_FALSE(copy.Add("abcd"));
        EXPECT_FALSE(copy.Add(static_cast<unsigned char>(4), fill.data()));
        EXPECT_FALSE(copy.Add(static_cast<const void*>(fill.data())));
        EXPECT_TRUE(copy.Add("abc"));
        EXPECT_EQ(copy.GetDataSize(), 303u);
        copy = msg;
        EXPECT_TRUE(copy.Add(7));
        copy = msg;
        EXPECT_TRUE(copy.Add(static_cast<unsigned char>(3), fill.data()));
    }
    {
        // A string is limited by its length, however long it is.
        std::string huge(100000, 'h');
        CQelLogMessage msg;
        EXPECT_FALSE(msg.Add(huge.c_str()));
        // 253 characters and the terminator make 254.
        EXPECT_TRUE(msg.Add(huge.substr(0, 253).c_str()));
        EXPECT_EQ(msg.GetDataSize(), 303u);
    }
    {
        CQelLogMessage msg;
        // A limit check that adds sizes in 32 bits would wrap here: 48 + 0xFFFFFFFF gives 47,
        // which looks small enough.
        EXPECT_FALSE(msg.Add(fill.data(), 0xFFFFFFFFu));
        EXPECT_EQ(msg.GetDataSize(), 49u);
    }
}

TEST(LogMessage, FormatStringHoldsSixteenTags) {
    CQelLogMessage msg;
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(msg.Add(i)) << i;
    EXPECT_EQ(std::strlen(msg.GetFormatString()), 32u);
    // Just 64 of the 254 bytes are used, so these refusals come from the tags alone.
    EXPECT_FALSE(msg.Add('c'));
    EXPECT_FALSE(msg.Add(1));
    EXPECT_FALSE(msg.Add("s"));
    EXPECT_FALSE(msg.Add(static_cast<unsigned char>(0), nullptr));
    EXPECT_EQ(msg.GetQelLogHeader()->cbArgs, 64u);
    // Untagged adds are not limited by the format string.
    EXPECT_TRUE(msg.Add(static_cast<const void*>(&msg)));
    EXPECT_TRUE(msg.Add(&msg, 4u));
}

TEST(LogMessage, SixtyFourBitIntegerIsRefusedAsSixteenthTag) {
    CQelLogMessage msg;
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(msg.Add(i));
    // 60 + 8 bytes would fit, so space is not the reason. The double, also 8 bytes, is accepted as
    // the sixteenth tag, and below an int64 is accepted as the fifteenth.
    EXPECT_FALSE(msg.Add(int64_t{1}));
    EXPECT_TRUE(msg.Add(1.5));
    EXPECT_STREQ(msg.GetFormatString(), "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%f");

    CQelLogMessage fourteen;
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(fourteen.Add(i));
    EXPECT_TRUE(fourteen.Add(int64_t{1}));
}

TEST(LogMessage, DeviceNameOfAtMostSixteenCharacters) {
    CQelLogMessage msg;
    ASSERT_TRUE(msg.SetDeviceName("0123456789ABCDEF"));
    // A name of full length has no terminator in the header, so it is read by its fixed size of
    // 16.
    EXPECT_EQ(std::string(msg.GetQelLogHeader()->deviceName, 16), "0123456789ABCDEF");
    EXPECT_EQ(msg.GetQelLogHeader()->messageId, 0u);  // no terminator spills over

    EXPECT_FALSE(msg.SetDeviceName("0123456789ABCDEFG"));
    EXPECT_FALSE(msg.SetDeviceName(nullptr));
    EXPECT_EQ(std::string(msg.GetQelLogHeader()->deviceName, 16), "0123456789ABCDEF");

    // A shorter name must also clear what the longer one left behind, hence the 13 zeros.
    ASSERT_TRUE(msg.SetDeviceName("plc"));
    EXPECT_EQ(std::string(msg.GetQelLogHeader()->deviceName, 16),
              std::string("plc") + std::string(13, '\0'));
    ASSERT_TRUE(msg.SetDeviceName(""));
    EXPECT_EQ(std::string(msg.GetQelLogHeader()->deviceName, 16), std::string(16, '\0'));
}

TEST(LogMessage, TimeStampIsLittleEndianAtOffsetFour) {
    CQelLogMessage msg;
    msg.SetTimeStamp(0x0102030405060708);
    Bytes wire = Wire(msg);
    EXPECT_EQ(Bytes(wire.begin() + 4, wire.begin() + 12), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(msg.GetQelLogHeader()->timeStamp, 0x0102030405060708);
    // The fields on both sides of the time stamp stay untouched.
    EXPECT_EQ(Load32At(wire, 0), 0u);
    EXPECT_EQ(Load32At(wire, 12), 0u);
}

TEST(LogMessage, CopyIsIndependentOfItsSource) {
    CQelLogMessage source(3, 4);
    ASSERT_TRUE(source.Add(1));
    CQelLogMessage copy(source);
    CQelLogMessage assigned;
    assigned = source;
    CQelLogMessage moved(std::move(CQelLogMessage(source)));

    for (CQelLogMessage* m : {&copy, &assigned, &moved}) {
        EXPECT_EQ(m->GetDataAddr(), m->GetDataPtr());
        ASSERT_TRUE(m->Add("x"));
        EXPECT_EQ(Args(*m), (Bytes{1, 0, 0, 0, 'x', 0}));
        EXPECT_STREQ(m->GetFormatString(), "%d%s");
        EXPECT_EQ(m->GetQelLogHeader()->messageId, 4u);
    }
    EXPECT_EQ(Args(source), (Bytes{1, 0, 0, 0}));
    EXPECT_STREQ(source.GetFormatString(), "%d");

    // A copy keeps the capacity that was left.
    const Bytes fill(250, 1);
    CQelLogMessage full;
    ASSERT_TRUE(full.Add(fill.data(), 250u));
    // 250 bytes are used in the copy as well, so 8 more are refused and 4 fill it to 254.
    CQelLogMessage fullCopy = full;
    EXPECT_FALSE(fullCopy.Add(1.0));
    EXPECT_TRUE(fullCopy.Add(1));
    EXPECT_EQ(fullCopy.GetDataSize(), 303u);
}

}  // namespace
}  // namespace oxqel
