// Ports against a real oxrouter: the router on a private folder and store, the node's net id
// stored first, a port that records what it receives, and helper processes with ports.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/config.h>
#include <oxqel/router.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "oxqel/internal/config_key.h"
#include "oxqel/internal/registry_keys.h"
#include "platform/wait_until.h"
#include "routerd/router_fixture.h"

namespace oxqel::test {

inline constexpr RovNetId_ kTestNetId = {{10, 20, 30, 40, 1, 1}};

// Keeps a copy of every message and counts the router's notifications.
class RecordingR3Port : public CRovR3Port {
public:
    // Connects in its own constructor, so the receive thread never meets a half-built object.
    explicit RecordingR3Port(unsigned short port = 0, int connect = 1)
        : CRovR3Port(port, 0, "recording") {
        if (connect) RovConnect(0xFFFF, 4096, 80);
    }
    ~RecordingR3Port() override {
        if (RovPortConnected()) RovDisconnect();
    }

    void RovReceive(RovCmd* cmd) override {
        if (cmd->head.stateFlags & ROVSTATE_SYSTEMCMD) {
            CRovR3Port::RovReceive(cmd);
            return;
        }
        std::vector<uint8_t> copy(reinterpret_cast<uint8_t*>(cmd),
                                  reinterpret_cast<uint8_t*>(cmd) + 32 + cmd->head.length);
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(std::move(copy));
        changed_.notify_all();
    }
    void RovOnSystemStartStop(int started) override {
        std::lock_guard<std::mutex> lock(mutex_);
        (started ? starts_ : stops_)++;
        changed_.notify_all();
    }
    void RovOnSystemRemoved() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++removals_;
        changed_.notify_all();
    }

    // The next message, waiting at most timeoutMs; empty on time-out.
    std::vector<uint8_t> Next(int timeoutMs = static_cast<int>(kGenerousMs)) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return !received_.empty(); })) {
            return {};
        }
        auto m = std::move(received_.front());
        received_.pop_front();
        return m;
    }
    // Waits until the counter named reaches n.
    bool WaitFor(const std::atomic<int>& counter, int n,
                 int timeoutMs = static_cast<int>(kGenerousMs)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return counter >= n; });
    }
    const std::atomic<int>& Starts() const { return starts_; }
    const std::atomic<int>& Stops() const { return stops_; }
    const std::atomic<int>& Removals() const { return removals_; }

    // Sends a message of length payload bytes to target; returns RovSend's result.
    int SendTo(RovAddr_ target, uint32_t length, uint16_t flags = 0, uint32_t invokeId = 1) {
        RovCmd* cmd = RovAlloc(static_cast<int32_t>(32 + length));
        RovMakeHead(cmd->head, 7, static_cast<int32_t>(length), target,
                    static_cast<int32_t>(invokeId), 0, flags);
        cmd->head.source = RovGetAddr();
        for (uint32_t i = 0; i < length; ++i)
            cmd->Data()[i] = static_cast<uint8_t>(i * 13 + invokeId);
        const int sent = RovSend(cmd);
        RovFree(cmd);
        return sent;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> received_;
    // Changed under mutex_, so that WaitFor hears it; atomic, so that the test may read them.
    std::atomic<int> starts_ = 0, stops_ = 0, removals_ = 0;
};

class PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        ASSERT_EQ(OrxRegWriteLocalMachineId(kTestNetId), 1);
        ASSERT_TRUE(router.Start(RouterOptions()));
    }
    virtual std::vector<std::string> RouterOptions() { return {}; }

    // Starts port_helper in mode on port and waits until it reports.
    bool StartHelper(ChildProcess& child, const std::string& mode, unsigned short port) {
        const std::string out = temp.Path() + "/helper-" + std::to_string(port) + ".out";
        if (!child.Start(PORT_HELPER_PATH, {mode, std::to_string(port)}, out)) return false;
        bool failed = false;
        const bool ended = WaitUntil([&] {
            const std::string text = ReadFile(out);
            failed = text.find("failed") != std::string::npos || child.Wait(0) != -1;
            return failed || text.find("ready") != std::string::npos;
        });
        return ended && !failed;
    }

    TempFolder temp;
    RouterProcess router{temp.Path()};
};

// Ports of this process on an in-process runtime, with no router running: a private store with
// the node's net id (unless told otherwise) and the runtime switch on, the runtime library taken
// from runtimeFolder.
class RuntimeSwitchTest : public ::testing::Test {
protected:
    void UseRuntimeFrom(const char* runtimeFolder, bool storeNetId = true) {
        ASSERT_FALSE(temp.Path().empty());
        setenv("OX_REGISTRY_FILE", (temp.Path() + "/store.db").c_str(), 1);
        setenv("OX_DEVICE_DIR", (temp.Path() + "/no-router-here").c_str(), 1);
        if (storeNetId) {
            ASSERT_EQ(OrxRegWriteLocalMachineId(kTestNetId), 1);
        }
        ConfigKey system;
        ASSERT_TRUE(system.Create(kSystemKey));
        ASSERT_TRUE(system.WriteDword("OxQelWin32", 1));
        ASSERT_TRUE(system.WriteString("OxQelWin32Path", CStringA(runtimeFolder)));
    }

    TempFolder temp;
};

inline RovHead HeadOf(const std::vector<uint8_t>& m) {
    RovHead head;
    std::memcpy(&head, m.data(), sizeof head);
    return head;
}

}  // namespace oxqel::test
