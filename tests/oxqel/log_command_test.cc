// oxqel log --level: the log messages of a kind or worse and the logger's own lines, from the
// text and JSON lines of the logger and from those of earlier loggers (the flags in hex).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "oxqel_process.h"

namespace oxqel::test {
namespace {

// Feeds one log of nine lines to oxqel log at three levels and compares what comes out with the
// lines expected to stay. The sample mixes text lines, hex flag lines and JSON lines, so a
// message's kind has to be found from a word, a kind field or the flags alone. The expected texts
// repeat lines of this sample character for character, so a change here needs the same change
// there.
constexpr const char* kLog =
    "2024-01-15 13:03:07.100 [oxlogger] registered port 100 on the router\n"
    "2024-01-15 13:03:07.123 [plc from 10.20.30.40.1.1:851, pid 7 oxsoftplc] message: started\n"
    "2024-01-15 13:03:07.200 [plc from 10.20.30.40.1.1:851, pid 7 oxsoftplc] warning: hot\n"
    "2024-01-15 13:03:07.300 [plc from 10.20.30.40.1.1:851, pid 7 oxsoftplc] error: burnt\n"
    "01/15/24 13:03:07 400 ms [PlcServer] 0x14: an earlier error\n"
    "01/15/24 13:03:07 500 ms [PlcServer] 0x11: an earlier message\n"
    R"({"time":"2024-01-15T13:03:07.600+00:00","device":"plc","kind":"warning","flags":18,"text":"cold"})"
    "\n"
    R"({"time":"2024-01-15T13:03:07.700Z","device":"plc","flags":17,"text":"an earlier JSON message"})"
    "\n"
    R"({"time":"2024-01-15T13:03:07.800+00:00","logger":"the router went away; waiting for it to come back"})"
    "\n";

TEST(OxqelLogLevel, KeepsMessagesOfTheKindOrWorseAndTheLoggersOwnLines) {
    TempFolder folder;
    const std::string file = folder.Path() + "/ox.log";
    std::ofstream(file) << kLog;
    // With -n 100 and nine lines in the file, the count cuts nothing and only the level filters.
    // Three lines drop out: the one marked message, the one with 0x11 and the JSON one with flags
    // 17, which is 0x11 in decimal.
    OxqelRun warnings =
        RunOxqel(folder.Path(), {"log", file, "--no-follow", "-n", "100", "--level", "warning"});
    EXPECT_EQ(warnings.exit, 0) << warnings.err;
    EXPECT_EQ(
        warnings.out,
        "2024-01-15 13:03:07.100 [oxlogger] registered port 100 on the router\n"
        "2024-01-15 13:03:07.200 [plc from 10.20.30.40.1.1:851, pid 7 oxsoftplc] warning: hot\n"
        "2024-01-15 13:03:07.300 [plc from 10.20.30.40.1.1:851, pid 7 oxsoftplc] error: burnt\n"
        "01/15/24 13:03:07 400 ms [PlcServer] 0x14: an earlier error\n" +
            std::string(
                R"({"time":"2024-01-15T13:03:07.600+00:00","device":"plc","kind":"warning","flags":18,"text":"cold"})") +
            "\n" +
            R"({"time":"2024-01-15T13:03:07.800+00:00","logger":"the router went away; waiting for it to come back"})" +
            "\n");
    // The last lines are the last of those kept.
    OxqelRun errors =
        RunOxqel(folder.Path(), {"log", file, "--no-follow", "-n", "2", "--level", "error"});
    EXPECT_EQ(errors.exit, 0) << errors.err;
    // Four lines pass the level error, and -n 2 leaves the last two of them. Were the count taken
    // before the filter, the file's last two lines would be read and only the logger's own line
    // would remain.
    EXPECT_EQ(
        errors.out,
        "01/15/24 13:03:07 400 ms [PlcServer] 0x14: an earlier error\n" +
            std::string(
                R"({"time":"2024-01-15T13:03:07.800+00:00","logger":"the router went away; waiting for it to come back"})") +
            "\n");
    OxqelRun all =
        RunOxqel(folder.Path(), {"log", file, "--no-follow", "-n", "100", "--level", "message"});
    // The lowest level must give the file back byte for byte, JSON lines included.
    EXPECT_EQ(all.out, kLog);

    // An unknown level is a wrong argument, so the exit code is 2 and not 1, and the error has to
    // name the option.
    OxqelRun wrong = RunOxqel(folder.Path(), {"log", file, "--no-follow", "--level", "fatal"});
    EXPECT_EQ(wrong.exit, 2);
    EXPECT_NE(wrong.err.find("--level"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace oxqel::test
