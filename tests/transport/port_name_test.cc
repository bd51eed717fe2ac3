#include <gtest/gtest.h>
#include <oxqel/transport.h>

#include <string>

#include "transport/recording_port.h"

namespace {

using oxqel::test::RecordingPort;

const std::string k30(30, 'n');
// One below the limit: the dot becomes character 30 and no room is left for the part.
const std::string k29(29, 'n');
const std::string k40 = "0123456789012345678901234567890123456789";

TEST(PortNameTest, SetPortNameKeepsAtMostThirtyCharacters) {
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"abc", "abc"}, {"", ""}, {k30, k30}, {k30 + "x", k30}, {k40, k40.substr(0, 30)},
    };
    for (const auto& c : cases) {
        RecordingPort port(1, "old", ROVPORT_R3, 0);
        // Compares addresses, not text: the result must be the port's own buffer.
        EXPECT_EQ(port.SetPortName(c.name.c_str()), port.portName);
        EXPECT_EQ(std::string(port.portName), c.expected);
    }
}

TEST(PortNameTest, AppendPortNameJoinsWithDotWithinThirtyCharacters) {
    const struct {
        std::string name;
        std::string part;
        std::string expected;
    } cases[] = {
        {"abc", "x", "abc.x"},        {"", "x", "x"},   // no dot before the first part
        {"abc", "", "abc."},          {k30, "x", k30},  // full: nothing, not even the dot
        {k29, "xy", k29 + "."},       {std::string(27, 'n'), "xyz", std::string(27, 'n') + ".xy"},
        {"", k40, k40.substr(0, 30)}, {"a.b", "c", "a.b.c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.name + "\" + \"" + c.part + "\"");
        RecordingPort port(1, c.name.c_str(), ROVPORT_R3, 0);
        EXPECT_EQ(port.AppendPortName(c.part.c_str()), port.portName);
        EXPECT_EQ(std::string(port.portName), c.expected);
    }
}

TEST(PortNameTest, NullArgumentsChangeNothing) {
    RecordingPort port(1, "keep", ROVPORT_R3, 0);
    EXPECT_EQ(port.SetPortName(nullptr), nullptr);
    EXPECT_STREQ(port.portName, "keep");
    EXPECT_EQ(port.AppendPortName(nullptr), nullptr);
    EXPECT_STREQ(port.portName, "keep");
}

TEST(PortNameTest, NameStaysTerminatedAfterRepeatedAppends) {
    RecordingPort port(1, "base", ROVPORT_R3, 0);
    // Five appends give 4 + 5 * 5 = 29 characters, the sixth adds only its dot, and the other
    // fourteen find the name full.
    for (int i = 0; i < 20; ++i) port.AppendPortName("part");
    EXPECT_EQ(std::string(port.portName).size(), 30u);
    EXPECT_EQ(port.portName[30], '\0');
    EXPECT_EQ(std::string(port.portName), "base.part.part.part.part.part.");
}

}  // namespace
