// End-to-end fixture: a real oxrouter, the test server as a child process (either binding), a
// blocking client in this process and, on demand, a logger port and client processes.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/byte_order.h>
#include <oxqel/error_codes.h>
#include <oxqel/sync.h>
#include <oxqel/watch.h>
#include <signal.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "router/port_fixture.h"
#include "server_process_protocol.h"

namespace oxqel::test {

// A child process that prints "ready <port>" once it serves; ended with SIGTERM.
class ReadyProcess {
public:
    ~ReadyProcess() { Stop(); }
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& outputFile) {
        if (!process_.Start(program, args, outputFile)) return false;
        return WaitUntil([&] {
            const std::string text = ReadFile(outputFile);
            if (text.rfind("ready ", 0) != 0 || text.back() != '\n') return false;
            port_ = static_cast<unsigned short>(std::stoul(text.substr(6)));
            return true;
        });
    }
    void Stop() {
        if (process_.Running()) {
            process_.Signal(SIGTERM);
            (void)process_.Wait(static_cast<int>(kGenerousMs));
        }
    }
    ChildProcess& Process() { return process_; }
    unsigned short Port() const { return port_; }

private:
    ChildProcess process_;
    unsigned short port_ = 0;
};

// Items that reached a callback, by the user value given at registration.
class ItemLog {
public:
    struct Item {
        uint32_t user;
        uint32_t handle;
        int64_t timeStamp;
        std::vector<uint8_t> data;
    };
    static void Callback(RovAddr_*, QelNotificationHeader* n, uint32_t user) {
        Instance().Add({user, n->handle, n->timeStamp, {n->data, n->data + n->size}});
    }
    static ItemLog& Instance() {
        static ItemLog log;
        return log;
    }
    void Add(Item item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    std::vector<Item> Of(uint32_t user) {
        std::lock_guard lock(mutex_);
        std::vector<Item> out;
        for (const Item& i : items_) {
            if (i.user == user) out.push_back(i);
        }
        return out;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Item> items_;
};

class ServerProcessTest : public PortTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        PortTest::SetUp();
        ItemLog::Instance().Clear();
        ASSERT_TRUE(
            server_.Start(QEL_SERVER_PROCESS_PATH, {GetParam()}, temp.Path() + "/server.out"));
        client = std::make_unique<CQelSync>(0, 1, "client");
        ASSERT_EQ(client->RovPortConnected(), 1);
        ASSERT_EQ(client->QelSyncSetTimeout(static_cast<int32_t>(kGenerousMs)), 0);
    }
    void TearDown() override {
        client.reset();
        server_.Stop();
    }
    bool Window() const { return std::string(GetParam()) == "wnd"; }
    RovAddr_ Server() const { return {kTestNetId, server_.Port()}; }
    ChildProcess& ServerProcess() { return server_.Process(); }

    // A handle by name (index group 0xF003), 0 when refused.
    uint32_t Handle(const std::string& name) {
        uint32_t handle = 0;
        RovAddr_ server = Server();
        EXPECT_EQ(client->QelSyncReadWriteReq(server, kQelIgSymHandleByName, 0, 4, &handle,
                                              static_cast<uint32_t>(name.size() + 1), name.c_str()),
                  0)
            << name;
        return handle;
    }
    // Reads want bytes by handle (0xF005); the result, the bytes in *out.
    int32_t ReadHandle(uint32_t handle, uint32_t want, std::vector<uint8_t>* out) {
        out->assign(want, 0);
        uint32_t count = 0;
        RovAddr_ server = Server();
        const int32_t r = client->QelSyncReadReq(server, kQelIgSymValueByHandle, handle, want,
                                                 out->data(), count);
        out->resize(r == 0 ? count : 0);
        return r;
    }
    int32_t WriteHandle(uint32_t handle, const std::vector<uint8_t>& bytes) {
        RovAddr_ server = Server();
        return client->QelSyncWriteReq(server, kQelIgSymValueByHandle, handle,
                                       static_cast<uint32_t>(bytes.size()), bytes.data());
    }
    // A read-write of index group ig with the written bytes; the result, what came in *out.
    int32_t ReadWrite(uint32_t ig, uint32_t io, uint32_t want, const std::vector<uint8_t>& written,
                      std::vector<uint8_t>* out) {
        out->assign(want, 0);
        uint32_t count = 0;
        RovAddr_ server = Server();
        const int32_t r = client->QelSyncReadWriteReq(server, ig, io, want, out->data(),
                                                      static_cast<uint32_t>(written.size()),
                                                      written.data(), count);
        out->resize(r == 0 ? count : 0);
        return r;
    }

    // Registers a watch of 4 bytes on a handle; its items are logged under user.
    uint32_t Watch(uint32_t handle, nQelTransMode mode, uint32_t user, uint32_t maxDelay = 0) {
        QelNotificationAttrib attrib{};
        attrib.dataLength = 4;
        attrib.transMode = mode;
        attrib.maxDelay = maxDelay;
        attrib.cycleTime = serverproc::kCycle;
        uint32_t notification = 0;
        RovAddr_ server = Server();
        EXPECT_EQ(
            client->QelSyncAddDeviceNotificationReq(server, kQelIgSymValueByHandle, handle, &attrib,
                                                    ItemLog::Callback, user, &notification),
            0);
        return notification;
    }
    // Makes the server send a log report of text.
    int32_t Log(const std::string& text) {
        RovAddr_ server = Server();
        return client->QelSyncWriteReq(server, serverproc::kIgControl, serverproc::kLog,
                                       static_cast<uint32_t>(text.size()), text.data());
    }

    std::unique_ptr<CQelSync> client;

private:
    ReadyProcess server_;
};

// The text arguments of a log message as received by the logger: after the 36 bytes of header
// and stream length, each a zero-terminated string.
inline std::vector<std::string> LogTexts(const std::vector<uint8_t>& message) {
    std::vector<std::string> texts;
    constexpr size_t kArgs = 32 + 4 + sizeof(QelLogHeader);
    if (message.size() < kArgs) return texts;
    QelLogHeader head;
    std::memcpy(&head, message.data() + 36, sizeof head);
    const auto* p = reinterpret_cast<const char*>(message.data() + kArgs);
    const char* end = p + std::min<size_t>(head.cbArgs, message.size() - kArgs);
    while (p < end && *p != 0) {
        texts.emplace_back(p, strnlen(p, static_cast<size_t>(end - p)));
        p += texts.back().size() + 1;
    }
    return texts;
}

}  // namespace oxqel::test
