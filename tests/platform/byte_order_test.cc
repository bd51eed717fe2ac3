#include <gtest/gtest.h>

#include "oxqel/internal/wire_io.h"

namespace {

TEST(ByteOrderTest, LittleEndianRoundTrip) {
    uint8_t b[8];
    oxqel::le::Store32(b, 0x11223344);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(oxqel::le::Load32(b), 0x11223344u);
    oxqel::le::Store16(b, 0xBEEF);
    EXPECT_EQ(oxqel::le::Load16(b), 0xBEEF);
    oxqel::le::Store64(b, 0x0102030405060708ull);
    EXPECT_EQ(b[0], 0x08);
    EXPECT_EQ(oxqel::le::Load64(b), 0x0102030405060708ull);
}

TEST(ByteOrderTest, ReaderRefusesShortInputAtEveryLength) {
    const uint8_t data[7] = {1, 0, 2, 0, 0, 0, 9};
    for (size_t len = 0; len <= sizeof data; ++len) {
        oxqel::WireReader r(data, len);
        uint16_t a = 0;
        uint32_t b = 0;
        uint8_t c = 0;
        // The reads take 2 + 4 + 1 = 7 bytes, so lengths 0 to 6 must fail somewhere in the chain,
        // and && stops at the first refusal.
        bool ok = r.Read16(a) && r.Read32(b) && r.Read8(c);
        EXPECT_EQ(ok, len == 7) << len;
        if (ok) {
            EXPECT_EQ(a, 1);
            EXPECT_EQ(b, 2u);
            EXPECT_EQ(c, 9);
        }
    }
}

TEST(ByteOrderTest, ReaderDoesNotMoveOnFailure) {
    const uint8_t data[3] = {1, 2, 3};
    oxqel::WireReader r(data, sizeof data);
    uint32_t v = 0;
    EXPECT_FALSE(r.Read32(v));
    EXPECT_EQ(r.Position(), 0u);
    EXPECT_FALSE(r.Skip(4));
    EXPECT_TRUE(r.Skip(3));
    EXPECT_EQ(r.Remaining(), 0u);
}

TEST(ByteOrderTest, WriterRefusesOverflow) {
    uint8_t buf[5] = {};
    oxqel::WireWriter w(buf, sizeof buf);
    EXPECT_TRUE(w.Write32(7));
    EXPECT_FALSE(w.Write16(1));
    // The refused two-byte write took nothing, so the one byte left at index 4 is still free.
    EXPECT_TRUE(w.Write8(2));
    EXPECT_EQ(buf[4], 2);
}

}  // namespace
