#include <gtest/gtest.h>
#include <oxqel/transport.h>

#include <cstring>
#include <random>

namespace {

// The list may hold at most six octets; each is reduced to its low 8 bits.
RovAddr_ Addr(std::initializer_list<int> octets, uint16_t port) {
    RovAddr_ a;
    int i = 0;
    for (int o : octets) a.netId.octets[i++] = static_cast<uint8_t>(o);
    a.port = port;
    return a;
}

TEST(AddrTest, ConstructionAndClear) {
    RovAddr_ zero;
    EXPECT_EQ(zero, Addr({0, 0, 0, 0, 0, 0}, 0));

    RovNetId_ id = {{1, 2, 3, 4, 5, 6}};
    RovAddr_ a(id, 851);
    EXPECT_EQ(a.netId, id);
    EXPECT_EQ(a.port, 851);

    a.Clear();
    EXPECT_EQ(a, zero);
}

TEST(AddrTest, MemoryImageIsWireImage) {
    RovAddr_ a = Addr({1, 2, 3, 4, 5, 6}, 0x1234);
    uint8_t bytes[8];
    std::memcpy(bytes, &a, sizeof bytes);
    // The port is stored low byte first: 0x1234 becomes 0x34, 0x12.
    const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
}

TEST(AddrTest, EqualityCoversNetIdAndPort) {
    RovAddr_ a = Addr({1, 2, 3, 4, 5, 6}, 10);
    EXPECT_TRUE(a == Addr({1, 2, 3, 4, 5, 6}, 10));
    EXPECT_FALSE(a != Addr({1, 2, 3, 4, 5, 6}, 10));
    EXPECT_TRUE(a != Addr({1, 2, 3, 4, 5, 6}, 11));
    EXPECT_TRUE(a != Addr({0, 2, 3, 4, 5, 6}, 10));
}

TEST(AddrTest, OrderComparesPortAndHighOctetsFirstAsSigned) {
    const struct {
        const char* what;
        RovAddr_ smaller;
        RovAddr_ larger;
    } cases[] = {
        {"port 0x8000 is negative", Addr({1, 2, 3, 4, 5, 6}, 0x8000), Addr({1, 2, 3, 4, 5, 6}, 1)},
        {"0xFFFF above 0x8000", Addr({1, 2, 3, 4, 5, 6}, 0x8000), Addr({1, 2, 3, 4, 5, 6}, 0xFFFF)},
        {"port before octets", Addr({255, 255, 255, 255, 255, 255}, 1),
         Addr({0, 0, 0, 0, 0, 0}, 2)},
        {"octet 5 before octet 4", Addr({0, 0, 0, 0, 9, 1}, 7), Addr({0, 0, 0, 0, 1, 2}, 7)},
        {"octets 4 and 5 before 0 to 3", Addr({9, 9, 9, 9, 1, 1}, 7), Addr({0, 0, 0, 0, 2, 1}, 7)},
        {"octet 3 first among 0 to 3", Addr({9, 9, 9, 1, 5, 5}, 7), Addr({1, 1, 1, 2, 5, 5}, 7)},
        {"octets 0 to 3 unsigned", Addr({0, 0, 0, 0x7F, 5, 5}, 7), Addr({0, 0, 0, 0x80, 5, 5}, 7)},
        {"octet 0 last", Addr({1, 0, 0, 0, 5, 5}, 7), Addr({2, 0, 0, 0, 5, 5}, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.smaller < c.larger);
        EXPECT_FALSE(c.larger < c.smaller);
        EXPECT_TRUE(c.larger > c.smaller);
        EXPECT_FALSE(c.smaller > c.larger);
    }
    RovAddr_ a = Addr({1, 2, 3, 4, 5, 6}, 9);
    EXPECT_FALSE(a < a);
    EXPECT_FALSE(a > a);
}

TEST(AddrTest, OrderDiffersFromNetIdOrder) {
    // By net id, octet 0 decides and 1 < 9 puts b first. By address, port and octet 5 tie, then
    // octet 4 decides and 1 < 2 puts a first.
    RovAddr_ a = Addr({9, 0, 0, 0, 1, 1}, 5);
    RovAddr_ b = Addr({1, 0, 0, 0, 2, 1}, 5);
    EXPECT_TRUE(b.netId < a.netId);
    EXPECT_TRUE(a < b);
}

// The order is that of the eight bytes read as a little-endian signed 64-bit number.
TEST(AddrTest, OrderMatchesSigned64BitReadingOfTheBytes) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(12345);
    auto randomAddr = [&] {
        RovAddr_ a;
        for (auto& o : a.netId.octets) o = static_cast<uint8_t>(rng() % 3);  // many ties
        // Gives the ports 0, 0x7FFF and 0xFFFE, the last of them negative when read as signed.
        a.port = static_cast<uint16_t>((rng() % 3) * 0x7FFF);
        return a;
    };
    for (int i = 0; i < 2000; ++i) {
        RovAddr_ a = randomAddr(), b = randomAddr();
        int64_t ka, kb;
        // Copying the bytes gives the little-endian reading only on a little-endian host.
        std::memcpy(&ka, &a, sizeof ka);
        std::memcpy(&kb, &b, sizeof kb);
        ASSERT_EQ(a < b, ka < kb);
        ASSERT_EQ(a > b, ka > kb);
    }
}

}  // namespace
