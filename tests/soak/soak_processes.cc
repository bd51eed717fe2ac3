#include "soak_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "platform/wait_until.h"

namespace oxqel::soak {

using oxqel::test::ReadFile;
using oxqel::test::WaitUntil;

namespace {
constexpr int kStartAttempts = 100;
}

bool ReadyChild::Start(const std::string& program, const std::vector<std::string>& args,
                       const std::string& output) {
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (!process_.Start(program, args, output)) return false;
        bool ended = false;
        const bool ready = WaitUntil([&] {
            const std::string text = ReadFile(output);
            if (text.rfind("ready ", 0) == 0 && text.back() == '\n') {
                port_ = static_cast<unsigned>(std::stoul(text.substr(6)));
                return true;
            }
            ended = process_.Wait(0) != -1;
            return ended;
        });
        if (ready && !ended) return true;
        if (!ended) return false;
    }
    return false;
}

void ReadyChild::Kill() {
    process_.Signal(SIGKILL);
    (void)process_.Wait(static_cast<int>(oxqel::test::kGenerousMs));
}

void ReadyChild::Stop() {
    if (!process_.Running()) return;
    process_.Signal(SIGTERM);
    (void)process_.Wait(static_cast<int>(oxqel::test::kGenerousMs));
}

bool SoakServers::StartEcho(int which) {
    const std::string port = std::to_string(30001 + which);
    return echo_[which].Start(QEL_TEST_DEVICE_PATH, {"--port", port},
                              folder_ + "/echo" + port + ".out");
}

bool SoakServers::Start() {
    for (int i = 0; i < 3; ++i) {
        if (!StartEcho(i)) return false;
    }
    return values_.Start(QEL_SERVER_PROCESS_PATH, {"r3", "--port", "30004"},
                         folder_ + "/values.out");
}

bool SoakServers::Kill(int which) {
    echo_[which].Kill();
    return true;
}

bool SoakServers::Restart(int which) { return StartEcho(which); }

std::string SoakServers::EchoPorts() const {
    return std::to_string(echo_[0].Port()) + "," + std::to_string(echo_[1].Port()) + "," +
           std::to_string(echo_[2].Port());
}

PipeProgress::PipeProgress() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
    fcntl(write_, F_SETFD, 0);  // inherited by the clients
}

PipeProgress::~PipeProgress() {
    CloseWriteEnd();
    if (read_ >= 0) close(read_);
}

void PipeProgress::CloseWriteEnd() {
    if (write_ >= 0) close(write_);
    write_ = -1;
}

Progress::Wait PipeProgress::WaitForMore(int timeoutMs) {
    pollfd ready{read_, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) return Wait::kQuiet;
    char ticks[4096];
    const ssize_t n = read(read_, ticks, sizeof ticks);
    if (n <= 0) return Wait::kEnded;
    ticks_ += static_cast<uint64_t>(n);
    return Wait::kMore;
}

}  // namespace oxqel::soak
