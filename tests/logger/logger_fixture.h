// Integration fixture of the logger tests: a real oxrouter on a private device folder and store,
// oxlogger as a child process writing to a file in the test's folder, and clients that report.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/config.h>
#include <oxqel/server.h>
#include <oxqel/sync.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/wait_until.h"
#include "routerd/router_fixture.h"

namespace oxqel::test {

inline constexpr RovNetId_ kLoggerNodeId = {{10, 20, 30, 40, 1, 1}};

// A client whose reports carry a time stamp and device name of the test's choosing.
class ReportingClient : public CQelSync {
public:
    explicit ReportingClient(int64_t time, std::string device = "PlcServer")
        : CQelSync(0, 1, "Reporter"), time_(time), device_(std::move(device)) {}
    // The receive thread may still deliver (the router's refusals of a flood) while this object
    // is taken apart: it is stopped before the base class's destructor changes the object's type.
    ~ReportingClient() override { (void)RovDisconnect(); }

protected:
    int64_t QelGetTime() override { return time_; }
    const char* QelGetDeviceName() override { return device_.c_str(); }

private:
    int64_t time_;
    std::string device_;
};

// A server binding whose reports carry a fixed time stamp and its own device name.
class ReportingServer : public CQelR3 {
public:
    explicit ReportingServer(int64_t time) : CQelR3(0, 1, "Server"), time_(time) {}

    int64_t QelGetTime() override { return time_; }

protected:
    const char* QelGetDeviceName() override { return "SoftPlc"; }

private:
    int64_t time_;
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Time stamps in a fixed zone and the C locale's formats, for the logger too.
        setenv("TZ", "UTC0", 1);
        setenv("LC_ALL", "C", 1);
        router_ = std::make_unique<RouterProcess>(folder_.Path());
        ASSERT_TRUE(OrxRegWriteLocalMachineId(kLoggerNodeId));
        ASSERT_TRUE(router_->Start(RouterOptions()));
    }

    virtual std::vector<std::string> RouterOptions() const { return {}; }

    // Starts oxlogger with the options and waits until it has registered.
    void StartLogger(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--file", LogFile()});
        ASSERT_TRUE(logger_.Start(OXLOGGER_PATH, options, folder_.Path() + "/logger.out"));
        ASSERT_TRUE(LogHas("registered port 100 on the router")) << Log();
    }

    std::string LogFile() const { return folder_.Path() + "/log.txt"; }
    std::string Log() const { return ReadFile(LogFile()); }
    // Waits (bounded) until the log holds text.
    bool LogHas(const std::string& text, const std::string& file = "") const {
        const std::string path = file.empty() ? LogFile() : file;
        return WaitUntil([&] { return ReadFile(path).find(text) != std::string::npos; });
    }

    // Runs oxlogger to its end with args; its exit code, and in *output what it printed on
    // standard output and standard error.
    int RunLogger(const std::vector<std::string>& args, std::string* output) {
        ChildProcess run;
        const std::string out = folder_.Path() + "/run.out";
        std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" 2>&1", OXLOGGER_PATH};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        if (!run.Start("/bin/sh", shellArgs, out)) return -1;
        const int code = run.Wait(static_cast<int>(kGenerousMs));
        *output = ReadFile(out);
        return code;
    }

    TempFolder folder_;
    std::unique_ptr<RouterProcess> router_;
    ChildProcess logger_;
};

}  // namespace oxqel::test
