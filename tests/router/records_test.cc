#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/router.h>

#include <cstring>

namespace {

TEST(RegistrationRecordTest, DefaultsAndLayout) {
    const RovRegisterPort plain;
    EXPECT_EQ(plain.portArg, 80);
    EXPECT_EQ(plain.portType, ROVPORT_NONE);
    EXPECT_EQ(plain.portFlags, 0u);
    const RovRegisterR3PortIn r3;
    EXPECT_EQ(r3.portType, ROVPORT_R3);
    EXPECT_EQ(r3.portFlags, 0x4u);
    EXPECT_EQ(r3.remove, 0u);
    const RovRegisterTpPortIn tp;
    EXPECT_EQ(tp.portType, ROVPORT_TP);
    EXPECT_EQ(tp.portFlags, 0x2u);

    const RovRegisterTpPortIn full(0x1234, RovNetId_{{1, 2, 3, 4, 5, 6}}, "name", 1, 1, 81,
                                   ROVPORT_R3, 0x80000004);
    uint8_t bytes[60];
    std::memcpy(bytes, &full, sizeof bytes);
    EXPECT_EQ(oxqel::le::Load32(bytes), 1u);
    EXPECT_EQ(oxqel::le::Load16(bytes + 4), 0x1234);
    EXPECT_EQ(oxqel::le::Load16(bytes + 6), 81);
    EXPECT_EQ(oxqel::le::Load32(bytes + 8), 1u);
    EXPECT_EQ(oxqel::le::Load32(bytes + 12), 0x80000004u);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 16), "name");
    EXPECT_EQ(oxqel::le::Load32(bytes + 48), 1u);
    EXPECT_EQ(bytes[52], 1);
    EXPECT_EQ(bytes[57], 6);
}

TEST(RegistrationRecordTest, NamesAreCutAt31Characters) {
    const std::string longName(40, 'x');
    const RovRegisterPort record(1, longName.c_str(), 1, 80, ROVPORT_R3, 0);
    EXPECT_EQ(std::strlen(record.portName), 31u);
    // A null name must end up as an empty, terminated string.
    const RovRegisterPort none(1, nullptr, 1, 80, ROVPORT_R3, 0);
    EXPECT_STREQ(none.portName, "");
    RovRegisterR3PortIn copy;
    copy = RovRegisterR3PortIn(7, "seven", 1, 0, 80, ROVPORT_R3, 4);
    EXPECT_STREQ(copy.portName, "seven");
    EXPECT_EQ(copy.port, 7);
}

}  // namespace
