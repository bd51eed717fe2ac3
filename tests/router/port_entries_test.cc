#include "oxqel/internal/port_entries.h"

#include <gtest/gtest.h>
#include <oxqel/byte_order.h>

#include <cstring>

#include "oxqel/internal/router_wire.h"

namespace oxqel::wire {
namespace {

// A port list answer as the router writes it.
std::vector<uint8_t> Answer(const std::vector<PortEntry>& ports) {
    std::vector<uint8_t> b(4 + ports.size() * kCtlPortEntrySize);
    le::Store32(b.data(), static_cast<uint32_t>(ports.size()));
    for (size_t i = 0; i < ports.size(); ++i) {
        uint8_t* e = b.data() + 4 + i * kCtlPortEntrySize;
        le::Store16(e, ports[i].port);
        le::Store32(e + 4, static_cast<uint32_t>(ports[i].type));
        le::Store32(e + 8, ports[i].flags);
        le::Store32(e + 12, ports[i].pid);
        le::Store32(e + 16, ports[i].queued);
        le::Store16(e + 20, ports[i].arg);
        std::memcpy(e + 24, ports[i].name.data(), std::min<size_t>(ports[i].name.size(), 32));
    }
    return b;
}

TEST(PortEntries, EveryFieldOfEveryEntryIsRead) {
    const std::vector<PortEntry> ports = {{100, 3, 0x5, 4242, 7, 9, "logger"},
                                          {851, -1, 0x80000001, 1, 0, 0, std::string(32, 'n')}};
    const std::vector<uint8_t> b = Answer(ports);
    const auto read = ReadPortList(b.data(), b.size());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ((*read)[i].port, ports[i].port);
        EXPECT_EQ((*read)[i].type, ports[i].type);
        EXPECT_EQ((*read)[i].flags, ports[i].flags);
        EXPECT_EQ((*read)[i].pid, ports[i].pid);
        EXPECT_EQ((*read)[i].queued, ports[i].queued);
        EXPECT_EQ((*read)[i].arg, ports[i].arg);
        EXPECT_EQ((*read)[i].name, ports[i].name);  // a name of 32 bytes has no zero
    }
}

TEST(PortEntries, AnAnswerShorterThanItsCountIsRefusedAtEveryLength) {
    const std::vector<uint8_t> b = Answer({{100, 3, 0, 1, 0, 0, "a"}, {101, 3, 0, 2, 0, 0, "b"}});
    for (size_t n = 0; n < b.size(); ++n) EXPECT_FALSE(ReadPortList(b.data(), n)) << n;
    const std::vector<uint8_t> none = Answer({});
    const auto read = ReadPortList(none.data(), none.size());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
}

}  // namespace
}  // namespace oxqel::wire
