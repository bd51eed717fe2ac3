// The processes of the soak: servers that print "ready <port>" once they serve, the servers of
// one soak (three test devices on fixed ports, the test server process as the values server),
// and the progress that client processes report through a pipe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "routerd/router_fixture.h"
#include "soak_round.h"

namespace oxqel::soak {

class ReadyChild {
public:
    // Starts program and waits until its output begins with "ready <port>"; a server on a fixed
    // port is started again while it finds the port still held (the router has not yet seen the
    // end of the one before). False when it never became ready.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& output);
    void Kill();
    void Stop();
    unsigned Port() const { return port_; }
    int Pid() const { return process_.Pid(); }

private:
    oxqel::test::ChildProcess process_;
    unsigned port_ = 0;
};

// Three echo servers (the test device) on ports 30001 to 30003 and the values server (the test
// server process on CQelR3) on 30004, with their output in folder.
class SoakServers {
public:
    explicit SoakServers(std::string folder) : folder_(std::move(folder)) {}
    bool Start();
    bool Kill(int which);
    bool Restart(int which);
    std::string EchoPorts() const;  // "30001,30002,30003"
    unsigned ValuesPort() const { return values_.Port(); }
    uint32_t Count() const { return 4; }

private:
    bool StartEcho(int which);
    std::string folder_;
    ReadyChild echo_[3];
    ReadyChild values_;
};

// Clients write one byte to the pipe per kProgressStep calls.
class PipeProgress final : public Progress {
public:
    PipeProgress();
    ~PipeProgress() override;
    bool Valid() const { return read_ >= 0; }
    // The descriptor the clients inherit and write to.
    int WriteEnd() const { return write_; }
    // Once every client has it: only the clients hold the write end from then on.
    void CloseWriteEnd();
    uint64_t Done() const override { return ticks_ * kProgressStep; }
    Wait WaitForMore(int timeoutMs) override;

private:
    int read_ = -1, write_ = -1;
    uint64_t ticks_ = 0;
};

}  // namespace oxqel::soak
