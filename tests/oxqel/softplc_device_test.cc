// The soft PLC through oxqel's device commands: device info, state, write control (RUN starts its
// task, STOP halts it), its memory groups, its options and a clean stop on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <oxqel/version.h>

#include <cstddef>
#include <cstdio>

#include "examples/oxsoftplc/plc_memory.h"
#include "softplc_fixture.h"

namespace {

using namespace oxqel::test;

// Drives the soft PLC with oxqel's raw commands and checks the texts and exit codes. Each test
// gets a router and a soft PLC of its own from the fixture, and Run talks to port 851. Places in
// the PLC's memory are computed with offsetof from its own Variables, so they follow a change of
// the layout. The counter at this offset rises while the task runs, so two readings tell a running
// task from a halted one.
const std::string kCounter = std::to_string(offsetof(softplc::Variables, counter));

class SoftPlcDeviceTest : public SoftPlcTest {
protected:
    // A failed read is recorded and gives 0, so that stoull is not handed an output without a
    // number, on which it would throw.
    uint64_t CounterNow() {
        OxqelRun r = Run({"read-ig", "0x4020", kCounter, "4", "--type", "UDINT"});
        EXPECT_EQ(r.exit, 0) << r.err;
        return r.exit == 0 ? std::stoull(r.out) : 0;
    }
};

TEST_F(SoftPlcDeviceTest, DeviceInfoAndState) {
    OxqelRun info = Run({"info"});
    EXPECT_EQ(info.exit, 0) << info.err;
    EXPECT_EQ(info.out, std::string("device:  oxsoftplc\nversion: ") + OXQEL_VERSION_STRING +
                            "\ntarget:  10.1.2.3.1.1:851\n");
    OxqelRun state = Run({"state"});
    EXPECT_EQ(state.out, "state:        RUN (5)\ndevice state: 0\n");
}

TEST_F(SoftPlcDeviceTest, StopHaltsTheTaskAndRunStartsIt) {
    const uint64_t running = CounterNow();
    ASSERT_TRUE(WaitUntil([&] { return CounterNow() > running; }));

    ASSERT_EQ(Run({"control", "STOP"}).exit, 0);
    EXPECT_EQ(Run({"state", "--json"}).out,
              "{\"deviceState\":0,\"qelState\":6,\"state\":\"STOP\"}\n");
    // Read only after STOP has been carried out; an earlier reading could miss the last cycles and
    // differ from the next one.
    const uint64_t stopped = CounterNow();
    // Runs of oxqel take far longer than a cycle of 10 ms; a running task would have counted.
    EXPECT_EQ(Run({"info"}).exit, 0);
    EXPECT_EQ(CounterNow(), stopped);

    ASSERT_EQ(Run({"control", "RUN"}).exit, 0);
    EXPECT_TRUE(WaitUntil([&] { return CounterNow() > stopped; }));
}

TEST_F(SoftPlcDeviceTest, OtherStatesAreRefused) {
    OxqelRun r = Run({"control", "CONFIG"});
    // CONFIG is a name oxqel knows, so the request reaches the PLC and is refused there: exit 1,
    // not 2. The state must still be RUN afterwards.
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "control CONFIG: service is not supported by server (0x701)\n");
    EXPECT_EQ(Run({"state"}).out, "state:        RUN (5)\ndevice state: 0\n");
}

TEST_F(SoftPlcDeviceTest, MemoryGroupsByByteAndBit) {
    const std::string message = std::to_string(offsetof(softplc::Variables, message));
    ASSERT_EQ(Run({"write-ig", "0x4020", message, "--type", "STRING(20)", "raw"}).exit, 0);
    // STRING(20) takes 21 bytes, the characters and a terminator, and is printed in quotes.
    EXPECT_EQ(Run({"read-ig", "0x4020", message, "21", "--type", "STRING(20)"}).out, "'raw'\n");
    // Group 0x4021 counts in bits, so an offset is the byte's times 8 plus the bit: bit 1 of a
    // byte at 10 would be 81. Each bit travels as one whole byte, 01 here.
    const std::string byteBit = std::to_string(offsetof(softplc::Variables, byte) * 8 + 1);
    ASSERT_EQ(Run({"write-ig", "0x4021", byteBit, "01"}).exit, 0);
    EXPECT_EQ(Run({"read-ig", "0x4021", byteBit, "1"}).out, "01\n");
    // A bit of the read-only serial number is the serial number's.
    const uint32_t serialBit = offsetof(softplc::Variables, serial) * 8 + 3;
    OxqelRun serial = Run({"write-ig", "0x4021", std::to_string(serialBit), "01"});
    EXPECT_EQ(serial.exit, 1);
    char expected[64];
    // The offset was given in decimal, but the error shows it in upper-case hex, so the expected
    // text has to be formatted.
    std::snprintf(expected, sizeof expected, "write-ig 0x4021 0x%X: access denied (0x723)\n",
                  serialBit);
    EXPECT_EQ(serial.err, expected);
    OxqelRun outside = Run({"read-ig", "0x4020", "0x100000", "4"});
    EXPECT_EQ(outside.exit, 1);
    EXPECT_EQ(outside.err, "read-ig 0x4020 0x100000: invalid indexOffset (0x703)\n");
}

