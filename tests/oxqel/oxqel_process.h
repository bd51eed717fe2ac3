// Runs the oxqel program of the build as a child process and keeps what it printed.
#pragma once

#include <string>
#include <vector>

#include "platform/wait_until.h"
#include "routerd/router_fixture.h"

namespace oxqel::test {

struct OxqelRun {
    int exit = -1;
    std::string out;
    std::string err;
};

// oxqel with args, standard output and error going to files in folder. The shell only sets up
// the standard error and then becomes oxqel, so signals reach oxqel itself.
class OxqelProcess {
public:
    OxqelProcess(const std::string& folder, const std::vector<std::string>& args) {
        static int runs = 0;
        const std::string stem = folder + "/oxqel" + std::to_string(++runs);
        out_ = stem + ".out";
        err_ = stem + ".err";
        std::vector<std::string> shell = {"-c", "exec \"$@\" 2>\"$0\"", err_, OXQEL_PATH};
        shell.insert(shell.end(), args.begin(), args.end());
        started_ = process_.Start("/bin/sh", shell, out_);
    }
    bool Started() const { return started_; }
    std::string Output() const { return ReadFile(out_); }
    void Signal(int signal) { process_.Signal(signal); }
    // Waits (at most 30 s) for the end; what it printed.
    OxqelRun Finish() {
        OxqelRun run;
        run.exit = started_ ? process_.Wait(static_cast<int>(kGenerousMs)) : -1;
        run.out = ReadFile(out_);
        run.err = ReadFile(err_);
        return run;
    }

private:
    ChildProcess process_;
    std::string out_, err_;
    bool started_ = false;
};

inline OxqelRun RunOxqel(const std::string& folder, const std::vector<std::string>& args) {
    return OxqelProcess(folder, args).Finish();
}

}  // namespace oxqel::test
