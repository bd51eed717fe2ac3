// A real oxrouter on a private folder and store, spoken to frame by frame through plain socket
// clients, with the node's net id stored first.
#pragma once

#include <gtest/gtest.h>
#include <oxqel/config.h>
#include <oxqel/error_codes.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client.h"
#include "engine_fixture.h"
#include "os.h"
#include "oxqel/internal/router_wire.h"
#include "platform/wait_until.h"
#include "routerd/router_fixture.h"

namespace oxqel::router::test {

inline constexpr RovNetId_ kStoredId = {{192, 168, 7, 9, 1, 1}};
// A bound for what must arrive: far beyond any real delay, even on a loaded machine.
inline constexpr int kArrivesMs = static_cast<int>(oxqel::test::kGenerousMs);

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.Path().empty());
        ASSERT_EQ(OrxRegWriteLocalMachineId(kStoredId), 1);
        ASSERT_TRUE(router.Start(RouterOptions()));
    }
    virtual std::vector<std::string> RouterOptions() { return {"--mailbox", "8"}; }

    // A connection with a port registered on it.
    void Open(RouterClient& client, uint16_t port, uint16_t wantResult = 0) {
        ASSERT_EQ(client.Connect(router.SocketPath()), 0u);
        const auto record = RegistrationRecord(port, port != 0, 0, 0x4, "daemon-test");
        std::vector<uint8_t> out;
        ASSERT_EQ(client.Request(wire::kIoRegisterPort, record.data(), 52, &out, 4, kArrivesMs),
                  0u);
        ASSERT_EQ(out.size(), 4u);
        if (port) {
            EXPECT_EQ(le::Load16(out.data()), port);
        }
        EXPECT_EQ(le::Load16(out.data() + 2), wantResult);
    }
    static std::vector<uint8_t> Expect(RouterClient& client, RouterClient::Item::Kind kind) {
        RouterClient::Item item = client.Next(kArrivesMs);
        EXPECT_EQ(item.kind, kind);
        return item.kind == RouterClient::Item::kStatus ? std::vector<uint8_t>{uint8_t(item.status)}
                                                        : item.message;
    }
    // The number after "label: " in the output of ctl status, or -1.
    long long StatusFigure(const std::string& label) {
        std::string output;
        if (router.Ctl("status", &output) != 0) return -1;
        const size_t at = output.find(label + ": ");
        return at == std::string::npos ? -1 : std::stoll(output.substr(at + label.size() + 2));
    }

    oxqel::test::TempFolder temp;
    oxqel::test::RouterProcess router{temp.Path()};
};

// Whether a process's resident memory follows what it holds: not under the address sanitizer,
// which keeps freed memory in quarantine, nor the thread sanitizer and its shadow memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentMemoryTells = false;
#elif defined(__has_feature)
inline constexpr bool kResidentMemoryTells =
    !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer);
#else
inline constexpr bool kResidentMemoryTells = true;
#endif

// Open descriptors of a process, 0 when they cannot be read.
inline size_t OpenDescriptors(int pid) {
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? 0
                 : static_cast<size_t>(std::distance(it, std::filesystem::directory_iterator()));
}

// Resident memory of a process in bytes, 0 when it cannot be read.
inline size_t ResidentBytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;  // in kB
    }
    return 0;
}

}  // namespace oxqel::router::test
