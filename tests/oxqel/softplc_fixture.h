// A real router on a private folder and store, the soft PLC as a child process on it, and oxqel
// runs against the soft PLC.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/config.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "oxqel_process.h"

namespace oxqel::test {

inline constexpr RovNetId_ kPlcNode = {{10, 1, 2, 3, 1, 1}};

// The soft PLC as a child process; ended with SIGTERM.
class SoftPlcProcess {
public:
    ~SoftPlcProcess() {
        if (process_.Running()) Stop();
    }
    // Starts it and waits (at most 30 s) for its line "oxsoftplc: serving on ..."; false when it
    // ended instead (its exit code in ExitCode()). Output() holds standard output and error.
    bool Start(const std::string& folder, const std::vector<std::string>& args = {}) {
        static int starts = 0;
        out_ = folder + "/oxsoftplc" + std::to_string(++starts) + ".out";
        exit_ = -1;
        std::vector<std::string> shell = {"-c", "exec \"$@\" 2>&1", "sh", OXSOFTPLC_PATH};
        shell.insert(shell.end(), args.begin(), args.end());
        if (!process_.Start("/bin/sh", shell, out_)) return false;
        return WaitUntil([&] {
                   if (ReadFile(out_).find("oxsoftplc: serving on ") == 0) return true;
                   if (exit_ == -1) exit_ = process_.Wait(0);
                   return exit_ != -1;
               }) &&
               exit_ == -1;
    }
    int ExitCode() const { return exit_; }
    int Pid() const { return process_.Pid(); }
    std::string Output() const { return ReadFile(out_); }
    void Signal(int signal) { process_.Signal(signal); }
    int Stop(int signal = SIGTERM) {
        process_.Signal(signal);
        return process_.Wait(static_cast<int>(kGenerousMs));
    }

private:
    ChildProcess process_;
    std::string out_;
    int exit_ = -1;
};

class SoftPlcTest : public ::testing::Test {
protected:
    void SetUp() override {
        router_ = std::make_unique<RouterProcess>(folder_.Path());
        ASSERT_TRUE(OrxRegWriteLocalMachineId(kPlcNode));
        ASSERT_TRUE(router_->Start());
        ASSERT_TRUE(plc_.Start(folder_.Path())) << plc_.Output();
    }
    // oxqel against the soft PLC (port 851 of the node).
    OxqelRun Run(const std::vector<std::string>& args) { return RunOxqel(folder_.Path(), args); }

    TempFolder folder_;
    std::unique_ptr<RouterProcess> router_;
    SoftPlcProcess plc_;
};

}  // namespace oxqel::test
