// oxlogger end to end: a real oxrouter, oxlogger as a child process writing to a file, and
// clients and a server whose QelReportLog becomes the expected line; malformed messages, a
// router that goes away and comes back, log rotation, JSON lines and the command line.
#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/log_string.h>
#include <oxqel/router.h>
#include <oxqel/texts.h>
#include <oxqel/version.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "logger/logger_fixture.h"
#include "oxqel/internal/clock.h"
#include "oxqel/internal/qel_port_glue.h"
#include "oxqel/internal/system_log.h"

namespace oxqel::test {
namespace {

// 2024-01-15 13:03:07.123 UTC, and how the logger writes it in UTC.
constexpr int64_t kReportTime = UnixTo100ns(1705323787, 123000000);
// Holds only because SetUp sets TZ to UTC0 before the logger starts; the 123000000 nanoseconds
// become the .123.
constexpr const char* kReportTimeText = "2024-01-15 13:03:07.123";

// The node id is kLoggerNodeId, which SetUp writes for the router. The port number is read at the
// time of the call, so the tests call this only after the port has reported or was checked to be
// connected.
std::string Source(CRovPort& port) {
    return "10.20.30.40.1.1:" + std::to_string(port.RovGetPort());
}

// The file name of this test's program, as the logger names a sender's.
std::string ThisProgram() {
    // readlink writes no closing zero, so the length comes from its result; a failure gives an
    // empty name.
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    const std::string program(path, n > 0 ? static_cast<size_t>(n) : 0);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
    return program.substr(program.rfind('/') + 1);
}

// A port of this process as the logger shows where a line came from.
std::string From(CRovPort& port) {
    return "from " + Source(port) + ", pid " + std::to_string(getpid()) + " " + ThisProgram();
}

// Empty lines are skipped, and a last line without its newline counts too. Call it after LogHas
// has seen the wanted text, as it does not wait itself.
std::string LastLine(const std::string& text) {
    std::string line, last;
    std::istringstream in(text);
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// The texts of result codes are taken from the library, so that the expected lines follow its
// wording.
std::string ResultText(uint32_t code) { return QelGetResultText(code).GetString(); }

TEST_F(LoggerTest, AReportWithItsFormatTextBecomesItsLine) {
    StartLogger();
    ReportingClient client(kReportTime);
    // 42.5 printed with %5.1f is padded to five places, hence the two spaces before it in the
    // expected line, and %% becomes one percent sign.
    ASSERT_EQ(client.QelReportLog(0x54u, "%d items in %s, %5.1f%% done", 3, "abc", 42.5), 0u);
    EXPECT_TRUE(LogHas(std::string(kReportTimeText) + " [PlcServer " + From(client) +
                       "] error: 3 items in abc,  42.5% done\n"))
        << Log();
}

TEST_F(LoggerTest, AServersReportBecomesItsLine) {
    StartLogger();
    ReportingServer server(kReportTime);
    // The server's own port must be connected before From can name it.
    ASSERT_TRUE(server.RovPortConnected());
    ASSERT_EQ(server.QelReportLog(0x11u, "symbol table of %d symbols loaded", 12), 0u);
    EXPECT_TRUE(LogHas(std::string(kReportTimeText) + " [SoftPlc " + From(server) +
                       "] message: symbol table of 12 symbols loaded\n"))
        << Log();
}

TEST_F(LoggerTest, AMessageIdTakesItsTextFromTheModule) {
    StartLogger({"--module", LOG_TEST_MODULE});
    ReportingClient client(kReportTime);
    // Port 851 goes as a fixed integer form, without any format; the sentence around it comes from
    // the module.
    ASSERT_EQ(client.QelReportLog(0x12u, 1u, 851), 0u);
    // This format only says how the two values are packed. The text shown is the one the module
    // holds for id 2.
    ASSERT_EQ(client.QelReportLog(0x12u, 2u, "%s%d", "main", 120), 0u);
    ASSERT_EQ(client.QelReportLog(0x11u, 7u), 0u);
    const std::string prefix = std::string(kReportTimeText) + " [PlcServer " + From(client) + "] ";
    EXPECT_TRUE(LogHas(prefix + "warning: Server started on port 851\n")) << Log();
    EXPECT_TRUE(LogHas(prefix + "warning: Task main overran its cycle by 120 us\n")) << Log();
    // An id the module lacks still gives a line of the report's kind, with the failed lookup as
    // its text.
    EXPECT_TRUE(
        LogHas(prefix + "message: Resource ID 7 not found in module " LOG_TEST_MODULE "!\n"))
        << Log();
}

TEST_F(LoggerTest, AMessageIdWithoutModuleShowsItsArgumentBytes) {
    StartLogger();
    ReportingClient client(kReportTime);
    ASSERT_EQ(client.QelReportLog(0x12u, 1u, 851), 0u);
    // 851 is 0x0353, so its four bytes read 53 03 00 00, lowest first.
    EXPECT_TRUE(LogHas(std::string(kReportTimeText) + " [PlcServer " + From(client) +
                       "] warning: message id 1 [53 03 00 00]\n"))
        << Log();
}

TEST_F(LoggerTest, JsonLinesCarryTheFieldsAndArguments) {
    StartLogger({"--json"});
    ReportingClient client(kReportTime);
    // Each value probes a conversion that is easily shown wrong: 0xFFFFFFFF must stay unsigned,
    // the blob of 258 reads 00000102 in the text, and -5 must keep its sign over 64 bits.
    ASSERT_EQ(client.QelReportLog(0x14u, "%s=%u %q %lli", "count", 0xFFFFFFFFu, 258u, -5LL), 0u);
    ASSERT_TRUE(LogHas("\"text\":\"count=4294967295 00000102 -5\"")) << Log();
    const auto line = nlohmann::json::parse(LastLine(Log()));
    EXPECT_EQ(line["time"], "2024-01-15T13:03:07.123+00:00");
    // Beside the readable time, the stamp travels on as the number the client gave.
    EXPECT_EQ(line["timeStamp"], kReportTime);
    EXPECT_EQ(line["source"], Source(client));
    EXPECT_EQ(line["pid"], getpid());
    EXPECT_EQ(line["program"], ThisProgram());
    EXPECT_EQ(line["device"], "PlcServer");
    EXPECT_EQ(line["kind"], "error");
    EXPECT_EQ(line["flags"], 0x14);
    EXPECT_EQ(line["id"], 0);
    // The values keep their JSON types. The blob is listed in the order its bytes travelled, 02 01
    // 00 00, whereas the text shows it as a number, highest digit first.
    EXPECT_EQ(line["args"],
              nlohmann::json::parse(R"(["count", 4294967295, {"blob": "02010000"}, -5])"));
    // What would act on a terminal that shows the file is escaped in JSON too.
    ASSERT_EQ(client.QelReportLog(0x11u, "%s",
                                  "a\xe2\x80\xae"
                                  "b\xc2\x9b"
                                  "c\x1b"),
              0u);
    ASSERT_TRUE(LogHas(R"("text":"a\u202eb\u009bc\u001b")")) << Log();
    // Parsing gives back the very bytes that were sent, so the escapes lose nothing. The literal
    // is split because a "b" right after \xae would be read as another hex digit of that escape.
    EXPECT_EQ(nlohmann::json::parse(LastLine(Log()))["text"],
              "a\xe2\x80\xae"
              "b\xc2\x9b"
              "c\x1b");
}

// A log message as it travels: header, arguments, terminator.
std::vector<uint8_t> LogMessage(uint32_t blockCount, uint32_t cbArgs, uint32_t id,
                                const std::string& args, uint8_t terminator = 0) {
    // The vector starts as zeros, so header fields not stored below stay 0; the extra byte is the
    // terminator.
    std::vector<uint8_t> m(sizeof(QelLogHeader) + args.size() + 1);
    le::Store32(m.data(), blockCount);
    // The announced size is stored as given and not taken from args, so that a case can make the
    // two disagree.
    le::Store32(m.data() + 20, cbArgs);
    le::Store32(m.data() + 24, 0x14);
    // The name is 6 of the 16 bytes before the id at offset 44; the zeros behind it end it.
    std::memcpy(m.data() + 28, "Forger", 6);
    le::Store32(m.data() + 44, id);
    std::memcpy(m.data() + sizeof(QelLogHeader), args.data(), args.size());
    // The last byte is set apart from the arguments, so a case can replace the terminator alone.
    m.back() = terminator;
    return m;
}

// The payload of a device notification carrying bytes.
std::vector<uint8_t> Notification(const std::vector<uint8_t>& bytes) {
    // Four bytes of length come first, then the bytes themselves; the length is right here, and a
    // case that needs a wrong one writes its payload by hand.
    std::vector<uint8_t> p(4 + bytes.size());
    le::Store32(p.data(), static_cast<uint32_t>(bytes.size()));
    std::memcpy(p.data() + 4, bytes.data(), bytes.size());
    return p;
}

// One payload the logger must turn into a complaint instead of a report.
struct MalformedCase {
    const char* name;
    std::vector<uint8_t> payload;
    // The size the logger is to name: that of the message inside the notification, or of the whole
    // payload (2 and 4 bytes) when the length in front is itself missing or wrong.
    size_t length;
    // Compared up to the end of the line, so it must be the complete reason.
    std::string why;
};

// The faults go from the outside in: the length in front, the size, the header, the terminator,
// then the format text and its values. For example, "abc" makes 48 + 3 + 1 = 52 bytes while its
// header announces 10. In the last case "%d" and its zero leave 2 argument bytes where %d takes 4.
// The s suffix keeps the zeros inside the literals, which would otherwise end them.
std::vector<MalformedCase> MalformedCases() {
    using namespace std::string_literals;
    return {
        {"NoLength", {1, 0}, 2, "a device notification without its 4-byte length"},
        {"LengthBeyondThePayload",
         {100, 0, 0, 0},
         4,
         "a device notification announcing 100 bytes but carrying 0"},
        {"ShorterThanAHeader", Notification(std::vector<uint8_t>(20)), 20,
         "shorter than a log message: a header and its terminator take 49 bytes"},
        {"NotificationBlocks", Notification(LogMessage(1, 0, 0, "")), 49,
         "a notification stream of 1 blocks, not a log message (its block count must be 0)"},
        {"ArgumentBytesDoNotAddUp", Notification(LogMessage(0, 10, 0, "abc")), 52,
         "its 10 argument bytes do not add up to its 52 bytes (header 48, terminator 1)"},
        {"NoTerminator", Notification(LogMessage(0, 3, 0, "ab\0"s, 'x')), 52,
         "its last byte is not the terminating 0"},
        {"FormatTextWithoutItsZero", Notification(LogMessage(0, 3, 0, "abc")), 52,
         "message id 0, but no format text ends within its arguments"},
        {"FormatTheParserRefuses", Notification(LogMessage(0, 4, 0, "%hd\0"s)), 53,
         "the format text does not fit the arguments: " + ResultText(kQelErrInvalidParamValues)},
        {"ArgumentsShorterThanTheFormatTakes", Notification(LogMessage(0, 5, 0, "%d\0\1\2"s)), 54,
         "the format text does not fit the arguments: " + ResultText(kQelErrInvalidSize)},
    };
}

TEST_F(LoggerTest, MalformedMessagesBecomeLinesThatSaySo) {
    StartLogger();
    // A bare port sends the payloads as they are; QelReportLog would only build well-formed
    // messages.
    CRovR3Port raw(0, 1, "Forger");
    ASSERT_TRUE(raw.RovPortConnected());
    // Port 100 is the one StartLogger sees the logger register.
    RovAddr_ logger(kLoggerNodeId, 100);
    for (const MalformedCase& c : MalformedCases()) {
        // A 0 only says that the request was sent; what the logger made of it shows in its file.
        ASSERT_EQ(QelPortRequest(raw, logger, 0, kQelCmdDeviceNotification,
                                 static_cast<uint32_t>(c.payload.size()), c.payload.data()),
                  0)
            << c.name;
        EXPECT_TRUE(LogHas("[oxlogger] malformed log message " + From(raw) + " (" +
                           std::to_string(c.length) + " bytes): " + c.why + "\n"))
            << c.name << "\n"
            << Log();
    }
    // A good report at the end shows that none of the malformed ones stopped the logger.
    ReportingClient client(kReportTime);
    ASSERT_EQ(client.QelReportLog(0x14u, "still here"), 0u);
    EXPECT_TRUE(LogHas("[PlcServer " + From(client) + "] error: still here\n")) << Log();
}

// Nothing a sender writes reaches the terminal as a control: C0 and C1 controls (raw, as UTF-8,
// and the CSI and OSC sequences they start), bytes that are no UTF-8, the characters that turn
// the direction of text or break a line, and in a device name the brackets that close it.
TEST_F(LoggerTest, ControlCharactersCannotStartALineOrTurnTheText) {
    StartLogger();
    // The bracket would close the sender's part of the line early, so in a device name it becomes
    // \x5d. In the text of a report a bracket stays as it is, as "\x1b]0;title" below shows.
    ReportingClient client(kReportTime, "dev]ice\x1b");
    // The newline comes from the format and 0x01 from a value; both are escaped.
    ASSERT_EQ(client.QelReportLog(0x14u, "one\ntwo\t%s", "x\x01"), 0u);
    EXPECT_TRUE(LogHas("[dev\\x5dice\\x1b " + From(client) + "] error: one\\ntwo\\tx\\x01\n"))
        << Log();
    ASSERT_EQ(client.QelReportLog(0x14u, "%s",
                                  "a\x9b"
                                  "2Jb\xc2\x9b"
                                  "31mc\x1b]0;title\x07"
                                  "d\xc2\x9d"
                                  "e"),
              0u);
    EXPECT_TRUE(LogHas("] error: a\\x9b2Jb\\u009b31mc\\x1b]0;title\\x07d\\u009de\n")) << Log();
    ASSERT_EQ(client.QelReportLog(0x14u, "%s",
                                  "txt.\xe2\x80\xae"
                                  "exe \xe2\x81\xa6"
                                  "x\xe2\x81\xa9 \xe2\x80\xa8"
                                  "end \xc3\xa4"),
              0u);
    EXPECT_TRUE(LogHas("] error: txt.\\u202eexe \\u2066x\\u2069 \\u2028end \xc3\xa4\n")) << Log();
}

// A sender may call itself anything, the logger too; its line names the port it sent from and the
// process that holds that port, which the router knows and the sender cannot choose.
TEST_F(LoggerTest, EachLineNamesThePortAndProcessThatSentIt) {
    StartLogger();
    ChildProcess plc;
    // The soft PLC takes the logger's name as its device name, and its start message is the report
    // looked at.
    ASSERT_TRUE(plc.Start(OXSOFTPLC_PATH, {"--port", "851", "--name", "oxlogger"},
                          folder_.Path() + "/plc.out"));
    // The name in front is the sender's choice; port 851, the process id and the program behind it
    // give it away.
    ASSERT_TRUE(LogHas(" [oxlogger from 10.20.30.40.1.1:851, pid " + std::to_string(plc.Pid()) +
                       " oxsoftplc] message: started on port 851"))
        << Log();
    plc.Signal(SIGTERM);
    EXPECT_EQ(plc.Wait(static_cast<int>(kGenerousMs)), 0);
    // The logger's own lines alone read "[oxlogger] ".
    const std::string log = Log();
    // The closing bracket right after the name is what counts: a sender's line goes on with "
    // from" there and does not match.
    size_t own = 0;
    for (size_t at = log.find("[oxlogger]"); at != std::string::npos;
         at = log.find("[oxlogger]", at + 1))
        ++own;
    // The one line of its own is the registration StartLogger waited for.
    EXPECT_EQ(own, 1u) << log;
}

// The parameter chooses how the router goes: true kills it, false lets it end in order with exit
// code 0.
class RouterAway : public LoggerTest, public testing::WithParamInterface<bool> {};

TEST_P(RouterAway, TheLoggerWaitsAndRegistersAgain) {
    StartLogger();
    if (GetParam()) {
        router_->Kill();
    } else {
        ASSERT_EQ(router_->Stop(), 0);
    }
    // Seen before the router starts again, so the logger must have noticed that it was gone.
    ASSERT_TRUE(LogHas("[oxlogger] the router went away; waiting for it to come back\n")) << Log();
    ASSERT_TRUE(router_->Start());
    // The "again" matters: without it the line of the first registration would already match.
    ASSERT_TRUE(LogHas("[oxlogger] registered port 100 on the router again\n")) << Log();
    ReportingClient client(kReportTime);
    ASSERT_EQ(client.QelReportLog(0x14u, "after the router came back"), 0u);
    EXPECT_TRUE(LogHas("[PlcServer " + From(client) + "] error: after the router came back\n"))
        << Log();
}

INSTANTIATE_TEST_SUITE_P(Logger, RouterAway, testing::Bool(),
                         [](const auto& info) { return info.param ? "Killed" : "Stopped"; });

TEST_F(LoggerTest, TheLoggerWaitsForARouterThatIsNotThereYet) {
    ASSERT_EQ(router_->Stop(), 0);
    // Not through StartLogger, which waits for a registration that cannot come while the router is
    // down.
    ASSERT_TRUE(logger_.Start(OXLOGGER_PATH, {"--file", LogFile()}));
    ASSERT_TRUE(LogHas("[oxlogger] waiting for the router: there is none at " +
                       router_->SocketPath() + "\n"))
        << Log();
    ASSERT_TRUE(router_->Start());
    // A first registration after the wait, so its line does not say "again".
    EXPECT_TRUE(LogHas("[oxlogger] registered port 100 on the router\n")) << Log();
}

TEST_F(LoggerTest, RouterStopAndStartAreReported) {
    StartLogger();
    // Here the test only sends commands to the router and does not start its process anew, as
    // RouterAway does.
    ASSERT_EQ(router_->Ctl("stop"), 0);
    EXPECT_TRUE(LogHas("[oxlogger] the router stopped: no log messages until it starts\n"))
        << Log();
    ASSERT_EQ(router_->Ctl("start"), 0);
    EXPECT_TRUE(LogHas("[oxlogger] the router started: log messages are delivered again\n"))
        << Log();
}

TEST_F(LoggerTest, SighupReopensTheFileForRotation) {
    StartLogger();
    ReportingClient client(kReportTime);
    ASSERT_EQ(client.QelReportLog(0x14u, "before rotation"), 0u);
    // The first report must be in the file before it is renamed, or it could end up on the other
    // side.
    ASSERT_TRUE(LogHas("before rotation"));
    const std::string rotated = folder_.Path() + "/log.txt.1";
    ASSERT_EQ(std::rename(LogFile().c_str(), rotated.c_str()), 0);
    // An open file keeps its descriptor across a rename, so the logger would go on writing to
    // log.txt.1 until it opens the path anew.
    logger_.Signal(SIGHUP);
    // The wait ensures the new file is open before the second report is sent.
    ASSERT_TRUE(LogHas("[oxlogger] reopened " + LogFile() + "\n")) << Log();
    ASSERT_EQ(client.QelReportLog(0x14u, "after rotation"), 0u);
    EXPECT_TRUE(LogHas("after rotation")) << Log();
    EXPECT_EQ(Log().find("before rotation"), std::string::npos);
    EXPECT_EQ(ReadFile(rotated).find("after rotation"), std::string::npos);
}

TEST_F(LoggerTest, SigtermEndsItAndDeregistersThePort) {
    StartLogger();
    logger_.Signal(SIGTERM);
    EXPECT_EQ(logger_.Wait(static_cast<int>(kGenerousMs)), 0);
    // 15 is SIGTERM; the exit was awaited first, so the file is complete.
    EXPECT_TRUE(LogHas("[oxlogger] ending on signal 15\n")) << Log();
    std::string ports;
    ASSERT_EQ(router_->Ctl("ports", &ports), 0);
    // The name is looked for in the router's list of ports, which must no longer hold it.
    EXPECT_EQ(ports.find("OxLogger"), std::string::npos) << ports;
}

TEST_F(LoggerTest, ASecondLoggerCannotHaveThePort) {
    StartLogger();
    std::string output;
    // It gets a file of its own, so the two loggers do not write into one.
    EXPECT_EQ(RunLogger({"--file", folder_.Path() + "/second.txt"}, &output), 1);
    // rfind from position 0 asks whether the output begins with this text; the router's reason
    // after it is left open.
    EXPECT_EQ(output.rfind("oxlogger: cannot register port 100 on the router: ", 0), 0u) << output;
}

// A user outside the router folder's group hears which group lets it in.
TEST_F(LoggerTest, ARouterClosedToTheUserIsNamed) {
    // Only root may switch to another user, so elsewhere the test is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run oxlogger as another user";
    ChildProcess run;
    // The message below names user nobody, so this must be its number on the machine.
    run.RunAs(65534, 65534);
    const std::string out = folder_.Path() + "/other.out", err = folder_.Path() + "/other.err";
    ASSERT_TRUE(run.Start(OXLOGGER_PATH, {"--port", "901"}, out, err));
    const int code = run.Wait(static_cast<int>(kGenerousMs));
    // 127 tells that the program could not be run at all, which says nothing about the router.
    if (code == 127) GTEST_SKIP() << "the other user cannot run the build's programs here";
    EXPECT_EQ(code, 1);
    // The check ends before the group's name, which depends on the machine.
    EXPECT_EQ(ReadFile(err).rfind("oxlogger: router at " + router_->SocketPath() +
                                      " is not accessible to user nobody; add the user to group ",
                                  0),
              0u)
        << ReadFile(err);
}

// syslog(3) drops every line where no system log listens: there the logger refuses to start.
TEST_F(LoggerTest, SyslogWithoutASystemLogIsRefused) {
    // A result of 0 means that a system log does listen; the refusal can then not be seen.
    if (SystemLogReachable() == 0)
        GTEST_SKIP() << "this machine has a system log at " << kSystemLogSocket;
    std::string output;
    EXPECT_EQ(RunLogger({"--syslog"}, &output), 1);
    EXPECT_EQ(
        output.rfind(
            std::string("oxlogger: no system log takes messages at ") + kSystemLogSocket + " (", 0),
        0u)
        << output;
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;  // -2: any failure
    // A part of what the program prints on standard output or standard error, wherever it stands.
    std::string output;
};

class CommandLine : public LoggerTest, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, AnswersWithATextAndItsExitCode) {
    std::string output;
    const int code = RunLogger(GetParam().args, &output);
    // For wrong options only the failure counts, not its number.
    if (GetParam().exitCode == -2) {
        EXPECT_NE(code, 0);
    } else {
        EXPECT_EQ(code, GetParam().exitCode);
    }
    EXPECT_NE(output.find(GetParam().output), std::string::npos) << output;
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Logger, CommandLine,
    testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, "oxlogger receives the log messages"},
        CommandLineCase{"Version", {"--version"}, 0, OXQEL_VERSION_STRING},
        CommandLineCase{"UnknownOption", {"--bogus"}, -2, "--bogus"},
        CommandLineCase{"FileAndSyslog", {"--file", "x", "--syslog"}, -2, "excludes"},
        CommandLineCase{"FileThatCannotBeOpened",
                        {"--file", "/nonexistent/log.txt"},
                        1,
                        "oxlogger: cannot open /nonexistent/log.txt: No such file or directory"},
        CommandLineCase{
            "ModuleThatCannotBeRead",
            {"--module", "/nonexistent/messages.so"},
            1,
            "oxlogger: cannot read the string table of /nonexistent/messages.so: No such "
            "file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The router refuses what the logger's socket and a mailbox of 8 cannot hold; the logger says
// how many, so that the lines and the lost messages it tells add up to what was sent.
class LoggerFloodTest : public LoggerTest {
protected:
    std::vector<std::string> RouterOptions() const override { return {"--mailbox", "8"}; }

    // Must be far more than the logger's socket and the mailbox hold, since the tests require that
    // some messages are lost.
    static constexpr int kFlood = 20000;

    // Sends kFlood reports while the logger is stopped, then lets it go on; the reports sent.
    int Flood(ReportingClient& client) {
        logger_.Signal(SIGSTOP);
        // The stop takes effect some time after the signal is sent; before that the logger would
        // still take messages and make room.
        EXPECT_TRUE(WaitUntil([&] { return ProcessState(logger_.Pid()) == 'T'; }));
        int sent = 0;
        // Counts the reports answered with 0. That is no sign of arrival: the lost ones are
        // answered so as well, which is why the tests can expect sent to equal kFlood.
        for (int i = 0; i < kFlood; ++i) sent += client.QelReportLog(0x11u, "flood %d", i) == 0u;
        logger_.Signal(SIGCONT);
        return sent;
    }

    // The state letter of a process ('T' when stopped).
    static char ProcessState(int pid) {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        // The state follows the program's name in parentheses. The name may itself hold a
        // parenthesis, so the last one is looked for.
        const size_t end = stat.rfind(')');
        // Skips ") " to the state letter. The '?' for a process that cannot be read keeps the
        // caller's wait going until its time is up.
        return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
    }

    struct Counts {
        int lines = 0;      // flood reports written
        uint64_t lost = 0;  // as the logger's lines tell
        int lostLines = 0;
    };

    // The flood's lines and lost messages in the text log from the offset from on.
    static Counts CountText(const std::string& log, size_t from = 0) {
        Counts counts;
        std::istringstream in(log.substr(from));
        const std::string lostText = " messages lost (the router had no room for them)";
        for (std::string line; std::getline(in, line);) {
            if (line.find("] message: flood ") != std::string::npos) ++counts.lines;
            // The spaces around the brackets make sure it is a line of the logger itself and not
            // one of a sender.
            const size_t own = line.find(" [oxlogger] ");
            // The length is compared first, because the subtraction behind it would wrap for a
            // shorter line. A line still being written lacks the ending and is counted on a later
            // look.
            if (own == std::string::npos || line.size() < lostText.size() ||
                line.compare(line.size() - lostText.size(), lostText.size(), lostText) != 0) {
                continue;
            }
            const size_t number = own + std::strlen(" [oxlogger] ");
            // The number stands between the logger's name and the ending: "... [oxlogger] 37
            // messages lost (...)" adds 37.
            counts.lost += std::stoull(line.substr(number, line.size() - lostText.size() - number));
            ++counts.lostLines;
        }
        return counts;
    }
};

TEST_F(LoggerFloodTest, TheLinesAndTheLostMessagesItTellsAddUpToWhatWasSent) {
    StartLogger();
    ReportingClient client(kReportTime);
    const int sent = Flood(client);
    ASSERT_EQ(sent, kFlood);
    Counts counts;
    ASSERT_TRUE(WaitUntil([&] {
        // Counted afresh from the whole log on each look, so nothing is added twice.
        counts = CountText(Log());
        // With >= the wait also ends when too much is counted, and the check for equality below
        // then reports it.
        return counts.lines + counts.lost >= static_cast<uint64_t>(sent);
    })) << counts.lines
        << " lines, " << counts.lost << " lost";
    EXPECT_EQ(counts.lines + counts.lost, static_cast<uint64_t>(sent));
    // Without a loss the sum would prove nothing about the lost messages.
    EXPECT_GT(counts.lost, 0u);
    EXPECT_GE(counts.lostLines, 1);
    // The look at the end tells nothing twice.
    logger_.Signal(SIGTERM);
    ASSERT_EQ(logger_.Wait(static_cast<int>(kGenerousMs)), 0);
    // The logger has exited, so this is all it will ever write; a loss told again at the end would
    // make the sum too large.
    const Counts after = CountText(Log());
    EXPECT_EQ(after.lines + after.lost, static_cast<uint64_t>(sent)) << Log().substr(0, 2000);
    EXPECT_NE(LastLine(Log()).find("[oxlogger] ending on signal 15"), std::string::npos);
}

TEST_F(LoggerFloodTest, JsonTellsTheLostMessagesAsANumber) {
    StartLogger({"--json"});
    ReportingClient client(kReportTime);
    const int sent = Flood(client);
    ASSERT_EQ(sent, kFlood);
    uint64_t lines = 0, lost = 0;
    ASSERT_TRUE(WaitUntil([&] {
        // Both start at zero on each look, since the whole file is read again.
        lines = lost = 0;
        std::istringstream in(Log());
        for (std::string line; std::getline(in, line);) {
            // With exceptions turned off, an unfinished line comes back as discarded instead of
            // throwing.
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;  // a line being written
            if (j.contains("text") && j["text"].get<std::string>().rfind("flood ", 0) == 0) ++lines;
            if (!j.contains("lost")) continue;
            // The number and the sentence are two forms of the same loss and must agree.
            EXPECT_EQ(j["logger"], std::to_string(j["lost"].get<uint64_t>()) +
                                       " messages lost (the router had no room for them)");
            lost += j["lost"].get<uint64_t>();
        }
        return lines + lost >= static_cast<uint64_t>(sent);
    })) << lines
        << " lines, " << lost << " lost";
    EXPECT_EQ(lines + lost, static_cast<uint64_t>(sent));
    EXPECT_GT(lost, 0u);
}

// The router's count starts at 0 with each registration; the logger's does too.
TEST_F(LoggerFloodTest, AfterTheRouterCameBackTheCountStartsAfresh) {
    StartLogger();
    {
        // The block ends this client before the router is killed.
        ReportingClient client(kReportTime);
        const int sent = Flood(client);
        // The first flood must be fully told before the router goes, or its remaining lines could
        // be missing or come late.
        ASSERT_TRUE(WaitUntil([&] {
            const Counts counts = CountText(Log());
            return counts.lines + counts.lost == static_cast<uint64_t>(sent);
        })) << Log().substr(0, 2000);
    }
    router_->Kill();
    // The same options again, so the small mailbox overflows in the second flood as well.
    ASSERT_TRUE(router_->Start(RouterOptions()));
    const std::string again = "[oxlogger] registered port 100 on the router again\n";
    ASSERT_TRUE(LogHas(again)) << Log();
    // Counting starts at the second registration, which leaves out the first flood. A count
    // carried over from it would make the lost messages disagree with what is sent now.
    const size_t from = Log().find(again);
    ReportingClient client(kReportTime);
    const int sent = Flood(client);
    Counts counts;
    ASSERT_TRUE(WaitUntil([&] {
        counts = CountText(Log(), from);
        return counts.lines + counts.lost >= static_cast<uint64_t>(sent);
    })) << counts.lines
        << " lines, " << counts.lost << " lost";
    EXPECT_EQ(counts.lines + counts.lost, static_cast<uint64_t>(sent));
    EXPECT_GT(counts.lost, 0u);
}

}  // namespace
}  // namespace oxqel::test