TEST_F(SoftPlcDeviceTest, StopsCleanlyOnSigtermAndSigint) {
    // Stop returns the exit code, so 0 means that the PLC ended by itself in good order.
    EXPECT_EQ(plc_.Stop(SIGTERM), 0);
    // Starting again on the same port also needs the first run to have given the port up.
    ASSERT_TRUE(plc_.Start(folder_.Path()));
    EXPECT_EQ(plc_.Stop(SIGINT), 0);
    OxqelRun gone = Run({"info"});
    EXPECT_EQ(gone.exit, 1);
    EXPECT_EQ(gone.err, "device info of 10.1.2.3.1.1:851: target port not found (0x6)\n");
}

TEST_F(SoftPlcDeviceTest, Options) {
    // Runs beside the fixture's PLC on the same node, so it needs another port; its destructor
    // ends it.
    SoftPlcProcess second;
    ASSERT_TRUE(second.Start(folder_.Path(), {"--port", "852", "--cycle", "20", "--name", "line2",
                                              "--netid", "10.1.2.3.1.1"}));
    EXPECT_EQ(second.Output(), "oxsoftplc: serving on 10.1.2.3.1.1:852, task every 20 ms\n");
    // The first 22 characters are "device:  line2", the line break and "version", which leaves the
    // version number out.
    EXPECT_EQ(RunOxqel(folder_.Path(), {"--port", "852", "info"}).out.substr(0, 22),
              "device:  line2\nversion");

    struct Refused {
        std::vector<std::string> args;
        int exit;
        std::string out;
    };
    // Refusals that depend on the router exit with 1: a different net id, or port 851, which the
    // fixture's PLC holds. Values out of range exit with 2; 0 and 100001 lie just outside their
    // limits.
    for (const Refused& c : std::vector<Refused>{
             {{"--netid", "10.9.9.9.1.1", "--port", "853"},
              1,
              "oxsoftplc: the router's net id is 10.1.2.3.1.1, not 10.9.9.9.1.1 (--netid)\n"},
             {{"--port", "851"},
              1,
              "oxsoftplc: cannot serve on port 851: ROUTER: port already in use (0x506)\n"},
             {{"--cycle", "0"}, 2, "oxsoftplc: --cycle takes milliseconds from 1 to 60000\n"},
             {{"--netid", "1.2.3"},
              2,
              "oxsoftplc: --netid takes a net id of six dotted numbers, e.g. 192.168.1.10.1.1\n"},
             {{"--values", "100001"},
              2,
              "oxsoftplc: --values takes a number of values from 0 to 100000\n"},
         }) {
        SoftPlcProcess refused;
        // Start returns false because the process ends before it prints its serving line, and
        // ExitCode then holds how it ended.
        EXPECT_FALSE(refused.Start(folder_.Path(), c.args)) << c.args[0];
        EXPECT_EQ(refused.ExitCode(), c.exit) << c.args[0];
        EXPECT_EQ(refused.Output(), c.out);
    }
    SoftPlcProcess unknown;
    EXPECT_FALSE(unknown.Start(folder_.Path(), {"--bogus"}));
    EXPECT_EQ(unknown.ExitCode(), 2);
    // Only the beginning is compared, as the rest of the usage text follows.
    EXPECT_EQ(unknown.Output().rfind("oxsoftplc: unknown argument --bogus\nUsage: oxsoftplc", 0),
              0u);
}

}  // namespace
